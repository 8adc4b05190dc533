// The steps of the AVX2 loop with BMI2 (filter_kernel_avx2_bmi2.cpp), written over the vector
// operations they take (Ops): Avx2Bmi2Ops, the intrinsics, in the loop itself, and Plain32Bmi2,
// their plain C++ forms, in the tests' form of it (filter_kernel_emulated.cpp), which runs on any
// processor. The stretches that go by today's AVX2 loop go by Avx2Loop: vector_loop_avx2 in the
// loop itself, the AVX2 tests' loop in the tests' form. Each file that instantiates the steps
// includes this once, with MORVANEL_AVX2_BMI2_STEPS_CODE and MORVANEL_AVX2_BMI2_STEPS_INLINE
// defined as the attributes of the steps' functions (the loop's target attribute, or nothing), and
// has its own copy of them; the same for the AVX2 loop's steps (MORVANEL_AVX2_STEPS_CODE and
// _INLINE), whose store of the kept bytes these take.
//
// Each step decides its 64 bytes as bit masks (bit k: byte k of the step), from the bytes and from
// the masks of the step before, whose top bits are carried in, by the AVX-512 loop's StepMasks
// (filter_kernel_loops.h):
//   - dropped: a blank behind a blank or a line feed, a line feed not behind a carriage return;
//   - hard by the input: a carriage return two bytes behind a carriage return.
// The rest of the rule is decided on the input side too. A carriage return is hard, and makes a
// back-patch, when the last byte written before it is a line feed: the byte right behind a kept
// line feed, or the first kept byte behind a run of dropped bytes that starts there. Adding the
// run's first bit to the mask of dropped bytes carries through the run to that byte, and the add's
// carry out of the step goes on into the next one, so a run may cross any number of steps. Such a
// late carriage return at output byte j of the step rewrites output byte j - 2, the carriage
// return of that line feed: the kept bits packed (pext), moved two places down and spread back to
// the input's places (pdep) mark those inside the step, and bits 0 and 1 of the packed ones stand
// for the two bytes written in front of the step, which one byte store makes (into a sink when
// there is none; both at once cannot be, as a late carriage return is never right behind another).
// Every other carriage return becomes a soft return, by its bit spread to its byte. The kept bytes
// leave packed in groups of eight by a shuffle from the pack-order table, in eight stores of eight
// bytes, each where the group before it ended; the output moves on by the count of kept bytes.
// Nothing is read back from out, so no load waits for a store.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/filter_kernel_avx2_steps.h"
#include "app/filter_kernel_loops.h"
#include "app/filter_loop_table.h"

#if !defined(MORVANEL_AVX2_BMI2_STEPS_CODE) || !defined(MORVANEL_AVX2_BMI2_STEPS_INLINE)
#error "define MORVANEL_AVX2_BMI2_STEPS_CODE and _INLINE, the steps' attributes, before this header"
#endif

namespace morvanel::kernel_detail {
namespace {

template <class Ops, VectorLoop* Avx2Loop>
struct Avx2Bmi2Steps {
  using Bytes = typename Ops::Bytes;

  // The stretches that the loop takes by the steps, and the share of dropped bytes in one (a
  // 32nd, about 3 %) from which the next goes by the steps too. Below it, today's AVX2 loop takes
  // the rest of the block in one call: each call of that loop starts its own way of deciding
  // anew, which cost 2 % on prose in calls of 64 KiB.
  static constexpr std::size_t kStretch = 16 * 1024;
  // The first stretch of a block, shorter: it only finds the way for the next.
  static constexpr std::size_t kFirstStretch = 2 * 1024;
  static constexpr std::size_t kBusyShare = 32;

  // The bytes of a step equal to `value`, a bit each.
  MORVANEL_AVX2_BMI2_STEPS_INLINE static std::uint64_t mask_of(Bytes low, Bytes high, Bytes value) {
    const std::uint32_t low_bits = Ops::top_bits(Ops::equal(low, value));
    const std::uint32_t high_bits = Ops::top_bits(Ops::equal(high, value));
    return std::uint64_t{high_bits} << 32 | low_bits;
  }

