// The vector operations of the SSE2 loop (filter_kernel_sse2_steps.h), one intrinsic each: bytes
// in a 128-bit register, the results of comparisons as bytes of all ones or all zeros. Their
// plain C++ forms, which the tests' form of the loop takes, are Plain16
// (filter_kernel_plain_ops.h); the kernel's tests compare each with its intrinsic.
#pragma once

#include "app/filter_loop_table.h"

#if defined(MORVANEL_SSE2)

#include <emmintrin.h>

#include <cstdint>

// Where the build has no SSE2 of its own (32-bit x86), the loop and its operations are compiled
// for it by a target attribute.
#if defined(MORVANEL_SSE2_TARGET)
#define SSE2_CODE __attribute__((target(MORVANEL_SSE2_TARGET)))
#define SSE2_OP __attribute__((target(MORVANEL_SSE2_TARGET), always_inline)) static inline
#else
#define SSE2_CODE
#define SSE2_OP static
#endif

namespace morvanel::kernel_detail {

struct Sse2Ops {
  using Bytes = __m128i;
  // Each byte `value`.
  SSE2_OP Bytes broadcast(int value) { return _mm_set1_epi8(static_cast<char>(value)); }
  SSE2_OP Bytes load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  SSE2_OP void store(std::uint8_t* p, Bytes x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x);
  }
  // p on a boundary of 16 bytes.
  SSE2_OP void store_aligned(std::uint8_t* p, Bytes x) {
    _mm_store_si128(reinterpret_cast<__m128i*>(p), x);
  }
  // Byte k all ones where byte k of x is byte k of y, else zero.
  SSE2_OP Bytes equal(Bytes x, Bytes y) { return _mm_cmpeq_epi8(x, y); }
  SSE2_OP Bytes bit_or(Bytes x, Bytes y) { return _mm_or_si128(x, y); }
  SSE2_OP Bytes bit_and(Bytes x, Bytes y) { return _mm_and_si128(x, y); }
  SSE2_OP Bytes bit_xor(Bytes x, Bytes y) { return _mm_xor_si128(x, y); }
  // The bits of y that are not in x.
  SSE2_OP Bytes and_not(Bytes x, Bytes y) { return _mm_andnot_si128(x, y); }
  // The top bit of each byte, byte k at bit k.
  SSE2_OP unsigned top_bits(Bytes x) { return static_cast<unsigned>(_mm_movemask_epi8(x)); }
};

}  // namespace morvanel::kernel_detail

#endif
