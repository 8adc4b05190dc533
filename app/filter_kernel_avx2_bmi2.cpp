// The AVX2 loop with BMI2: the filter's steps 64 input bytes at a time, from two loads of 32 bytes,
// without a branch on the text.
//
// Each step decides its 64 bytes as bit masks (bit k: byte k of the step), from the bytes and from
// the masks of the step before, whose top bits are carried in, as in the AVX-512 loop:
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
//
// pdep and pext are microcoded on AMD processors before family 19h; the choice takes this loop
// only where they are fast (the fast_bmi2 set, app/filter_kernel.cpp).
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_AVX2_BMI2)

#include <immintrin.h>

#include "app/filter_loop_table.h"

#define AVX2_BMI2_CODE __attribute__((target(MORVANEL_AVX2_BMI2_TARGET)))
#define AVX2_BMI2_INLINE __attribute__((target(MORVANEL_AVX2_BMI2_TARGET), always_inline)) inline

namespace morvanel::kernel_detail {
namespace {

// The top bit of a mask, as bit 0.
constexpr std::uint64_t top(std::uint64_t mask) { return mask >> 63; }
// A byte of the state as the top bit of a step's mask: whether it is `value`.
constexpr std::uint64_t top_if(int state, int value) {
  return state == value ? std::uint64_t{1} << 63 : 0;
}

// The bytes of a step equal to `value`, a bit each.
AVX2_BMI2_INLINE std::uint64_t mask_of(__m256i low, __m256i high, __m256i value) {
  const auto low_bits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, value)));
  const auto high_bits =
      static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, value)));
  return std::uint64_t{high_bits} << 32 | low_bits;
}

// The bits of a mask of 32 bytes spread to them: 0xFF for a set bit, 0 for the others.
AVX2_BMI2_INLINE __m256i spread(std::uint32_t mask) {
  const __m256i bytes = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(mask)),
      _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bit), bit);
}

// Stores 32 bytes at out without the dropped ones. Each group of eight is packed by a shuffle
// from the table and stored where the group before it ended; a store may run past its group, into
// room that the next one overwrites.
AVX2_BMI2_INLINE void store_kept(std::uint8_t* out, __m256i bytes, std::uint32_t drops) {
  const std::uint32_t g0 = drops & 0xFFu;
  const std::uint32_t g1 = drops >> 8 & 0xFFu;
  const std::uint32_t g2 = drops >> 16 & 0xFFu;
  const std::uint32_t g3 = drops >> 24;
  const __m128i low = _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackOrder.first + g0))),
      reinterpret_cast<const double*>(kPackOrder.second + g1)));
  const __m128i high = _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackOrder.first + g2))),
      reinterpret_cast<const double*>(kPackOrder.second + g3)));
  const __m256i packed =
      _mm256_shuffle_epi8(bytes, _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
  const __m128i a = _mm256_castsi256_si128(packed);
  const __m128i b = _mm256_extracti128_si256(packed, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), a);
  out += kPackOrder.kept[g0];
  _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(a));
  out += kPackOrder.kept[g1];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), b);
  out += kPackOrder.kept[g2];
  _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(b));
}

// a when `which` is not 0, else b, chosen without a branch: the compiler, which sees that stores
// through b are never read, would otherwise skip them by a branch on `which`.
std::uint8_t* either(std::uint64_t which, std::uint8_t* a, std::uint8_t* b) {
  std::uint8_t* chosen = a;
  asm("test %[which], %[which]\n\tcmovz %[b], %[chosen]"
      : [chosen] "+r"(chosen)
      : [which] "r"(which), [b] "r"(b)
      : "cc");
  return chosen;
}

