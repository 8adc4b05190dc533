// The vector operations of the AVX-512 loop (filter_kernel_avx512_steps.h), one intrinsic each,
// under the loop's target list: bytes in a 512-bit register, masks of 64 bits (bit k: byte k).
// Their plain C++ forms, which the tests' form of the loop takes, are Plain64
// (filter_kernel_plain_ops.h); the kernel's tests compare each with its intrinsic on random
// inputs where the processor has the loop's instruction sets.
#pragma once

#include "app/filter_loop_table.h"

#if defined(MORVANEL_AVX512)

#include <immintrin.h>

#include <cstdint>

#define AVX512_CODE __attribute__((target(MORVANEL_AVX512_TARGET)))
#define AVX512_OP __attribute__((target(MORVANEL_AVX512_TARGET), always_inline)) static inline

namespace morvanel::kernel_detail {

struct Avx512Ops {
  using Bytes = __m512i;
  // Each byte `value`.
  AVX512_OP Bytes broadcast(int value) { return _mm512_set1_epi8(static_cast<char>(value)); }
  AVX512_OP Bytes zero() { return _mm512_setzero_si512(); }
  AVX512_OP Bytes load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  AVX512_OP void store(std::uint8_t* p, Bytes x) { _mm512_storeu_si512(p, x); }
  // Byte k of x to p[k] for each bit k of mask; no other byte is touched, nor read.
  AVX512_OP void store_masked(std::uint8_t* p, std::uint64_t mask, Bytes x) {
    _mm512_mask_storeu_epi8(p, mask, x);
  }
  // Bit k: byte k of x is byte k of y.
  AVX512_OP std::uint64_t equal(Bytes x, Bytes y) { return _mm512_cmpeq_epi8_mask(x, y); }
  // Byte k of y for each bit k of mask, byte k of x for the others.
  AVX512_OP Bytes blend(Bytes x, std::uint64_t mask, Bytes y) {
    return _mm512_mask_mov_epi8(x, mask, y);
  }
  // The bytes of x whose bits are set in mask, in order from byte 0, then zeros.
  AVX512_OP Bytes compress(std::uint64_t mask, Bytes x) {
    return _mm512_maskz_compress_epi8(mask, x);
  }
  // Bytes 0 to 3 of x, byte 0 the lowest.
  AVX512_OP std::uint32_t low_word(Bytes x) {
    return static_cast<std::uint32_t>(_mm512_cvtsi512_si32(x));
  }
  AVX512_OP std::uint64_t count(std::uint64_t mask) {
    return static_cast<std::uint64_t>(_mm_popcnt_u64(mask));
  }
  // The bits of x whose bits are set in mask, packed from bit 0 (pext).
  AVX512_OP std::uint64_t extract_bits(std::uint64_t x, std::uint64_t mask) {
    return _pext_u64(x, mask);
  }
};

}  // namespace morvanel::kernel_detail

#endif
