// The AVX2 loop: the filter's steps 32 input bytes at a time, in place or apart.
//
// Whether a byte is dropped depends on the input alone, and a carriage return whose previous byte
// was written is hard exactly when the byte two back is a carriage return or when a line feed and
// a carriage return follow it (it is then the carriage return of a later back-patch). Each block
// is decided before the one in front of it is stored, since that store may reach the two bytes in
// front of it, and the first block takes those two from the state. A carriage return behind a
// dropped byte stays in the vector loop: the last byte written before it is the last byte kept in
// front of it, in this block or, when there is none, the last one in out. The loop works on local
// copies of the positions, which stores through out cannot touch.
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_AVX2)

#include <immintrin.h>

#include <cstring>

#include "app/filter_loop_table.h"

// Every function of the loop is compiled for the loop's whole list of instruction sets.
#define AVX2_CODE __attribute__((target(MORVANEL_AVX2_TARGET)))
#define AVX2_INLINE __attribute__((target(MORVANEL_AVX2_TARGET), always_inline)) inline

namespace morvanel::kernel_detail {
namespace {

// For a block of 32 bytes with one dropped byte, at position k, the bytes from k on are taken
// from one place further on: byte j of mask k is 0xFF for j >= k. Mask 32 takes none.
struct alignas(32) DropOneMasks {
  std::uint8_t mask[33][32];
  constexpr DropOneMasks() : mask() {
    for (unsigned k = 0; k <= 32; ++k) {
      for (unsigned j = 0; j < 32; ++j) mask[k][j] = j >= k ? 0xFF : 0x00;
    }
  }
};
constexpr DropOneMasks kDropOne;

// Where the byte at `at` of a block lands once the dropped bytes before it are left out.
AVX2_INLINE std::size_t packed_index(std::uint32_t drops, unsigned at) {
  return at - static_cast<unsigned>(_mm_popcnt_u32(drops & ((1u << at) - 1)));
}

// The 32 bytes at p, decided: the bytes as they are written when kept (every carriage return
// that is not hard turned into a soft return), a bit for each byte that is dropped and one for
// each carriage return.
struct Decided {
  __m256i bytes;
  std::uint32_t drops;
  std::uint32_t returns;
};

// A bit for each line feed among the decided bytes, which are those of the input.
AVX2_INLINE std::uint32_t line_feeds_of(__m256i bytes) {
  return static_cast<std::uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(kLineFeed))));
}

AVX2_INLINE Decided decide(const std::uint8_t* p) {
  const __m256i cr = _mm256_set1_epi8(kCarriageReturn);
  const __m256i lf = _mm256_set1_epi8(kLineFeed);
  const __m256i blank = _mm256_set1_epi8(kBlank);
  const __m256i soft = _mm256_set1_epi8(static_cast<char>(kSoftReturn));
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 1));
  const __m256i is_cr = _mm256_cmpeq_epi8(x, cr);
  const __m256i is_lf = _mm256_cmpeq_epi8(x, lf);
  const __m256i drop = _mm256_or_si256(
      _mm256_and_si256(
          _mm256_cmpeq_epi8(x, blank),
          _mm256_or_si256(_mm256_cmpeq_epi8(before, blank), _mm256_cmpeq_epi8(before, lf))),
      _mm256_andnot_si256(_mm256_cmpeq_epi8(before, cr), is_lf));
  const __m256i two_back_cr =
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - 2)), cr);
  const __m256i next_lf =
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1)), lf);
  const __m256i after_next_cr =
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2)), cr);
  const __m256i hard = _mm256_or_si256(two_back_cr, _mm256_and_si256(next_lf, after_next_cr));
  return {_mm256_blendv_epi8(x, soft, _mm256_andnot_si256(hard, is_cr)),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(drop)),
          static_cast<std::uint32_t>(_mm256_movemask_epi8(is_cr))};
}

// Stores the decided bytes at out without the one dropped byte, or all of them when none is
// dropped (drops has one bit set or none); returns the end.
AVX2_INLINE std::uint8_t* store_kept_one(
    std::uint8_t* out, const Decided& d) {
  // The bytes one place on: the high half moved down into the low one, then both shifted.
  const __m256i on =
      _mm256_alignr_epi8(_mm256_permute2x128_si256(d.bytes, d.bytes, 0x81), d.bytes, 1);
  __m256i from_drop =
      _mm256_load_si256(reinterpret_cast<const __m256i*>(kDropOne.mask[_tzcnt_u32(d.drops)]));
  // Hidden from the compiler, which would otherwise turn the blend of a loaded mask into a
  // comparison and a blend.
  asm("" : "+x"(from_drop));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_blendv_epi8(d.bytes, on, from_drop));
  return out + 32 - _mm_popcnt_u32(d.drops);
}