// The steps of 64 bytes from i on while a step fits before `end`: at least one.
AVX2_BMI2_INLINE void steps(Block& block, std::size_t end) {
  check_vector_start(block);
  FilterCore& core = block.core;
  const __m256i carriage_returns = _mm256_set1_epi8(kCarriageReturn);
  const __m256i line_feeds = _mm256_set1_epi8(kLineFeed);
  const __m256i blanks = _mm256_set1_epi8(kBlank);
  const __m256i high_bits = _mm256_set1_epi8(static_cast<char>(kSoftReturn ^ kCarriageReturn));
  const std::uint8_t* p = block.in + block.i;
  const std::uint8_t* const last_step = block.in + end - 64;
  std::uint8_t* at = block.out + block.o;

  // The masks of the step before: only their top bits are used (the top two of the carriage
  // returns), which the state gives for the first step.
  std::uint64_t returns_before =
      top_if(core.previous, kCarriageReturn) | top_if(core.before_previous, kCarriageReturn) >> 1;
  std::uint64_t feeds_before = top_if(core.previous, kLineFeed);
  std::uint64_t blanks_before = top_if(core.previous, kBlank);
  // Whether the last byte written before the step's first byte is a line feed, as the carry into
  // the step's add: the one written before the loop, then a kept line feed at the top of the step
  // before or a run of dropped bytes carried through to its top.
  std::uint64_t feed_carry = core.last_written == kLineFeed ? 1 : 0;
  // The place of a back-patch in front of a step when there is none.
  std::uint8_t sink[1];
  __m256i high = _mm256_setzero_si256();

  while (p <= last_step) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const std::uint64_t returns = mask_of(low, high, carriage_returns);
    const std::uint64_t feeds = mask_of(low, high, line_feeds);
    const std::uint64_t blank = mask_of(low, high, blanks);
    const std::uint64_t behind_return = returns << 1 | top(returns_before);
    const std::uint64_t behind_feed = feeds << 1 | top(feeds_before);
    const std::uint64_t behind_blank = blank << 1 | top(blanks_before);
    const std::uint64_t two_behind_return = returns << 2 | returns_before >> 62;
    const std::uint64_t drops = (blank & (behind_blank | behind_feed)) | (feeds & ~behind_return);
    const std::uint64_t kept = ~drops;

    // The kept bytes whose last byte written before them is a line feed: those right behind a
    // kept line feed, and those where the add of each run's first bit (when it starts behind a
    // kept line feed), and of the carry in at bit 0, comes out of the run.
    const std::uint64_t kept_feeds = feeds & kept;
    const std::uint64_t behind_kept_feed = kept_feeds << 1;
    // The add clears the bits of each run it goes through, so its carry out of the step is the
    // top bit when that is a dropped byte it cleared.
    const std::uint64_t through = drops + (behind_kept_feed & drops) + feed_carry;
    const std::uint64_t run_out = top(drops & ~through);
    const std::uint64_t late = returns & (through | behind_kept_feed) & kept;
    feed_carry = run_out | top(kept_feeds);

    // The back-patches: output byte j - 2 for a late carriage return at output byte j.
    const std::uint64_t out_late = _pext_u64(late, kept);
    const std::uint64_t patched = _pdep_u64(out_late >> 2, kept);
    const std::uint64_t soft = returns & ~(two_behind_return | late | patched);
    KERNEL_MARK_IF(run_out != 0, avx2_bmi2_run_across);
    KERNEL_MARK_IF((late & (drops << 1)) != 0, avx2_bmi2_late_behind_drops);
    KERNEL_MARK_IF((out_late & 3) != 0, avx2_bmi2_patch_in_front);
    KERNEL_MARK_IF(patched != 0, avx2_bmi2_patch_inside);
    KERNEL_MARK_IF(kept == 0, avx2_bmi2_nothing_kept);
    // Bit 0 stands for at[-2], bit 1 for at[-1].
    *either(out_late & 3, at - 2 + (out_late >> 1 & 1), sink) = kCarriageReturn;

    // A soft return is a carriage return with its high bit set.
    const __m256i low_bytes =
        _mm256_or_si256(low, _mm256_and_si256(spread(static_cast<std::uint32_t>(soft)), high_bits));
    const __m256i high_bytes = _mm256_or_si256(
        high, _mm256_and_si256(spread(static_cast<std::uint32_t>(soft >> 32)), high_bits));
    const auto low_kept = static_cast<unsigned>(_mm_popcnt_u32(static_cast<std::uint32_t>(kept)));
    store_kept(at, low_bytes, static_cast<std::uint32_t>(drops));
    store_kept(at + low_kept, high_bytes, static_cast<std::uint32_t>(drops >> 32));
    at += _mm_popcnt_u64(kept);
    returns_before = returns;
    feeds_before = feeds;
    blanks_before = blank;
    p += 64;
  }
  // The last two input bytes, from the register: in place, their places may hold output now.
  core.previous = _mm256_extract_epi8(high, 31) & 0xFF;
  core.before_previous = _mm256_extract_epi8(high, 30) & 0xFF;
  core.last_written = at[-1];
  block.i = static_cast<std::size_t>(p - block.in);
  block.o = static_cast<std::size_t>(at - block.out);
  KERNEL_CHECK(output_behind_input(block));
}

// The stretches that the loop takes one way each, and the share of dropped bytes in one (a 32nd,
// about 3 %) from which the next goes by the steps above. A stretch by today's AVX2 loop is
// longer: each call of that loop starts its own way of deciding anew.
constexpr std::size_t kStretch = 16 * 1024;
constexpr std::size_t kAvx2LoopStretch = 64 * 1024;
// The first stretch of a block, shorter: it only finds the way for the next.
constexpr std::size_t kFirstStretch = 2 * 1024;
constexpr std::size_t kBusyShare = 32;

}  // namespace

// Where few bytes are dropped (prose: about 1 %), today's AVX2 loop (filter_kernel_avx2.cpp) is
// faster, as most of its blocks of 32 bytes go by one store and a branch that the processor
// predicts; where more are, its branches are as random as the text and the steps above are
// faster. So the block goes in stretches, each one way: the first (a short one) by the steps, and
// each other one by the way that the share of bytes dropped in the stretch before calls for. Each
// way starts from any state and leaves it whole, and the AVX2 loop leaves i on a boundary of 32
// bytes from one of 64, so neither way's loads straddle two cache lines.
AVX2_BMI2_CODE void vector_loop_avx2_bmi2(Block& block) {
  bool busy = true;
  bool after_avx2_loop = false;
  const std::size_t first = block.i;
  while (block.n - block.i >= 64) {
    const std::size_t start = block.i;
    const std::size_t written = block.o;
    const std::size_t length = start == first ? kFirstStretch : busy ? kStretch : kAvx2LoopStretch;
    const std::size_t end = block.n - start > length ? start + length : block.n;
    if (!busy) {
      // Its loads reach two bytes past each block of 32, and it leaves up to the last 65 bytes
      // before its end.
      KERNEL_MARK(avx2_bmi2_by_avx2_loop);
      const std::size_t reach = end + 34 < block.n ? end + 34 : block.n;
      Block stretch{block.core, block.in, reach, block.out, block.back, block.i, block.o};
      vector_loop_avx2(stretch);
      block.i = stretch.i;
      block.o = stretch.o;
    }
    KERNEL_MARK_IF(busy && after_avx2_loop, avx2_bmi2_steps_after_avx2_loop);
    after_avx2_loop = !busy;
    if (busy || block.i == start) steps(block, end);
    busy = (block.i - start) - (block.o - written) >= (block.i - start) / kBusyShare;
  }
}

}  // namespace morvanel::kernel_detail

#endif
