// The vector operations of the AVX2 loop (filter_kernel_avx2_steps.h), an intrinsic or a few
// each, under the loop's target list: bytes in a 256-bit register, the results of comparisons as
// bytes of all ones or all zeros, masks of 32 bits. Their plain C++ forms, which the tests' form
// of the loop takes, are Plain32 (filter_kernel_plain_ops.h); the kernel's tests compare each
// with its intrinsics where the processor has the loop's instruction sets.
#pragma once

#include "app/filter_loop_table.h"

#if defined(MORVANEL_AVX2)

#include <immintrin.h>

#include <cstdint>

// Every function of the loop is compiled for the loop's whole list of instruction sets.
#define AVX2_CODE __attribute__((target(MORVANEL_AVX2_TARGET)))
#define AVX2_INLINE __attribute__((target(MORVANEL_AVX2_TARGET), always_inline)) inline
#define AVX2_OP __attribute__((target(MORVANEL_AVX2_TARGET), always_inline)) static inline

namespace morvanel::kernel_detail {

struct Avx2Ops {
  using Bytes = __m256i;
  // Each byte `value`.
  AVX2_OP Bytes broadcast(int value) { return _mm256_set1_epi8(static_cast<char>(value)); }
  // Zero but for byte 31, `value`.
  AVX2_OP Bytes zero_but_last(int value) {
    return _mm256_insert_epi8(_mm256_setzero_si256(), static_cast<char>(value), 31);
  }
  AVX2_OP Bytes load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  // p on a boundary of 32 bytes.
  AVX2_OP Bytes load_aligned(const std::uint8_t* p) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
  }
  // Bytes 8k to 8k + 7 from the eight bytes at quarter k, each from its lowest byte up.
  AVX2_OP Bytes load_quarters(const std::uint64_t* q0, const std::uint64_t* q1,
                              const std::uint64_t* q2, const std::uint64_t* q3) {
    const __m128i low = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q0))),
                     reinterpret_cast<const double*>(q1)));
    const __m128i high = _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q2))),
                     reinterpret_cast<const double*>(q3)));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
  }
  AVX2_OP void store(std::uint8_t* p, Bytes x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x);
  }
  // Bytes 8k to 8k + 7 of x to p[0, 8).
  template <int k>
  AVX2_OP void store_quarter(std::uint8_t* p, Bytes x) {
    const __m128i half = k < 2 ? _mm256_castsi256_si128(x) : _mm256_extracti128_si256(x, 1);
    if constexpr (k % 2 == 0) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), half);
    } else {
      _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(half));
    }
  }
  // Byte k of x, from 0 to 255.
  template <int k>
  AVX2_OP int byte(Bytes x) {
    return _mm256_extract_epi8(x, k) & 0xFF;
  }
  // Byte k all ones where byte k of x is byte k of y, else zero.
  AVX2_OP Bytes equal(Bytes x, Bytes y) { return _mm256_cmpeq_epi8(x, y); }
  AVX2_OP Bytes bit_or(Bytes x, Bytes y) { return _mm256_or_si256(x, y); }
  AVX2_OP Bytes bit_and(Bytes x, Bytes y) { return _mm256_and_si256(x, y); }
  // The bits of y that are not in x.
  AVX2_OP Bytes and_not(Bytes x, Bytes y) { return _mm256_andnot_si256(x, y); }
  // Byte k of y where the top bit of byte k of mask is set, else byte k of x.
  AVX2_OP Bytes blend(Bytes x, Bytes y, Bytes mask) { return _mm256_blendv_epi8(x, y, mask); }
  // Within each half of 16 bytes, byte k: zero where the top bit of byte k of order is set, else
  // the byte of the same half of x that the low four bits of byte k of order name.
  AVX2_OP Bytes shuffle(Bytes x, Bytes order) { return _mm256_shuffle_epi8(x, order); }
  // Byte k: byte k + 1 of x, and zero for byte 31. The high half moved down into the low one,
  // then both shifted.
  AVX2_OP Bytes next_bytes(Bytes x) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, x, 0x81), x, 1);
  }
  // Byte k all ones where bit k of bits is set, else zero.
  AVX2_OP Bytes bit_bytes(std::uint32_t bits) {
    const __m256i spread = _mm256_shuffle_epi8(
        _mm256_set1_epi32(static_cast<int>(bits)),
        _mm256_setr_epi64x(0, 0x0101010101010101, 0x0202020202020202, 0x0303030303030303));
    const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201u));
    return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
  }
  // The top bit of each byte, byte k at bit k.
  AVX2_OP std::uint32_t top_bits(Bytes x) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
  }
  // x as it is, out of the compiler's sight: what it was computed from is not folded into what
  // it is used for.
  AVX2_OP void hide(Bytes& x) { asm("" : "+x"(x)); }
  AVX2_OP int count(std::uint32_t bits) { return _mm_popcnt_u32(bits); }
  AVX2_OP unsigned count64(std::uint64_t bits) {
    return static_cast<unsigned>(_mm_popcnt_u64(bits));
  }
  // 32 for none.
  AVX2_OP unsigned trailing_zeros(std::uint32_t bits) { return _tzcnt_u32(bits); }
  AVX2_OP unsigned leading_zeros(std::uint32_t bits) { return _lzcnt_u32(bits); }
  AVX2_OP std::uint32_t clear_lowest(std::uint32_t bits) { return _blsr_u32(bits); }
  // a when `which` is not 0, else b, chosen without a branch: the compiler, which sees that
  // stores through b are never read, would otherwise skip them by a branch on `which`. A
  // conditional move on the test of `which` itself: the same choice by arithmetic on a flag
  // costs several more instructions, in a part of the loop that runs short of them.
  AVX2_OP std::uint8_t* either(std::uint32_t which, std::uint8_t* a, std::uint8_t* b) {
    std::uint8_t* chosen = a;
    asm("test %[which], %[which]\n\tcmovz %[b], %[chosen]"
        : [chosen] "+r"(chosen)
        : [which] "r"(which), [b] "r"(b)
        : "cc");
    return chosen;
  }
};

}  // namespace morvanel::kernel_detail

#endif