// Stores the decided bytes at out without the dropped ones; returns the end. Each group of eight
// is packed by a shuffle from the tables and stored where the group before it ended; a store may
// run past its group, into room that the next one overwrites.
AVX2_INLINE std::uint8_t* store_kept(std::uint8_t* out,
                                                                               const Decided& d) {
  const std::uint32_t g0 = d.drops & 0xFFu;
  const std::uint32_t g1 = d.drops >> 8 & 0xFFu;
  const std::uint32_t g2 = d.drops >> 16 & 0xFFu;
  const std::uint32_t g3 = d.drops >> 24;
  const __m128i low = _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackOrder.first + g0))),
      reinterpret_cast<const double*>(kPackOrder.second + g1)));
  const __m128i high = _mm_castpd_si128(_mm_loadh_pd(
      _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPackOrder.first + g2))),
      reinterpret_cast<const double*>(kPackOrder.second + g3)));
  const __m256i packed =
      _mm256_shuffle_epi8(d.bytes, _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1));
  const __m128i a = _mm256_castsi256_si128(packed);
  const __m128i b = _mm256_extracti128_si256(packed, 1);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), a);
  out += kPackOrder.kept[g0];
  _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(a));
  out += kPackOrder.kept[g1];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), b);
  out += kPackOrder.kept[g2];
  _mm_storeh_pd(reinterpret_cast<double*>(out), _mm_castsi128_pd(b));
  return out + kPackOrder.kept[g3];
}

// What a block that does not take store_kept_one adds to `busy`, and the value from which
// pairs of blocks go without branches: a third of the blocks.
constexpr std::uint32_t kOther = 16;
constexpr std::uint32_t kBusy = 512 / 3;

// What a block needs of the bytes in front of it: the decided bytes and the dropped ones of the
// block before it (the last: the byte right in front of it), and, for when every byte of that
// block is dropped, whether the last byte written before that block is a line feed (1 or 0; set
// by every block that drops every byte, and maybe by others). Kept in registers from block to
// block: reading the last byte written back from out would wait for the store of the block
// before.
struct Behind {
  __m256i bytes;
  std::uint32_t drops;
  std::uint32_t line_feed;
};

// Whether the last byte written in front of a block is a line feed (1 or 0). The last byte kept
// in the block before, when there is one, is the last one written: a line feed is never
// rewritten, and every other byte is written as something else than a line feed.
AVX2_INLINE std::uint32_t line_feed_before(
    const Behind& before) {
  const std::uint32_t kept = ~before.drops;
  const std::uint32_t kept_line_feeds = line_feeds_of(before.bytes) & kept;
  return kept == 0 ? before.line_feed : kept_line_feeds > (kept ^ kept_line_feeds);
}

// The one carriage return, at `at`, of a stored block that stands behind a dropped byte: the
// last byte kept in front of it is the last byte written before it.
AVX2_INLINE void patch_behind_drop(
    const Decided& d, std::uint8_t* o, unsigned at) {
  const std::uint32_t kept_before = ~d.drops & ((1u << at) - 1);
  std::uint8_t* line_feed;
  if (kept_before != 0) {
    const unsigned last = 31 - _lzcnt_u32(kept_before);
    if ((line_feeds_of(d.bytes) >> last & 1u) == 0) return;
    line_feed = o + packed_index(d.drops, last);
  } else {
    if (o[-1] != kLineFeed) return;
    line_feed = o - 1;
  }
  line_feed[-1] = kCarriageReturn;
  o[packed_index(d.drops, at)] = kCarriageReturn;
}

// a when `which` is not 0, else b, chosen without a branch: the compiler, which sees that
// stores through b are never read, would otherwise skip them by a branch on `which`. A
// conditional move on the test of `which` itself: the same choice by arithmetic on a flag
// costs several more instructions, in a part of the loop that runs short of them.
std::uint8_t* either(std::uint32_t which, std::uint8_t* a, std::uint8_t* b) {
  std::uint8_t* chosen = a;
  asm("test %[which], %[which]\n\tcmovz %[b], %[chosen]"
      : [chosen] "+r"(chosen)
      : [which] "r"(which), [b] "r"(b)
      : "cc");
  return chosen;
}

