// The AVX-512 loop: the filter's steps 64 input bytes at a time, without a branch on the text.
//
// Each step decides its 64 bytes as bit masks (bit k: byte k of the step), from the bytes and
// from the masks of the step before, whose top bits are carried in, so no byte is loaded twice:
//   - dropped: a blank behind a blank or a line feed, a line feed not behind a carriage return;
//   - hard by the input: a carriage return two bytes behind a carriage return.
// The kept bytes leave packed by one compress, and the masks of carriage returns and line feeds
// are packed from the kept bits the same way (pext), so that bit j of a packed mask speaks of
// output byte j of the step: a byte 0x8D of the text is never taken for a soft return. On that
// side the rest of the rule is plain:
//   - a carriage return right behind a written line feed is hard (the last byte written is a
//     line feed) and makes a back-patch: the byte two places in front of it, the carriage return
//     of that line feed, becomes a hard return too;
//   - every other carriage return is written as a soft return.
// A back-patch from the first two output bytes of a step lands on the two bytes written in front
// of them, in the output of the step before (or further back, when that one wrote fewer than two):
// a store of those two bytes under a mask of the back-patches makes them, and nothing when there
// is none, without a branch. Each step's output is then stored whole. Nothing is read back from
// out, so no load waits for a store.
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_AVX512)

#include <immintrin.h>

#include "app/filter_loop_table.h"

#define AVX512_CODE __attribute__((target(MORVANEL_AVX512_TARGET)))

namespace morvanel::kernel_detail {
namespace {

// The top bit of a mask, as bit 0.
constexpr std::uint64_t top(std::uint64_t mask) { return mask >> 63; }
// A byte of the state as the top bit of a step's mask: whether it is `value`.
constexpr std::uint64_t top_if(int state, int value) {
  return state == value ? std::uint64_t{1} << 63 : 0;
}

}  // namespace

AVX512_CODE void vector_loop_avx512(Block& block) {
  check_vector_start(block);
  FilterCore& core = block.core;
  const __m512i carriage_returns = _mm512_set1_epi8(kCarriageReturn);
  const __m512i line_feeds = _mm512_set1_epi8(kLineFeed);
  const __m512i blanks = _mm512_set1_epi8(kBlank);
  const __m512i soft_returns = _mm512_set1_epi8(static_cast<char>(kSoftReturn));
  const std::uint8_t* p = block.in + block.i;
  const std::uint8_t* const last_step = block.in + block.n - 64;
  std::uint8_t* at = block.out + block.o;

  // The masks of the step before: only their top bits are used (the top two of the carriage
  // returns), which the state gives for the first step.
  std::uint64_t returns_before = top_if(core.previous, kCarriageReturn) |
                                 top_if(core.before_previous, kCarriageReturn) >> 1;
  std::uint64_t feeds_before = top_if(core.previous, kLineFeed);
  std::uint64_t blanks_before = top_if(core.previous, kBlank);
  // Whether the last byte written is a line feed (bit 0).
  std::uint64_t feed_written = core.last_written == kLineFeed ? 1 : 0;
  __m512i x = _mm512_setzero_si512();

  while (p <= last_step) {
    x = _mm512_loadu_si512(p);
    const std::uint64_t returns = _mm512_cmpeq_epi8_mask(x, carriage_returns);
    const std::uint64_t feeds = _mm512_cmpeq_epi8_mask(x, line_feeds);
    const std::uint64_t blank = _mm512_cmpeq_epi8_mask(x, blanks);
    const std::uint64_t behind_return = returns << 1 | top(returns_before);
    const std::uint64_t behind_feed = feeds << 1 | top(feeds_before);
    const std::uint64_t behind_blank = blank << 1 | top(blanks_before);
    const std::uint64_t two_behind_return = returns << 2 | returns_before >> 62;
    const std::uint64_t kept =
        ~((blank & (behind_blank | behind_feed)) | (feeds & ~behind_return));

    // The output side: bit j for output byte j of this step.
    const std::uint64_t count = static_cast<std::uint64_t>(_mm_popcnt_u64(kept));
    const std::uint64_t out_returns = _pext_u64(returns, kept);
    const std::uint64_t out_feeds = _pext_u64(feeds, kept);
    const std::uint64_t after_feed = out_returns & (out_feeds << 1 | feed_written);
    // Carriage returns that are not hard by the input become soft returns; of those, the ones
    // that the output side makes hard become hard again.
    __m512i bytes = _mm512_maskz_compress_epi8(
        kept, _mm512_mask_mov_epi8(x, returns & ~two_behind_return, soft_returns));
    bytes = _mm512_mask_mov_epi8(bytes, after_feed | after_feed >> 2, carriage_returns);

    // The back-patches of the first two output bytes land on the two bytes written in front of
    // this step's output: bits 0 and 1 of after_feed stand for at[-2] and at[-1]. A store of
    // those two bytes under that mask makes them (and nothing when there is none), and then the
    // step's output goes whole behind them.
    KERNEL_MARK_IF((after_feed & 3) != 0, avx512_patch_in_front);
    KERNEL_MARK_IF((after_feed & ~std::uint64_t{3}) != 0, avx512_patch_inside);
    KERNEL_MARK_IF(count == 0, avx512_nothing_kept);
    _mm512_mask_storeu_epi8(at - 2, after_feed & 3, carriage_returns);
    _mm512_storeu_si512(at, bytes);
    at += count;
    // Whether the last byte written is a line feed: the top one of this step's output, or, when
    // it wrote nothing, as it was.
    feed_written = (out_feeds >> ((count - 1) & 63) & 1) | (count == 0 ? feed_written : 0);
    returns_before = returns;
    feeds_before = feeds;
    blanks_before = blank;
    p += 64;
  }
  // The last two input bytes, from the register: in place, their places may hold output now.
  const auto tail = static_cast<unsigned>(
      _mm512_cvtsi512_si32(_mm512_maskz_compress_epi8(std::uint64_t{3} << 62, x)));
  core.previous = static_cast<int>(tail >> 8 & 0xFFu);
  core.before_previous = static_cast<int>(tail & 0xFFu);
  core.last_written = at[-1];
  block.i = static_cast<std::size_t>(p - block.in);
  block.o = static_cast<std::size_t>(at - block.out);
  KERNEL_CHECK(output_behind_input(block));
}

}  // namespace morvanel::kernel_detail

#endif
