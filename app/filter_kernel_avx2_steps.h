// The AVX2 loop's steps: the filter's steps 32 input bytes at a time, in place or apart, written
// over the few vector operations they take (Ops): Avx2Ops, the intrinsics, in the loop itself
// (filter_kernel_avx2.cpp), and Plain32, their plain C++ forms, in the tests' form of it
// (filter_kernel_emulated.cpp), which runs on any processor. Each file that instantiates the steps
// includes this once, with MORVANEL_AVX2_STEPS_CODE and MORVANEL_AVX2_STEPS_INLINE defined as the
// attributes of the steps' functions (the loop's target attribute, or nothing), and has its own
// copy of them.
//
// Whether a byte is dropped depends on the input alone, and a carriage return whose previous byte
// was written is hard exactly when the byte two back is a carriage return or when a line feed and
// a carriage return follow it (it is then the carriage return of a later back-patch). Each block
// is decided before the one in front of it is stored, since that store may reach the two bytes in
// front of it, and the first block takes those two from the state. A carriage return behind a
// dropped byte stays in the vector loop: the last byte written before it is the last byte kept in
// front of it, in this block or, when there is none, the last one in out. The loop works on local
// copies of the positions, which stores through out cannot touch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/filter_kernel_loops.h"

#if !defined(MORVANEL_AVX2_STEPS_CODE) || !defined(MORVANEL_AVX2_STEPS_INLINE)
#error \
    "define MORVANEL_AVX2_STEPS_CODE and _INLINE, the attributes of the steps, before this header"
#endif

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

// What a block that does not take store_kept_one adds to `busy`, and the value from which
// pairs of blocks go without branches: a third of the blocks.
constexpr std::uint32_t kOther = 16;
constexpr std::uint32_t kBusy = 512 / 3;

template <class Ops>
struct Avx2Steps {
  using Bytes = typename Ops::Bytes;

  // Where the byte at `at` of a block lands once the dropped bytes before it are left out.
  MORVANEL_AVX2_STEPS_INLINE static std::size_t packed_index(std::uint32_t drops, unsigned at) {
    return at - static_cast<unsigned>(Ops::count(drops & ((1u << at) - 1)));
  }

  // The 32 bytes at p, decided: the bytes as they are written when kept (every carriage return
  // that is not hard turned into a soft return), a bit for each byte that is dropped and one for
  // each carriage return.
  struct Decided {
    Bytes bytes;
    std::uint32_t drops;
    std::uint32_t returns;
  };

  // A bit for each line feed among the decided bytes, which are those of the input.
  MORVANEL_AVX2_STEPS_INLINE static std::uint32_t line_feeds_of(Bytes bytes) {
    return Ops::top_bits(Ops::equal(bytes, Ops::broadcast(kLineFeed)));
  }

  MORVANEL_AVX2_STEPS_INLINE static Decided decide(const std::uint8_t* p) {
    const Bytes cr = Ops::broadcast(kCarriageReturn);
    const Bytes lf = Ops::broadcast(kLineFeed);
    const Bytes blank = Ops::broadcast(kBlank);
    const Bytes soft = Ops::broadcast(kSoftReturn);
    const Bytes x = Ops::load(p);
    const Bytes before = Ops::load(p - 1);
    const Bytes is_cr = Ops::equal(x, cr);
    const Bytes is_lf = Ops::equal(x, lf);
    const Bytes drop =
        Ops::bit_or(Ops::bit_and(Ops::equal(x, blank),
                                 Ops::bit_or(Ops::equal(before, blank), Ops::equal(before, lf))),
                    Ops::and_not(Ops::equal(before, cr), is_lf));
    const Bytes two_back_cr = Ops::equal(Ops::load(p - 2), cr);
    const Bytes next_lf = Ops::equal(Ops::load(p + 1), lf);
    const Bytes after_next_cr = Ops::equal(Ops::load(p + 2), cr);
    const Bytes hard = Ops::bit_or(two_back_cr, Ops::bit_and(next_lf, after_next_cr));
    return {Ops::blend(x, soft, Ops::and_not(hard, is_cr)), Ops::top_bits(drop),
            Ops::top_bits(is_cr)};
  }

  // Stores the decided bytes at out without the one dropped byte, or all of them when none is
  // dropped (drops has one bit set or none); returns the end.
  MORVANEL_AVX2_STEPS_INLINE static std::uint8_t* store_kept_one(std::uint8_t* out,
                                                                 const Decided& d) {
    // The bytes one place on.
    const Bytes on = Ops::next_bytes(d.bytes);
    Bytes from_drop = Ops::load_aligned(kDropOne.mask[Ops::trailing_zeros(d.drops)]);
    // Hidden from the compiler, which would otherwise turn the blend of a loaded mask into a
    // comparison and a blend.
    Ops::hide(from_drop);
    Ops::store(out, Ops::blend(d.bytes, on, from_drop));
    return out + 32 - Ops::count(d.drops);
  }