// The carriage returns of a stored block that stand behind a dropped byte and are hard
// (hard_behind_drops), each with its back-patch; the others the block has right already.
AVX2_INLINE void patch_behind_drops(
    const Decided& d, std::uint8_t* o, std::uint32_t dropped_before) {
  const std::uint64_t drops = d.drops;
  const std::uint64_t line_feed_before = o[-1] == kLineFeed ? 1u : 0u;
  auto hard = static_cast<std::uint32_t>(hard_behind_drops(
      drops, line_feeds_of(d.bytes), d.returns, line_feed_before, dropped_before));
  // Most blocks have none or one or two; each is made without a branch (whether there is one is
  // as random as the text), into a sink when there is none.
  std::uint8_t sink[3];
  for (int k = 0; k < 2; ++k) {
    const unsigned at = _tzcnt_u32(hard);  // 32 when there is none
    const std::uint64_t before_at = (std::uint64_t{1} << at) - 1;
    const std::size_t place = at - static_cast<unsigned>(_mm_popcnt_u64(drops & before_at));
    std::uint8_t* const cr = either(hard, o + place, sink + 2);
    cr[-2] = kCarriageReturn;
    cr[0] = kCarriageReturn;
    hard = _blsr_u32(hard);
  }
  for (; hard != 0; hard = _blsr_u32(hard)) {
    const unsigned at = _tzcnt_u32(hard);
    std::uint8_t* const cr = o + packed_index(d.drops, at);
    cr[-2] = kCarriageReturn;
    cr[0] = kCarriageReturn;
  }
}

// The decided bytes of a block that is about to be stored at o, with the carriage returns that
// stand behind a dropped byte made right (hard_behind_drops), and the back-patches that they
// make, without branches:
//   - The byte written before the line feed in front of such a carriage return is the carriage return in front of it in the
//     input, two places in front of the run (a carriage return is never dropped). Filling each
//     hard carriage return down through the run in front of it finds the run's start; no two
//     such runs touch, as the byte behind a carriage return is never dropped. A run that starts
//     at byte 0 or 1 of the block patches a byte already written, at o - 2 or o - 1.
// Every byte to rewrite holds a carriage return or a soft return (0x8D): clearing its high bit
// makes it a hard one.
AVX2_INLINE __m256i make_hard_behind_drops(
    const Decided& d, std::uint8_t* o, std::uint64_t dropped_before,
    std::uint64_t line_feed_before) {
  const auto hard = static_cast<std::uint32_t>(hard_behind_drops(
      d.drops, line_feeds_of(d.bytes), d.returns, line_feed_before, dropped_before));
  // Each hard carriage return filled down through the dropped bytes in front of it: eight
  // places at first, which is enough but for long runs of blanks (a start with a dropped byte
  // in front of it).
  std::uint32_t runs = hard;
  std::uint32_t through = d.drops;
  runs |= (runs >> 1) & through;
  through &= through >> 1;
  runs |= (runs >> 2) & through;
  through &= through >> 2;
  runs |= (runs >> 4) & through;
  if ((runs & ~(runs << 1) & (d.drops << 1)) != 0) [[unlikely]] {
    KERNEL_MARK(avx2_long_run);
    through &= through >> 4;
    runs |= (runs >> 8) & through;
    through &= through >> 8;
    runs |= (runs >> 16) & through;
  }
  const std::uint32_t starts = runs & ~(runs << 1);
  // At most one of the two bytes before o: a run that starts at byte 1 has a kept byte at 0.
  std::uint8_t sink[1];
  KERNEL_MARK_IF((starts & 3u) != 0, avx2_patch_in_front);
  *either(starts & 3u, o - 2 + (starts >> 1 & 1u), sink) = kCarriageReturn;
  // The bit of each byte to rewrite, spread to its byte of the block.
  const __m256i spread = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(hard | starts >> 2)),
      _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
  const __m256i rewrite = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
  return _mm256_andnot_si256(_mm256_and_si256(rewrite, _mm256_set1_epi8(-128)), d.bytes);
}

