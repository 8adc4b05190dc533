#include "app/filter_kernel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/filter_kernel_avx512.h"
#include "app/filter_loop_targets.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define MORVANEL_AVX2 1
// Every function of the AVX2 loop is compiled for the loop's whole list of instruction sets.
#define AVX2_CODE __attribute__((target(MORVANEL_AVX2_TARGET)))
#define AVX2_INLINE __attribute__((target(MORVANEL_AVX2_TARGET), always_inline)) inline
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define MORVANEL_NEON 1
#endif

namespace morvanel {
namespace {

using Loop = FilterLoop;
using Core = FilterCore;

#if defined(MORVANEL_AVX2) || defined(MORVANEL_NEON)
// For each set of dropped bytes in a group of eight (bit i: byte i is dropped), the positions of
// the kept bytes in order, one per byte from the lowest, as a shuffle takes them: for a group in
// the first half of sixteen bytes, and for one in the second half (eight more); and how many
// bytes of the group are kept.
struct PackOrder {
  std::uint64_t first[256];
  std::uint64_t second[256];
  std::uint8_t kept[256];
  constexpr PackOrder() : first(), second(), kept() {
    for (unsigned drops = 0; drops < 256; ++drops) {
      std::uint64_t value = 0;
      unsigned slot = 0;
      for (unsigned b = 0; b < 8; ++b) {
        if ((drops >> b & 1u) == 0) value |= std::uint64_t{b} << (8 * slot++);
      }
      first[drops] = value;
      second[drops] = value + 0x0808080808080808u;
      kept[drops] = static_cast<std::uint8_t>(slot);
    }
  }
};
constexpr PackOrder kPackOrder;
#endif

#if defined(MORVANEL_AVX2)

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
AVX2_INLINE std::size_t packed_index(std::uint32_t drops,
                                                                       unsigned at) {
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
#endif

#if defined(MORVANEL_NEON)
// A bit for each byte of a comparison's result (0xFF or 0x00), byte i at bit i.
inline std::uint32_t lane_bits(uint8x16_t m) {
  constexpr std::uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weighted = vandq_u8(m, vld1q_u8(kWeights));
  return static_cast<std::uint32_t>(vaddv_u8(vget_low_u8(weighted))) |
         static_cast<std::uint32_t>(vaddv_u8(vget_high_u8(weighted))) << 8;
}

// Stores the 16 bytes at out without the dropped ones (a bit each in drops); returns the end.
// Each half is packed by a table lookup from the pack order and stored where the half before it
// ended; a store may run past its half, into room that the next block overwrites.
inline std::uint8_t* store_kept_neon(std::uint8_t* out, uint8x16_t bytes, std::uint32_t drops) {
  const std::uint32_t g0 = drops & 0xFFu;
  const std::uint32_t g1 = drops >> 8 & 0xFFu;
  const uint8x16_t order =
      vcombine_u8(vcreate_u8(kPackOrder.first[g0]), vcreate_u8(kPackOrder.second[g1]));
  const uint8x16_t packed = vqtbl1q_u8(bytes, order);
  vst1_u8(out, vget_low_u8(packed));
  out += kPackOrder.kept[g0];
  vst1_u8(out, vget_high_u8(packed));
  return out + kPackOrder.kept[g1];
}
#endif

// The steps of the filter over in[0, n), writing into out[0, n): each input byte gives at most one
// output byte, so out never gets ahead of in.
//
// The vector loop rests on two facts of the steps. First, whether a byte is dropped depends on the
// input alone: a blank directly behind a blank or a line feed, and a line feed not directly behind
// a carriage return. Second, for a carriage return whose previous byte was written, the last
// byte written is that previous byte, and it is a line feed only directly behind a carriage
// return; so such a carriage return is hard exactly when the byte two back is a carriage return,
// or when it is itself the X of a later back-patch, which happens exactly when a line feed and a
// carriage return follow it. A carriage return behind a dropped byte depends on what was written
// before the dropped run: the SSE2 loop hands its 16 bytes to the plain steps, the AVX2 loop looks
// for the last byte kept in front of it. The plain steps also take the first bytes of a block
// (until two bytes are out or in front of out, so that a back-patch stays inside them) and the
// last ones.
class Converter {
 public:
  // `back` bytes before out are the last ones written before it, which a back-patch may rewrite.
  // out may be in itself: each output byte goes where its input byte was or before it, and the
  // vector loops and the plain steps read every input byte before anything is written over it.
  Converter(Loop loop, Core& core, const std::uint8_t* in, std::size_t n, std::uint8_t* out,
            std::size_t back)
      : loop_(loop), core_(core), in_(in), n_(n), out_(out), back_(back) {}

  // Converts until the input ends or a carriage return makes a back-patch in front of out and
  // the back bytes (fewer than two in all).
  BlockResult run() {
    bool stopped = false;
    // The plain steps also take the bytes up to the next boundary of memory of the loop's step
    // (32 bytes; 64 for the AVX-512 loop), so that the vector loop's loads of whole steps never
    // straddle two cache lines.
    const std::uintptr_t step_end = loop_ == Loop::avx512 ? 63u : 31u;
    while (i_ < n_ && (i_ < 2 || o_ + back_ < 2 ||
                       (reinterpret_cast<std::uintptr_t>(in_ + i_) & step_end) != 0)) {
      if (!step()) {
        stopped = true;
        break;
      }
    }
#if defined(MORVANEL_AVX512)
    if (!stopped && loop_ == Loop::avx512 && i_ + 64 <= n_) {
      vector_loop_avx512(core_, in_, i_, n_, out_, o_);
    }
#endif
    if (!stopped && i_ + 32 <= n_) {
#if defined(MORVANEL_AVX2)
      if (loop_ == Loop::avx2) vector_loop_avx2();
#endif
#if defined(__SSE2__)
      if (loop_ == Loop::sse2) sse2_loop();
#endif
#if defined(MORVANEL_NEON)
      if (loop_ == Loop::neon) vector_loop_neon();
#endif
    }
    while (!stopped && i_ < n_) stopped = !step();
    return {i_, o_, stopped};
  }

 private:
  // One plain step for in[i]. False when it is a carriage return whose back-patch lies in front
  // of out and the back bytes: then it writes nothing, and the caller makes the back-patch.
  bool step() {
    Core& c = core_;
    const int b = in_[i_];
    bool done = true;
    if (b == kCarriageReturn) {
      if (c.previous == kNoByte || c.before_previous == kCarriageReturn ||
          c.last_written == kLineFeed) {
        if (c.last_written != kLineFeed) {
          out_[o_++] = kCarriageReturn;
        } else if (o_ + back_ >= 2) {
          // The previous line end becomes a hard return; it may lie in the bytes before out.
          out_[static_cast<std::ptrdiff_t>(o_) - 2] = kCarriageReturn;
          out_[o_++] = kCarriageReturn;
        } else {
          done = false;
        }
        c.last_written = kCarriageReturn;
      } else {
        out_[o_++] = kSoftReturn;
        c.last_written = kSoftReturn;
      }
    } else if (b == kLineFeed) {
      if (c.previous == kCarriageReturn) {
        out_[o_++] = kLineFeed;
        c.last_written = kLineFeed;
      }
    } else if (b == kBlank) {
      if (c.previous != kNoByte && c.previous != kBlank && c.previous != kLineFeed) {
        out_[o_++] = kBlank;
        c.last_written = kBlank;
      }
    } else {
      out_[o_++] = static_cast<std::uint8_t>(b);
      c.last_written = b;
    }
    c.before_previous = c.previous;
    c.previous = b;
    ++i_;
    return done;
  }

  // The last byte written: in out, or in the back bytes before it while nothing is in out.
  std::uint8_t last_out() const { return out_[static_cast<std::ptrdiff_t>(o_) - 1]; }

  // Whether the input byte before in[i] was dropped. The state has it and the one before it: in
  // place, their places may hold output already.
  bool previous_dropped() const { return is_dropped(core_.previous, core_.before_previous); }

  // The vector loops make a back-patch ahead, at the carriage return X that they rewrite; the
  // plain steps make it when they meet the later carriage return. For the carriage returns at i
  // and i + 1, X may have gone through the plain steps already. Needs i >= 2, o + back >= 2.
  void patch_behind() {
    const int previous = core_.previous;
    const int before_previous = core_.before_previous;
    if (in_[i_] == kCarriageReturn && previous == kLineFeed && before_previous == kCarriageReturn) {
      out_[static_cast<std::ptrdiff_t>(o_) - 2] = kCarriageReturn;
    }
    if (in_[i_ + 1] == kCarriageReturn && in_[i_] == kLineFeed && previous == kCarriageReturn) {
      out_[static_cast<std::ptrdiff_t>(o_) - 1] = kCarriageReturn;
    }
  }

#if defined(__SSE2__)
  // 16 bytes at a time while the look-ahead of two bytes stays inside in; needs i >= 2,
  // o + back >= 2, and out apart from in: its loads reach back into bytes that it has written over
  // in place.
  void sse2_loop() {
    sse2_blocks();
    core_ = Core{in_[i_ - 1], in_[i_ - 2], last_out()};
  }
  void sse2_blocks() {
    const __m128i cr = _mm_set1_epi8(kCarriageReturn);
    const __m128i lf = _mm_set1_epi8(kLineFeed);
    const __m128i blank = _mm_set1_epi8(kBlank);
    const __m128i soft_bit = _mm_set1_epi8(static_cast<char>(kSoftReturn ^ kCarriageReturn));
    alignas(16) std::uint8_t kept[32];
    bool after_plain_steps = true;
    while (i_ + 32 <= n_) {
      if (after_plain_steps) {
        patch_behind();
        after_plain_steps = false;
      }
      const std::uint8_t* p = in_ + i_;
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
      const __m128i is_cr = _mm_cmpeq_epi8(x, cr);
      const __m128i drop = _mm_or_si128(
          _mm_and_si128(_mm_cmpeq_epi8(x, blank),
                        _mm_or_si128(_mm_cmpeq_epi8(before, blank), _mm_cmpeq_epi8(before, lf))),
          _mm_andnot_si128(_mm_cmpeq_epi8(before, cr), _mm_cmpeq_epi8(x, lf)));
      const auto drops = static_cast<unsigned>(_mm_movemask_epi8(drop));
      const auto crs = static_cast<unsigned>(_mm_movemask_epi8(is_cr));
      if ((drops | crs) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + o_), x);
        o_ += 16;
        i_ += 16;
        continue;
      }
      if (crs != 0) {
        const unsigned behind_drop =
            (drops << 1) | (is_dropped(in_[i_ - 1], in_[i_ - 2]) ? 1u : 0u);
        if ((crs & behind_drop) != 0) {
          // A carriage return behind a dropped byte: the plain steps.
          core_ = Core{in_[i_ - 1], in_[i_ - 2], last_out()};
          for (int k = 0; k < 16; ++k) step();
          after_plain_steps = true;
          continue;
        }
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
      if (drops == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + o_), x);
        o_ += 16;
      } else {
        // Copy the pieces between the dropped bytes; each store may run past its piece, into room
        // that the next piece or a later block overwrites.
        _mm_store_si128(reinterpret_cast<__m128i*>(kept), x);
        unsigned start = 0;
        for (unsigned rest = drops; rest != 0; rest &= rest - 1) {
          const auto at = static_cast<unsigned>(__builtin_ctz(rest));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + o_),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + start)));
          o_ += at - start;
          start = at + 1;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out_ + o_),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(kept + start)));
        o_ += 16 - start;
      }
      i_ += 16;
    }
  }
