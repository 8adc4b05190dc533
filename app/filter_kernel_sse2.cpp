// The SSE2 loop: the filter's steps 16 input bytes at a time, on every x86 processor with SSE2.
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
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_SSE2)

#include <emmintrin.h>

namespace morvanel::kernel_detail {

void vector_loop_sse2(Block& block) {
  check_vector_start(block);
  KERNEL_MARK_IF(patch_behind(block), sse2_patch_behind);
  const __m128i cr = _mm_set1_epi8(kCarriageReturn);
  const __m128i lf = _mm_set1_epi8(kLineFeed);
  const __m128i blank = _mm_set1_epi8(kBlank);
  const __m128i soft_bit = _mm_set1_epi8(static_cast<char>(kSoftReturn ^ kCarriageReturn));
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
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
    const __m128i is_cr = _mm_cmpeq_epi8(x, cr);
    const __m128i drop = _mm_or_si128(
        _mm_and_si128(_mm_cmpeq_epi8(x, blank),
                      _mm_or_si128(_mm_cmpeq_epi8(before, blank), _mm_cmpeq_epi8(before, lf))),
        _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(x, lf)));
    const auto drops = static_cast<unsigned>(_mm_movemask_epi8(drop));
    const auto crs = static_cast<unsigned>(_mm_movemask_epi8(is_cr));
    const unsigned behind_before = dropped_before;
    dropped_before = drops >> 15;
    if ((drops | crs) == 0) {
      KERNEL_MARK(sse2_copy);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), x);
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
      const __m128i two_back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
      const __m128i after_next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
      const __m128i hard = _mm_and_si128(
          is_cr,
          _mm_or_si128(_mm_cmpeq_epi8(two_back, cr),
                       _mm_and_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(after_next, cr))));
      // 0x0D ^ 0x80 is 0x8D: every carriage return that is not hard becomes a soft return.
      x = _mm_xor_si128(x, _mm_and_si128(_mm_andnot_si128(hard, is_cr), soft_bit));
    }
    const std::size_t start = o;
    if (drops == 0) {
      KERNEL_MARK(sse2_returns);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), x);
      o += 16;
    } else {
      // Copy the pieces between the dropped bytes; each store may run past its piece, into room
      // that the next piece or a later block overwrites. The pieces come from the input where the
      // block has no carriage return to rewrite: a load from bytes just stored, as from `kept`,
      // waits until the store is done.
      KERNEL_MARK(sse2_pieces);
      const std::uint8_t* source = p;
      if (crs != 0) {
        _mm_store_si128(reinterpret_cast<__m128i*>(kept), x);
        source = kept;
      }
      unsigned from = 0;
      for (unsigned rest = drops; rest != 0; rest &= rest - 1) {
        const auto at = static_cast<unsigned>(__builtin_ctz(rest));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + from)));
        o += at - from;
        from = at + 1;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + from)));
      o += 16 - from;
    }
    if (behind_drop != 0) {
      KERNEL_MARK(sse2_patch_behind_drops);
      const auto line_feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, lf)));
      patch_behind_drops_16(drops, line_feeds, crs, out + start, behind_before);
    }
    i += 16;
  }
  block.i = i;
  block.o = o;
  block.core = FilterCore{in[i - 1], in[i - 2], last_out(block)};
  KERNEL_CHECK(output_behind_input(block));
}

}  // namespace morvanel::kernel_detail

#endif