// Stores a decided block into out at o and returns the new end of out; sets `behind` for the
// block after it, and adds kOther to `busy` unless it takes store_kept_one.
AVX2_INLINE std::uint8_t* block_avx2(
    const Decided& d, std::uint8_t* o, Behind& behind, std::uint32_t& busy) {
  const Behind before = behind;
  behind.bytes = d.bytes;
  behind.drops = d.drops;
  const std::uint32_t behind_drop = d.returns & (d.drops << 1 | before.drops >> 31);
  // Most blocks drop one byte or none, and have no carriage return behind a dropped byte. The
  // two tests stay two branches, the count of dropped bytes first, rather than one branch on the
  // bits of both (bench/README.md).
  if ((_mm_popcnt_u32(d.drops) <= 1) & (behind_drop == 0)) [[likely]] {
    KERNEL_MARK(avx2_one_drop);
    return store_kept_one(o, d);
  }
  KERNEL_MARK(avx2_packed);
  busy += kOther;
  // Only such a block may drop every byte.
  if (d.drops == ~0u) [[unlikely]] {
    KERNEL_MARK(avx2_all_dropped);
    behind.line_feed = line_feed_before(before);
  }
  std::uint8_t* const end = store_kept(o, d);
  if ((behind_drop & (behind_drop - 1)) != 0) {
    KERNEL_MARK(avx2_patch_behind_drops);
    patch_behind_drops(d, o, before.drops >> 31);
  } else if (behind_drop != 0) {
    KERNEL_MARK(avx2_patch_behind_drop);
    patch_behind_drop(d, o, _tzcnt_u32(behind_drop));
  }
  return end;
}

// The same as block_avx2, for every block the way without branches on the text.
AVX2_INLINE std::uint8_t*
block_without_branches(const Decided& d, std::uint8_t* o, Behind& behind) {
  const Behind before = behind;
  behind.bytes = d.bytes;
  behind.drops = d.drops;
  const std::uint32_t line_feed = line_feed_before(before);
  behind.line_feed = line_feed;
  return store_kept(o, {make_hard_behind_drops(d, o, before.drops >> 31, line_feed), d.drops,
                        d.returns});
}

}  // namespace

AVX2_CODE void vector_loop_avx2(Block& block) {
  const std::uint8_t* p = block.in + block.i;
  const std::uint8_t* const end = block.in + block.n;
  // The loads of a block reach two bytes past it.
  if (end - p < 34) return;
  check_vector_start(block);
  KERNEL_MARK_IF(patch_behind(block), avx2_patch_behind);
  std::uint8_t* o = block.out + block.o;
  const std::uint32_t line_feed = o[-1] == kLineFeed ? 1u : 0u;
  Behind behind{_mm256_insert_epi8(_mm256_setzero_si256(), line_feed != 0 ? kLineFeed : 0, 31),
                previous_dropped(block) ? ~0u : 0u, line_feed};
  std::uint8_t first[36];
  first[0] = static_cast<std::uint8_t>(block.core.before_previous);
  first[1] = static_cast<std::uint8_t>(block.core.previous);
  std::memcpy(first + 2, p, 34);
  Decided current = decide(first + 2);
  // Two blocks at a time, each pair one way: with branches, for text where most blocks take
  // store_kept_one, or by the way without branches, for text where the branches would be as
  // random as the text. `busy` follows how many of the last blocks did not take store_kept_one
  // (in steady text, 512 times their share: each pair takes away a sixteenth, and each such
  // block adds kOther); without branches, the dropped bytes stand for them, kOther for every
  // four, as that costs less there. The choice between the two ways is a branch that the
  // processor learns, as it changes only where the text does.
  std::uint32_t busy = 0;
  const std::uint8_t* const last_pair = end - (64 + 34);
  while (p <= last_pair) {
    const Decided next = decide(p + 32);
    busy -= busy / 16;
    if (busy >= kBusy) {
      KERNEL_MARK(avx2_without_branches);
      std::uint8_t* const start = o;
      o = block_without_branches(current, o, behind);
      current = decide(p + 64);
      o = block_without_branches(next, o, behind);
      busy += (64 - static_cast<std::uint32_t>(o - start)) * (kOther / 4);
    } else {
      o = block_avx2(current, o, behind, busy);
      current = decide(p + 64);
      o = block_avx2(next, o, behind, busy);
    }
    p += 64;
  }
  while (end - p >= 32 + 34) {
    const Decided next = decide(p + 32);
    o = block_avx2(current, o, behind, busy);
    current = next;
    p += 32;
  }
  const std::uint8_t previous = p[31];
  const std::uint8_t before_previous = p[30];
  o = block_avx2(current, o, behind, busy);
  block.i = static_cast<std::size_t>(p + 32 - block.in);
  block.o = static_cast<std::size_t>(o - block.out);
  block.core = FilterCore{previous, before_previous, o[-1]};
  KERNEL_CHECK(output_behind_input(block));
}
}  // namespace morvanel::kernel_detail

#endif
