// The vector operations of the AVX2 loop with BMI2 (filter_kernel_avx2_bmi2_steps.h) under the
// loop's target list: the AVX2 loop's (Avx2Ops, filter_kernel_avx2_ops.h), whose target list is
// within this loop's, and the bits of a mask of 64 packed and spread back (pext, pdep). Their
// plain C++ forms, which the tests' form of the loop takes, are Plain32Bmi2
// (filter_kernel_plain_ops.h); the kernel's tests compare each with its intrinsic where the
// processor has BMI2.
#pragma once

#include "app/filter_kernel_avx2_ops.h"
#include "app/filter_loop_table.h"

#if defined(MORVANEL_AVX2_BMI2)

#include <immintrin.h>

#include <cstdint>

#define AVX2_BMI2_CODE __attribute__((target(MORVANEL_AVX2_BMI2_TARGET)))
#define AVX2_BMI2_INLINE __attribute__((target(MORVANEL_AVX2_BMI2_TARGET), always_inline)) inline
#define AVX2_BMI2_OP __attribute__((target(MORVANEL_AVX2_BMI2_TARGET), always_inline)) static inline

namespace morvanel::kernel_detail {

struct Avx2Bmi2Ops : Avx2Ops {
  // The bits of x at the set bits of mask, packed from bit 0 up in their order.
  AVX2_BMI2_OP std::uint64_t extract_bits(std::uint64_t x, std::uint64_t mask) {
    return _pext_u64(x, mask);
  }
  // The low bits of x, one for each set bit of mask from the lowest, spread to those bits.
  AVX2_BMI2_OP std::uint64_t deposit_bits(std::uint64_t x, std::uint64_t mask) {
    return _pdep_u64(x, mask);
  }
};

}  // namespace morvanel::kernel_detail

#endif