#endif

#if defined(MORVANEL_NEON)
  // The same decisions 16 bytes at a time on 64-bit ARM, in place like the AVX2 loop: every block
  // is loaded before anything is stored over it, and the bytes around a block (the two in front,
  // the two behind) come from the registers of the blocks beside it, never again from memory.
  // The loads reach one block ahead: the block behind the one stored is loaded before the store,
  // which ends at the latest where that block begins. The first block takes the two bytes in
  // front of it from the state. A carriage return behind a dropped byte stays in the vector loop,
  // as in the AVX2 loop.
  void vector_loop_neon() {
    const std::uint8_t* p = in_ + i_;
    const std::uint8_t* const end = in_ + n_;
    // A block's look-ahead reaches into the block behind it, which must be whole.
    if (end - p < 32) return;
    patch_behind();
    const uint8x16_t cr = vdupq_n_u8(kCarriageReturn);
    const uint8x16_t lf = vdupq_n_u8(kLineFeed);
    const uint8x16_t blank = vdupq_n_u8(kBlank);
    const uint8x16_t soft_bit = vdupq_n_u8(kSoftReturn ^ kCarriageReturn);
    std::uint8_t* o = out_ + o_;
    std::uint32_t dropped_before = previous_dropped() ? 1u : 0u;
    uint8x16_t before_block = vdupq_n_u8(0);
    before_block =
        vsetq_lane_u8(static_cast<std::uint8_t>(core_.before_previous), before_block, 14);
    before_block = vsetq_lane_u8(static_cast<std::uint8_t>(core_.previous), before_block, 15);
    uint8x16_t x = vld1q_u8(p);
    while (end - p >= 32) {
      const uint8x16_t behind_block = vld1q_u8(p + 16);
      const uint8x16_t before = vextq_u8(before_block, x, 15);
      const uint8x16_t is_cr = vceqq_u8(x, cr);
      const uint8x16_t drop = vorrq_u8(
          vandq_u8(vceqq_u8(x, blank), vorrq_u8(vceqq_u8(before, blank), vceqq_u8(before, lf))),
          vbicq_u8(vceqq_u8(x, lf), vceqq_u8(before, cr)));
      if (vmaxvq_u8(vorrq_u8(is_cr, drop)) == 0) [[likely]] {
        vst1q_u8(o, x);
        o += 16;
        dropped_before = 0;
      } else {
        const uint8x16_t two_back_cr = vceqq_u8(vextq_u8(before_block, x, 14), cr);
        const uint8x16_t next_lf = vceqq_u8(vextq_u8(x, behind_block, 1), lf);
        const uint8x16_t after_next_cr = vceqq_u8(vextq_u8(x, behind_block, 2), cr);
        const uint8x16_t hard = vorrq_u8(two_back_cr, vandq_u8(next_lf, after_next_cr));
        // 0x0D ^ 0x80 is 0x8D: every carriage return that is not hard becomes a soft return.
        const uint8x16_t bytes = veorq_u8(x, vandq_u8(vbicq_u8(is_cr, hard), soft_bit));
        const std::uint32_t drops = lane_bits(drop);
        const std::uint32_t returns = lane_bits(is_cr);
        const std::uint32_t behind_drop = returns & (drops << 1 | dropped_before);
        const std::uint32_t behind_before = dropped_before;
        dropped_before = drops >> 15;
        std::uint8_t* const start = o;
        if (drops == 0) {
          vst1q_u8(o, bytes);
          o += 16;
        } else {
          o = store_kept_neon(o, bytes, drops);
        }
        if (behind_drop != 0) {
          patch_behind_drops_neon(drops, lane_bits(vceqq_u8(x, lf)), returns, start, behind_before);
        }
      }
      before_block = x;
      x = behind_block;
      p += 16;
    }
    i_ = static_cast<std::size_t>(p - in_);
    o_ = static_cast<std::size_t>(o - out_);
    core_ = Core{vgetq_lane_u8(before_block, 15), vgetq_lane_u8(before_block, 14), o[-1]};
  }

  // The carriage returns of a stored block (its output from o on) that stand behind a dropped
  // byte, as in the AVX2 loop: such a carriage return is hard when the last byte written before
  // it is a line feed, and then makes a back-patch at the byte written before that line feed. A
  // run of dropped bytes that starts right behind a kept line feed (or at the start of the block,
  // when the last byte written is a line feed) ends in front of such a carriage return: adding 1
  // at the start of the run carries through it to the byte behind it.
  static void patch_behind_drops_neon(std::uint32_t drops, std::uint32_t line_feeds,
                                      std::uint32_t returns, std::uint8_t* o,
                                      std::uint32_t dropped_before) {
    const std::uint32_t line_feed_before = o[-1] == kLineFeed ? 1u : 0u;
    const std::uint32_t behind_line_feed = ((line_feeds & ~drops) << 1) | line_feed_before;
    const std::uint32_t run_starts = drops & ~(drops << 1);
    const std::uint32_t after_runs = (drops + (run_starts & behind_line_feed)) & ~drops;
    for (std::uint32_t hard = (after_runs | (dropped_before & line_feed_before)) & returns;
         hard != 0; hard &= hard - 1) {
      const auto at = static_cast<unsigned>(__builtin_ctz(hard));
      std::uint8_t* const cr = o + at - __builtin_popcount(drops & ((1u << at) - 1));
      cr[-2] = kCarriageReturn;
      cr[0] = kCarriageReturn;
    }
  }
