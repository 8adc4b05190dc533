// The AVX-512 loop's steps: the filter's steps 64 input bytes at a time, without a branch on the
// text, written over the few vector operations they take (Ops): Avx512Ops, the intrinsics, in
// the loop itself (filter_kernel_avx512.cpp), and Plain64, their plain C++ forms, in the tests'
// form of it (filter_kernel_emulated.cpp), which runs on any processor. Each file that
// instantiates the steps includes this once, with MORVANEL_AVX512_STEPS_CODE defined as the
// attribute of the steps' function (the loop's target attribute, or nothing), and has its own
// copy of them.
//
// Each step decides its 64 bytes as bit masks (bit k: byte k of the step), from the bytes and
// from the masks of the step before, whose top bits are carried in, so no byte is loaded twice:
//   - dropped: a blank behind a blank or a line feed, a line feed not behind a carriage return;
//   - hard by the input: a carriage return two bytes behind a carriage return
// (StepMasks, filter_kernel_loops.h, which the AVX2 loop with BMI2 shares). The kept bytes leave
// packed by one compress, and the masks of carriage returns and line feeds are packed from the kept
// bits the same way (pext), so that bit j of a packed mask speaks of output byte j of the step: a
// byte 0x8D of the text is never taken for a soft return. On that side the rest of the rule is
// plain:
//   - a carriage return right behind a written line feed is hard (the last byte written is a
//     line feed) and makes a back-patch: the byte two places in front of it, the carriage return
//     of that line feed, becomes a hard return too;
//   - every other carriage return is written as a soft return.
// A back-patch from the first two output bytes of a step lands on the two bytes written in front
// of them, in the output of the step before (or further back, when that one wrote fewer than two):
// a store of those two bytes under a mask of the back-patches makes them, and nothing when there
// is none, without a branch. Each step's output is then stored whole. Nothing is read back from
// out, so no load waits for a store.
#pragma once

#include <cstdint>

#include "app/filter_kernel_loops.h"

#if !defined(MORVANEL_AVX512_STEPS_CODE)
#error "define MORVANEL_AVX512_STEPS_CODE, the attribute of the steps, before this header"
#endif

namespace morvanel::kernel_detail {
namespace {

template <class Ops>
MORVANEL_AVX512_STEPS_CODE void avx512_steps(Block& block) {
  check_vector_start(block);
  FilterCore& core = block.core;
  const typename Ops::Bytes carriage_returns = Ops::broadcast(kCarriageReturn);
  const typename Ops::Bytes line_feeds = Ops::broadcast(kLineFeed);
  const typename Ops::Bytes blanks = Ops::broadcast(kBlank);
  const typename Ops::Bytes soft_returns = Ops::broadcast(kSoftReturn);
  const std::uint8_t* p = block.in + block.i;
  const std::uint8_t* const last_step = block.in + block.n - 64;
  std::uint8_t* at = block.out + block.o;

  StepMasks masks(core);
  // Whether the last byte written is a line feed (bit 0).
  std::uint64_t feed_written = core.last_written == kLineFeed ? 1 : 0;
  typename Ops::Bytes x = Ops::zero();

  while (p <= last_step) {
    x = Ops::load(p);
    const std::uint64_t returns = Ops::equal(x, carriage_returns);
    const std::uint64_t feeds = Ops::equal(x, line_feeds);
    const auto [drops, two_behind_return] = masks.next(returns, feeds, Ops::equal(x, blanks));
    const std::uint64_t kept = ~drops;

    // The output side: bit j for output byte j of this step.
    const std::uint64_t count = Ops::count(kept);
    const std::uint64_t out_returns = Ops::extract_bits(returns, kept);
    const std::uint64_t out_feeds = Ops::extract_bits(feeds, kept);
    const std::uint64_t after_feed = out_returns & (out_feeds << 1 | feed_written);
    // Carriage returns that are not hard by the input become soft returns; of those, the ones
    // that the output side makes hard become hard again.
    typename Ops::Bytes bytes =
        Ops::compress(kept, Ops::blend(x, returns & ~two_behind_return, soft_returns));
    bytes = Ops::blend(bytes, after_feed | after_feed >> 2, carriage_returns);

    // The back-patches of the first two output bytes land on the two bytes written in front of
    // this step's output: bits 0 and 1 of after_feed stand for at[-2] and at[-1]. A store of
    // those two bytes under that mask makes them (and nothing when there is none), and then the
    // step's output goes whole behind them.
    KERNEL_MARK_IF((after_feed & 3) != 0, avx512_patch_in_front);
    KERNEL_MARK_IF((after_feed & ~std::uint64_t{3}) != 0, avx512_patch_inside);
    KERNEL_MARK_IF(count == 0, avx512_nothing_kept);
    Ops::store_masked(at - 2, after_feed & 3, carriage_returns);
    Ops::store(at, bytes);
    at += count;
    // Whether the last byte written is a line feed: the top one of this step's output, or, when
    // it wrote nothing, as it was.
    feed_written = (out_feeds >> ((count - 1) & 63) & 1) | (count == 0 ? feed_written : 0);
    p += 64;
  }
  // The last two input bytes, from the register: in place, their places may hold output now.
  const std::uint32_t tail = Ops::low_word(Ops::compress(std::uint64_t{3} << 62, x));
  core.previous = static_cast<int>(tail >> 8 & 0xFFu);
  core.before_previous = static_cast<int>(tail & 0xFFu);
  core.last_written = at[-1];
  block.i = static_cast<std::size_t>(p - block.in);
  block.o = static_cast<std::size_t>(at - block.out);
  KERNEL_CHECK(output_behind_input(block));
}

}  // namespace
}  // namespace morvanel::kernel_detail