  // The steps of 64 bytes from i on while a step fits before `end`: at least one.
  MORVANEL_AVX2_BMI2_STEPS_INLINE static void steps(Block& block, std::size_t end) {
    check_vector_start(block);
    FilterCore& core = block.core;
    const Bytes carriage_returns = Ops::broadcast(kCarriageReturn);
    const Bytes line_feeds = Ops::broadcast(kLineFeed);
    const Bytes blanks = Ops::broadcast(kBlank);
    const Bytes high_bits = Ops::broadcast(kSoftReturn ^ kCarriageReturn);
    const std::uint8_t* p = block.in + block.i;
    const std::uint8_t* const last_step = block.in + end - 64;
    std::uint8_t* at = block.out + block.o;

    StepMasks masks(core);
    // Whether the last byte written before the step's first byte is a line feed, as the carry
    // into the step's add: the one written before the loop, then a kept line feed at the top of
    // the step before or a run of dropped bytes carried through to its top.
    std::uint64_t feed_carry = core.last_written == kLineFeed ? 1 : 0;
    // The place of a back-patch in front of a step when there is none.
    std::uint8_t sink[1];
    Bytes high = Ops::broadcast(0);

    while (p <= last_step) {
      const Bytes low = Ops::load(p);
      high = Ops::load(p + 32);
      const std::uint64_t returns = mask_of(low, high, carriage_returns);
      const std::uint64_t feeds = mask_of(low, high, line_feeds);
      const auto [drops, two_behind_return] =
          masks.next(returns, feeds, mask_of(low, high, blanks));
      const std::uint64_t kept = ~drops;

      // The kept bytes whose last byte written before them is a line feed: those right behind a
      // kept line feed, and those where the add of each run's first bit (when it starts behind a
      // kept line feed), and of the carry in at bit 0, comes out of the run.
      const std::uint64_t kept_feeds = feeds & kept;
      const std::uint64_t behind_kept_feed = kept_feeds << 1;
      // The add clears the bits of each run it goes through, so its carry out of the step is the
      // top bit when that is a dropped byte it cleared.
      const std::uint64_t through = drops + (behind_kept_feed & drops) + feed_carry;
      const std::uint64_t run_out = StepMasks::top(drops & ~through);
      const std::uint64_t late = returns & (through | behind_kept_feed) & kept;
      feed_carry = run_out | StepMasks::top(kept_feeds);

      // The back-patches: output byte j - 2 for a late carriage return at output byte j.
      const std::uint64_t out_late = Ops::extract_bits(late, kept);
      const std::uint64_t patched = Ops::deposit_bits(out_late >> 2, kept);
      const std::uint64_t soft = returns & ~(two_behind_return | late | patched);
      KERNEL_MARK_IF(run_out != 0, avx2_bmi2_run_across);
      KERNEL_MARK_IF((late & (drops << 1)) != 0, avx2_bmi2_late_behind_drops);
      KERNEL_MARK_IF((out_late & 3) != 0, avx2_bmi2_patch_in_front);
      KERNEL_MARK_IF(patched != 0, avx2_bmi2_patch_inside);
      KERNEL_MARK_IF(kept == 0, avx2_bmi2_nothing_kept);
      // Bit 0 stands for at[-2], bit 1 for at[-1].
      *Ops::either(static_cast<std::uint32_t>(out_late) & 3u, at - 2 + (out_late >> 1 & 1), sink) =
          kCarriageReturn;

      // A soft return is a carriage return with its high bit set.
      const Bytes low_bytes = Ops::bit_or(
          low, Ops::bit_and(Ops::bit_bytes(static_cast<std::uint32_t>(soft)), high_bits));
      const Bytes high_bytes = Ops::bit_or(
          high, Ops::bit_and(Ops::bit_bytes(static_cast<std::uint32_t>(soft >> 32)), high_bits));
      const auto low_kept = static_cast<unsigned>(Ops::count(static_cast<std::uint32_t>(kept)));
      Avx2Steps<Ops>::store_kept(at, low_bytes, static_cast<std::uint32_t>(drops));
      Avx2Steps<Ops>::store_kept(at + low_kept, high_bytes,
                                 static_cast<std::uint32_t>(drops >> 32));
      at += Ops::count64(kept);
      p += 64;
    }
    // The last two input bytes, from the register: in place, their places may hold output now.
    core.previous = Ops::template byte<31>(high);
    core.before_previous = Ops::template byte<30>(high);
    core.last_written = at[-1];
    block.i = static_cast<std::size_t>(p - block.in);
    block.o = static_cast<std::size_t>(at - block.out);
    KERNEL_CHECK(output_behind_input(block));
  }

  // Where few bytes are dropped (prose: about 1 %), today's AVX2 loop (filter_kernel_avx2.cpp) is
  // faster, as most of its blocks of 32 bytes go by one store and a branch that the processor
  // predicts; where more are, its branches are as random as the text and the steps above are
  // faster. So the block goes by the steps in stretches, the first a short one, until one drops
  // fewer than a 32nd of its bytes; then the AVX2 loop takes the rest of the block. Each way starts
  // from any state and leaves it whole, and the AVX2 loop leaves i on a boundary of 32 bytes from
  // one of 64, so neither way's loads straddle two cache lines.
  MORVANEL_AVX2_BMI2_STEPS_CODE static void run(Block& block) {
    const std::size_t first = block.i;
    while (block.n - block.i >= 64) {
      const std::size_t start = block.i;
      const std::size_t written = block.o;
      const std::size_t length = start == first ? kFirstStretch : kStretch;
      steps(block, block.n - start > length ? start + length : block.n);
      const bool busy = (block.i - start) - (block.o - written) >= (block.i - start) / kBusyShare;
      if (!busy && block.n - block.i >= 64) {
        KERNEL_MARK(avx2_bmi2_by_avx2_loop);
        Block rest{block.core, block.in, block.n, block.out, block.back, block.i, block.o};
        Avx2Loop(rest);
        // It leaves fewer than 34 bytes, to the plain steps.
        block.i = rest.i;
        block.o = rest.o;
        return;
      }
    }
  }
};

}  // namespace
}  // namespace morvanel::kernel_detail