#endif

#if defined(MORVANEL_AVX2)
  // The same as the SSE2 loop, 32 bytes at a time, on processors that have AVX2, and in place as
  // well: each block is decided before the one in front of it is stored, since that store may
  // reach the two bytes in front of it, and the first block takes those two from the state. A
  // carriage return behind a dropped byte stays in the vector loop: the last byte written before
  // it is the last byte kept in front of it, in this block or, when there is none, the last one in
  // out. The loop works on local copies of the positions, which stores through out cannot touch.
  AVX2_CODE void vector_loop_avx2() {
    const std::uint8_t* p = in_ + i_;
    const std::uint8_t* const end = in_ + n_;
    // The loads of a block reach two bytes past it.
    if (end - p < 34) return;
    patch_behind();
    std::uint8_t* o = out_ + o_;
    const std::uint32_t line_feed = o[-1] == kLineFeed ? 1u : 0u;
    Behind behind{_mm256_insert_epi8(_mm256_setzero_si256(), line_feed != 0 ? kLineFeed : 0, 31),
                  previous_dropped() ? ~0u : 0u, line_feed};
    std::uint8_t first[36];
    first[0] = static_cast<std::uint8_t>(core_.before_previous);
    first[1] = static_cast<std::uint8_t>(core_.previous);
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
    i_ = static_cast<std::size_t>(p + 32 - in_);
    o_ = static_cast<std::size_t>(o - out_);
    core_ = Core{previous, before_previous, o[-1]};
  }

  // What a block that does not take store_kept_one adds to `busy`, and the value from which
  // pairs of blocks go without branches: a third of the blocks.
  static constexpr std::uint32_t kOther = 16;
  static constexpr std::uint32_t kBusy = 512 / 3;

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
  AVX2_INLINE static std::uint32_t line_feed_before(
      const Behind& before) {
    const std::uint32_t kept = ~before.drops;
    const std::uint32_t kept_line_feeds = line_feeds_of(before.bytes) & kept;
    return kept == 0 ? before.line_feed : kept_line_feeds > (kept ^ kept_line_feeds);
  }

  // Stores a decided block into out at o and returns the new end of out; sets `behind` for the
  // block after it, and adds kOther to `busy` unless it takes store_kept_one.
  AVX2_INLINE static std::uint8_t* block_avx2(
      const Decided& d, std::uint8_t* o, Behind& behind, std::uint32_t& busy) {
    const Behind before = behind;
    behind.bytes = d.bytes;
    behind.drops = d.drops;
    const std::uint32_t behind_drop = d.returns & (d.drops << 1 | before.drops >> 31);
    // Most blocks drop one byte or none, and have no carriage return behind a dropped byte. The
    // two tests stay two branches, the count of dropped bytes first: folded into one branch on
    // the bits of both, prose ran about 5 % slower here (Zen 3), though the blocks that leave
    // are the same.
    if ((_mm_popcnt_u32(d.drops) <= 1) & (behind_drop == 0)) [[likely]] {
      return store_kept_one(o, d);
    }
    busy += kOther;
    // Only such a block may drop every byte.
    if (d.drops == ~0u) [[unlikely]] behind.line_feed = line_feed_before(before);
    std::uint8_t* const end = store_kept(o, d);
    if ((behind_drop & (behind_drop - 1)) != 0) {
      patch_behind_drops(d, o, before.drops >> 31);
    } else if (behind_drop != 0) {
      patch_behind_drop(d, o, _tzcnt_u32(behind_drop));
    }
    return end;
  }

  // The same as block_avx2, for every block the way without branches on the text.
  AVX2_INLINE static std::uint8_t*
  block_without_branches(const Decided& d, std::uint8_t* o, Behind& behind) {
    const Behind before = behind;
    behind.bytes = d.bytes;
    behind.drops = d.drops;
    const std::uint32_t line_feed = line_feed_before(before);
    behind.line_feed = line_feed;
    return store_kept(o, {make_hard_behind_drops(d, o, before.drops >> 31, line_feed), d.drops,
                          d.returns});
  }

  // The one carriage return, at `at`, of a stored block that stands behind a dropped byte: the
  // last byte kept in front of it is the last byte written before it.
  AVX2_INLINE static void patch_behind_drop(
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
  static std::uint8_t* either(std::uint32_t which, std::uint8_t* a, std::uint8_t* b) {
    std::uint8_t* chosen = a;
    asm("test %[which], %[which]\n\tcmovz %[b], %[chosen]"
        : [chosen] "+r"(chosen)
        : [which] "r"(which), [b] "r"(b)
        : "cc");
    return chosen;
  }

  // The carriage returns of a stored block that stand behind a dropped byte. Such a carriage
  // return is hard when the last byte written before it is a line feed, and then makes a
  // back-patch at the byte written before that line feed; otherwise the block has it right
  // already. Line feeds are never dropped behind a carriage return nor rewritten, so the bytes
  // of the block answer this without branches: a run of dropped bytes that starts right behind a
  // kept line feed (or at the start of the block, when the last byte written is a line feed) ends
  // in front of the carriage return. Adding 1 at the start of such a run carries through it to the
  // byte behind it.
  AVX2_INLINE static void patch_behind_drops(
      const Decided& d, std::uint8_t* o, std::uint32_t dropped_before) {
    const std::uint64_t drops = d.drops;
    const std::uint64_t line_feeds = line_feeds_of(d.bytes);
    const std::uint64_t line_feed_before = o[-1] == kLineFeed ? 1u : 0u;
    const std::uint64_t behind_line_feed = ((line_feeds & ~drops) << 1) | line_feed_before;
    const std::uint64_t run_starts = drops & ~(drops << 1);
    const std::uint64_t after_runs = (drops + (run_starts & behind_line_feed)) & ~drops;
    std::uint32_t hard = static_cast<std::uint32_t>(
        (after_runs | (dropped_before & line_feed_before)) & d.returns);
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
  // stand behind a dropped byte made right, and the back-patches that they make. Such a carriage
  // return is hard when the last byte written before it is a line feed, and then makes a
  // back-patch at the byte written before that line feed; otherwise the block has it right
  // already. Line feeds are never dropped behind a carriage return nor rewritten, so the bytes of
  // the block answer this without branches:
  //   - A run of dropped bytes that starts right behind a kept line feed (or at the start of the
  //     block, when the last byte written is a line feed) ends in front of such a carriage return:
  //     adding 1 at the start of the run carries through it to the byte behind it.
  //   - The byte written before that line feed is the carriage return in front of it in the
  //     input, two places in front of the run (a carriage return is never dropped). Filling each
  //     hard carriage return down through the run in front of it finds the run's start; no two
  //     such runs touch, as the byte behind a carriage return is never dropped. A run that starts
  //     at byte 0 or 1 of the block patches a byte already written, at o - 2 or o - 1.
  // Every byte to rewrite holds a carriage return or a soft return (0x8D): clearing its high bit
  // makes it a hard one.
  AVX2_INLINE static __m256i make_hard_behind_drops(
      const Decided& d, std::uint8_t* o, std::uint64_t dropped_before,
      std::uint64_t line_feed_before) {
    const std::uint64_t drops = d.drops;
    const std::uint64_t line_feeds = line_feeds_of(d.bytes);
    const std::uint64_t behind_line_feed = ((line_feeds & ~drops) << 1) | line_feed_before;
    const std::uint64_t run_starts = drops & ~(drops << 1);
    const std::uint64_t after_runs = (drops + (run_starts & behind_line_feed)) & ~drops;
    const auto hard = static_cast<std::uint32_t>(
        (after_runs | (dropped_before & line_feed_before)) & d.returns);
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
      through &= through >> 4;
      runs |= (runs >> 8) & through;
      through &= through >> 8;
      runs |= (runs >> 16) & through;
    }
    const std::uint32_t starts = runs & ~(runs << 1);
    // At most one of the two bytes before o: a run that starts at byte 1 has a kept byte at 0.
    std::uint8_t sink[1];
    *either(starts & 3u, o - 2 + (starts >> 1 & 1u), sink) = kCarriageReturn;
    // The bit of each byte to rewrite, spread to its byte of the block.
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(hard | starts >> 2)),
        _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
    const __m256i rewrite = _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
    return _mm256_andnot_si256(_mm256_and_si256(rewrite, _mm256_set1_epi8(-128)), d.bytes);
  }