  // Stores 32 bytes at out without the dropped ones (a bit each); returns the end. Each group of
  // eight is packed by a shuffle from the tables and stored where the group before it ended; a
  // store may run past its group, into room that the next one overwrites. The AVX2 loop with BMI2
  // stores its kept bytes by this too.
  MORVANEL_AVX2_STEPS_INLINE static std::uint8_t* store_kept(std::uint8_t* out, Bytes bytes,
                                                             std::uint32_t drops) {
    const std::uint32_t g0 = drops & 0xFFu;
    const std::uint32_t g1 = drops >> 8 & 0xFFu;
    const std::uint32_t g2 = drops >> 16 & 0xFFu;
    const std::uint32_t g3 = drops >> 24;
    const Bytes packed =
        Ops::shuffle(bytes, Ops::load_quarters(kPackOrder.first + g0, kPackOrder.second + g1,
                                               kPackOrder.first + g2, kPackOrder.second + g3));
    Ops::template store_quarter<0>(out, packed);
    out += kPackOrder.kept[g0];
    Ops::template store_quarter<1>(out, packed);
    out += kPackOrder.kept[g1];
    Ops::template store_quarter<2>(out, packed);
    out += kPackOrder.kept[g2];
    Ops::template store_quarter<3>(out, packed);
    return out + kPackOrder.kept[g3];
  }

  // What a block needs of the bytes in front of it: the decided bytes and the dropped ones of the
  // block before it (the last: the byte right in front of it), and, for when every byte of that
  // block is dropped, whether the last byte written before that block is a line feed (1 or 0; set
  // by every block that drops every byte, and maybe by others). Kept in registers from block to
  // block: reading the last byte written back from out would wait for the store of the block
  // before.
  struct Behind {
    Bytes bytes;
    std::uint32_t drops;
    std::uint32_t line_feed;
  };

  // Whether the last byte written in front of a block is a line feed (1 or 0). The last byte kept
  // in the block before, when there is one, is the last one written: a line feed is never
  // rewritten, and every other byte is written as something else than a line feed.
  MORVANEL_AVX2_STEPS_INLINE static std::uint32_t line_feed_before(const Behind& before) {
    const std::uint32_t kept = ~before.drops;
    const std::uint32_t kept_line_feeds = line_feeds_of(before.bytes) & kept;
    return kept == 0 ? before.line_feed : kept_line_feeds > (kept ^ kept_line_feeds);
  }

  // The one carriage return, at `at`, of a stored block that stands behind a dropped byte: the
  // last byte kept in front of it is the last byte written before it.
  MORVANEL_AVX2_STEPS_INLINE static void patch_behind_drop(const Decided& d, std::uint8_t* o,
                                                           unsigned at) {
    const std::uint32_t kept_before = ~d.drops & ((1u << at) - 1);
    std::uint8_t* line_feed;
    if (kept_before != 0) {
      const unsigned last = 31 - Ops::leading_zeros(kept_before);
      if ((line_feeds_of(d.bytes) >> last & 1u) == 0) return;
      line_feed = o + packed_index(d.drops, last);
    } else {
      if (o[-1] != kLineFeed) return;
      line_feed = o - 1;
    }
    line_feed[-1] = kCarriageReturn;
    o[packed_index(d.drops, at)] = kCarriageReturn;
  }

  // The carriage returns of a stored block that stand behind a dropped byte and are hard
  // (hard_behind_drops), each with its back-patch; the others the block has right already.
  MORVANEL_AVX2_STEPS_INLINE static void patch_behind_drops(const Decided& d, std::uint8_t* o,
                                                            std::uint32_t dropped_before) {
    const std::uint64_t drops = d.drops;
    const std::uint64_t line_feed_before = o[-1] == kLineFeed ? 1u : 0u;
    auto hard = static_cast<std::uint32_t>(hard_behind_drops(
        drops, line_feeds_of(d.bytes), d.returns, line_feed_before, dropped_before));
    // Most blocks have none or one or two; each is made without a branch (whether there is one is
    // as random as the text), into a sink when there is none.
    std::uint8_t sink[3];
    for (int k = 0; k < 2; ++k) {
      const unsigned at = Ops::trailing_zeros(hard);  // 32 when there is none
      const std::uint64_t before_at = (std::uint64_t{1} << at) - 1;
      const std::size_t place = at - static_cast<unsigned>(Ops::count64(drops & before_at));
      std::uint8_t* const cr = Ops::either(hard, o + place, sink + 2);
      cr[-2] = kCarriageReturn;
      cr[0] = kCarriageReturn;
      hard = Ops::clear_lowest(hard);
    }
    for (; hard != 0; hard = Ops::clear_lowest(hard)) {
      const unsigned at = Ops::trailing_zeros(hard);
      std::uint8_t* const cr = o + packed_index(d.drops, at);
      cr[-2] = kCarriageReturn;
      cr[0] = kCarriageReturn;
    }
  }

