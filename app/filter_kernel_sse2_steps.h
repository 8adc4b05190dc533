// The SSE2 loop's steps: the filter's steps 16 input bytes at a time, written over the few vector
// operations they take (Ops): Sse2Ops, the intrinsics, in the loop itself (filter_kernel_sse2.cpp,
// on every x86 processor with SSE2), and Plain16, their plain C++ forms, in the tests' form of it
// (filter_kernel_emulated.cpp), which runs on any processor. Each file that instantiates the steps
// includes this once, with MORVANEL_SSE2_STEPS_CODE defined as the attribute of the steps'
// function (the loop's target attribute where the build has no SSE2, or nothing).
//
// It rests on two facts of the rule. First, whether a byte is dropped depends on the input alone:
// a blank directly behind a blank or a line feed, and a line feed not directly behind a carriage
// return. Second, for a carriage return whose previous byte was written, the last byte written is
// that previous byte, and it is a line feed only directly behind a carriage return; so such a
// carriage return is hard exactly when the byte two back is a carriage return, or when it is
// itself the carriage return of a later back-patch, which happens exactly when a line feed and a
// carriage return follow it. A carriage return behind a dropped byte depends also on what was
// written before the dropped run: it is decided from the block's bits (hard_behind_drops), as in
// the AVX2 and NEON loops.
//
// Its loads reach back into the bytes in front of a block and two bytes past it, so its output
// must lie apart from its input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/filter_kernel_loops.h"

#if !defined(MORVANEL_SSE2_STEPS_CODE)
#error "define MORVANEL_SSE2_STEPS_CODE, the attribute of the steps, before this header"
#endif

namespace morvanel::kernel_detail {
namespace {

template <class Ops>
MORVANEL_SSE2_STEPS_CODE void sse2_steps(Block& block) {
  check_vector_start(block);
  KERNEL_MARK_IF(patch_behind(block), sse2_patch_behind);
  const typename Ops::Bytes cr = Ops::broadcast(kCarriageReturn);
  const typename Ops::Bytes lf = Ops::broadcast(kLineFeed);
  const typename Ops::Bytes blank = Ops::broadcast(kBlank);
  const typename Ops::Bytes soft_bit = Ops::broadcast(kSoftReturn ^ kCarriageReturn);
  const std::uint8_t* const in = block.in;
  std::uint8_t* const out = block.out;
  const std::size_t n = block.n;
  alignas(16) std::uint8_t kept[32];
  // i and o stay in locals: the output's stores are bytes, which may alias the block's fields.
  std::size_t i = block.i;
  std::size_t o = block.o;
  unsigned dropped_before = previous_dropped(block) ? 1u : 0u;
  while (i + 32 <= n) {
    const std::uint8_t* p = in + i;
    typename Ops::Bytes x = Ops::load(p);
    const typename Ops::Bytes before = Ops::load(p - 1);
    const typename Ops::Bytes is_cr = Ops::equal(x, cr);
    const typename Ops::Bytes drop =
        Ops::bit_or(Ops::bit_and(Ops::equal(x, blank),
                                 Ops::bit_or(Ops::equal(before, blank), Ops::equal(before, lf))),
                    Ops::and_not(Ops::equal(before, cr), Ops::equal(x, lf)));
    const unsigned drops = Ops::top_bits(drop);
    const unsigned crs = Ops::top_bits(is_cr);
    const unsigned behind_before = dropped_before;
    dropped_before = drops >> 15;
    if ((drops | crs) == 0) {
      KERNEL_MARK(sse2_copy);
      Ops::store(out + o, x);
      o += 16;
      i += 16;
      continue;
    }
    unsigned behind_drop = 0;
    if (crs != 0) {
      // A carriage return behind a dropped byte is made hard here only by what follows it; the
      // ones that the bytes written before the dropped run make hard are made right once the
      // block is stored.
      behind_drop = crs & ((drops << 1) | behind_before);
      const typename Ops::Bytes two_back = Ops::load(p - 2);
      const typename Ops::Bytes next = Ops::load(p + 1);
      const typename Ops::Bytes after_next = Ops::load(p + 2);
      const typename Ops::Bytes hard = Ops::bit_and(
          is_cr, Ops::bit_or(Ops::equal(two_back, cr),
                             Ops::bit_and(Ops::equal(next, lf), Ops::equal(after_next, cr))));
      // 0x0D ^ 0x80 is 0x8D: every carriage return that is not hard becomes a soft return.
      x = Ops::bit_xor(x, Ops::bit_and(Ops::and_not(hard, is_cr), soft_bit));
    }
    const std::size_t start = o;
    if (drops == 0) {
      KERNEL_MARK(sse2_returns);
      Ops::store(out + o, x);
      o += 16;
    } else {
      // Copy the pieces between the dropped bytes; each store may run past its piece, into room
      // that the next piece or a later block overwrites. The pieces come from the input where the
      // block has no carriage return to rewrite: a load from bytes just stored, as from `kept`,
      // waits until the store is done.
      KERNEL_MARK(sse2_pieces);
      const std::uint8_t* source = p;
      if (crs != 0) {
        Ops::store_aligned(kept, x);
        source = kept;
      }
      unsigned from = 0;
      for (unsigned rest = drops; rest != 0; rest &= rest - 1) {
        const auto at = static_cast<unsigned>(__builtin_ctz(rest));
        Ops::store(out + o, Ops::load(source + from));
        o += at - from;
        from = at + 1;
      }
      Ops::store(out + o, Ops::load(source + from));
      o += 16 - from;
    }
    if (behind_drop != 0) {
      KERNEL_MARK(sse2_patch_behind_drops);
      const unsigned line_feeds = Ops::top_bits(Ops::equal(x, lf));
      patch_behind_drops_16(drops, line_feeds, crs, out + start, behind_before);
    }
    i += 16;
  }
  block.i = i;
  block.o = o;
  block.core = FilterCore{in[i - 1], in[i - 2], last_out(block)};
  KERNEL_CHECK(output_behind_input(block));
}

}  // namespace
}  // namespace morvanel::kernel_detail