#endif

  Loop loop_;
  Core& core_;
  const std::uint8_t* in_;
  std::size_t n_;
  std::uint8_t* out_;
  std::size_t back_;
  std::size_t i_ = 0;
  std::size_t o_ = 0;
};

}  // namespace

bool is_built(FilterLoop loop) {
  switch (loop) {
    case FilterLoop::avx512:
#if defined(MORVANEL_AVX512)
      return true;
#else
      return false;
#endif
    case FilterLoop::avx2:
#if defined(MORVANEL_AVX2)
      return true;
#else
      return false;
#endif
    case FilterLoop::sse2:
#if defined(__SSE2__)
      return true;
#else
      return false;
#endif
    case FilterLoop::neon:
#if defined(MORVANEL_NEON)
      return true;
#else
      return false;
#endif
    case FilterLoop::plain:
      return true;
  }
  return false;
}

InstructionSets instruction_sets_of(FilterLoop loop) {
  switch (loop) {
    case FilterLoop::avx512: {
      constexpr InstructionSets kAvx512 = instruction_sets_named(MORVANEL_AVX512_TARGET);
      return kAvx512;
    }
    case FilterLoop::avx2: {
      constexpr InstructionSets kAvx2 = instruction_sets_named(MORVANEL_AVX2_TARGET);
      return kAvx2;
    }
    case FilterLoop::sse2:  // the build's own (x86-64 always has it)
    case FilterLoop::neon:  // part of every 64-bit ARM processor
    case FilterLoop::plain:
      return {};
  }
  return {};
}