  // The decided bytes of a block that is about to be stored at o, with the carriage returns that
  // stand behind a dropped byte made right (hard_behind_drops), and the back-patches that they
  // make, without branches:
  //   - The byte written before the line feed in front of such a carriage return is the carriage
  //   return in front of it in the
  //     input, two places in front of the run (a carriage return is never dropped). Filling each
  //     hard carriage return down through the run in front of it finds the run's start; no two
  //     such runs touch, as the byte behind a carriage return is never dropped. A run that starts
  //     at byte 0 or 1 of the block patches a byte already written, at o - 2 or o - 1.
  // Every byte to rewrite holds a carriage return or a soft return (0x8D): clearing its high bit
  // makes it a hard one.
  MORVANEL_AVX2_STEPS_INLINE static Bytes make_hard_behind_drops(const Decided& d, std::uint8_t* o,
                                                                 std::uint64_t dropped_before,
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
    *Ops::either(starts & 3u, o - 2 + (starts >> 1 & 1u), sink) = kCarriageReturn;
    // The bit of each byte to rewrite, spread to its byte of the block.
    const Bytes rewrite = Ops::bit_bytes(hard | starts >> 2);
    return Ops::and_not(Ops::bit_and(rewrite, Ops::broadcast(0x80)), d.bytes);
  }

  // Stores a decided block into out at o and returns the new end of out; sets `behind` for the
  // block after it, and adds kOther to `busy` unless it takes store_kept_one.
  MORVANEL_AVX2_STEPS_INLINE static std::uint8_t* block_avx2(const Decided& d, std::uint8_t* o,
                                                             Behind& behind, std::uint32_t& busy) {
    const Behind before = behind;
    behind.bytes = d.bytes;
    behind.drops = d.drops;
    const std::uint32_t behind_drop = d.returns & (d.drops << 1 | before.drops >> 31);
    // Most blocks drop one byte or none, and have no carriage return behind a dropped byte. The
    // two tests stay two branches, the count of dropped bytes first, rather than one branch on the
    // bits of both (bench/README.md).
    if ((Ops::count(d.drops) <= 1) & (behind_drop == 0)) [[likely]] {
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
    std::uint8_t* const end = store_kept(o, d.bytes, d.drops);
    if ((behind_drop & (behind_drop - 1)) != 0) {
      KERNEL_MARK(avx2_patch_behind_drops);
      patch_behind_drops(d, o, before.drops >> 31);
    } else if (behind_drop != 0) {
      KERNEL_MARK(avx2_patch_behind_drop);
      patch_behind_drop(d, o, Ops::trailing_zeros(behind_drop));
    }
    return end;
  }

  // The same as block_avx2, for every block the way without branches on the text.
  MORVANEL_AVX2_STEPS_INLINE static std::uint8_t* block_without_branches(const Decided& d,
                                                                         std::uint8_t* o,
                                                                         Behind& behind) {
    const Behind before = behind;
    behind.bytes = d.bytes;
    behind.drops = d.drops;
    const std::uint32_t line_feed = line_feed_before(before);
    behind.line_feed = line_feed;
    return store_kept(o, make_hard_behind_drops(d, o, before.drops >> 31, line_feed), d.drops);
  }

  MORVANEL_AVX2_STEPS_CODE static void run(Block& block) {
    const std::uint8_t* p = block.in + block.i;
    const std::uint8_t* const end = block.in + block.n;
    // The loads of a block reach two bytes past it.
    if (end - p < 34) return;
    check_vector_start(block);
    KERNEL_MARK_IF(patch_behind(block), avx2_patch_behind);
    std::uint8_t* o = block.out + block.o;
    const std::uint32_t line_feed = o[-1] == kLineFeed ? 1u : 0u;
    Behind behind{Ops::zero_but_last(line_feed != 0 ? kLineFeed : 0),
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
};

}  // namespace
}  // namespace morvanel::kernel_detail