InstructionSets processor_instruction_sets() {
#if defined(MORVANEL_AVX2)
  static const InstructionSets sets = [] {
    // The bits, by CPUID leaf: 1, ECX: POPCNT 23, OSXSAVE 27, AVX 28; 7, EBX: BMI1 3, AVX2 5,
    // BMI2 8, AVX-512 F 16, BW 30, VL 31, and ECX: AVX-512 VBMI2 6; 0x80000001, ECX: LZCNT
    // (ABM) 5.
    InstructionSets found;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return found;
    if ((c & 1u << 23) != 0) found = found.with(InstructionSet::popcnt);
    // The system saves the vector registers on a task switch only when it has switched on their
    // state in XCR0, which XGETBV reads where OSXSAVE says it may: bits 1 and 2 for the 256-bit
    // registers, and 5 to 7 besides for the mask registers and the 512-bit ones.
    unsigned saved = 0;
    if ((c & 1u << 27) != 0 && (c & 1u << 28) != 0) {
      unsigned high = 0;
      asm("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
    }
    const bool ymm_saved = (saved & 0x06u) == 0x06u;
    const bool zmm_saved = (saved & 0xE6u) == 0xE6u;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
      if ((b & 1u << 3) != 0) found = found.with(InstructionSet::bmi1);
      if ((b & 1u << 8) != 0) found = found.with(InstructionSet::bmi2);
      if (ymm_saved && (b & 1u << 5) != 0) found = found.with(InstructionSet::avx2);
      if (zmm_saved) {
        if ((b & 1u << 16) != 0) found = found.with(InstructionSet::avx512f);
        if ((b & 1u << 30) != 0) found = found.with(InstructionSet::avx512bw);
        if ((b & 1u << 31) != 0) found = found.with(InstructionSet::avx512vl);
        if ((c & 1u << 6) != 0) found = found.with(InstructionSet::avx512vbmi2);
      }
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & 1u << 5) != 0) {
      found = found.with(InstructionSet::lzcnt);
    }
    return found;
  }();
  return sets;
#else
  return {};
#endif
}

FilterLoop choose_filter_loop(InstructionSets processor) {
  for (const FilterLoop loop : kFilterLoops) {
    if (is_built(loop) && processor.has_all(instruction_sets_of(loop))) return loop;
  }
  return FilterLoop::plain;
}

FilterLoop best_filter_loop() {
#if defined(MORVANEL_FILTER_LOOP)
  // A build for measuring takes its loop where it can.
  if (has_filter_loop(FilterLoop::MORVANEL_FILTER_LOOP)) return FilterLoop::MORVANEL_FILTER_LOOP;
#endif
  static const FilterLoop best = choose_filter_loop(processor_instruction_sets());
  return best;
}

bool has_filter_loop(FilterLoop loop) {
  return is_built(loop) && processor_instruction_sets().has_all(instruction_sets_of(loop));
}

const char* filter_loop_name(FilterLoop loop) {
  switch (loop) {
    case FilterLoop::avx512:
      return "avx512";
    case FilterLoop::avx2:
      return "avx2";
    case FilterLoop::sse2:
      return "sse2";
    case FilterLoop::neon:
      return "neon";
    case FilterLoop::plain:
      return "plain";
  }
  return "?";
}

bool converts_in_place(FilterLoop loop) { return loop != FilterLoop::sse2; }

BlockResult convert_block(FilterLoop loop, FilterCore& core, const std::uint8_t* in,
                          std::size_t n, std::uint8_t* out, std::size_t back) {
  return Converter(loop, core, in, n, out, back).run();
}

}  // namespace morvanel
