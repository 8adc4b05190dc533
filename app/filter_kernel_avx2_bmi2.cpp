// The AVX2 loop with BMI2: its steps (filter_kernel_avx2_bmi2_steps.h, which tells how they
// decide 64 bytes at a time without a branch on the text) over the intrinsics
// (filter_kernel_avx2_bmi2_ops.h), compiled for the loop's target list, with today's AVX2 loop for
// the stretches where few bytes are dropped.
//
// pdep and pext are microcoded on AMD processors before family 19h; the choice takes this loop
// only where they are fast (the fast_bmi2 set, app/filter_kernel.cpp).
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_AVX2_BMI2)

#include "app/filter_kernel_avx2_bmi2_ops.h"

// The AVX2 loop's steps, for the store of the kept bytes that both loops make.
#define MORVANEL_AVX2_STEPS_CODE AVX2_BMI2_CODE
#define MORVANEL_AVX2_STEPS_INLINE AVX2_BMI2_INLINE
#define MORVANEL_AVX2_BMI2_STEPS_CODE AVX2_BMI2_CODE
#define MORVANEL_AVX2_BMI2_STEPS_INLINE AVX2_BMI2_INLINE
#include "app/filter_kernel_avx2_bmi2_steps.h"

namespace morvanel::kernel_detail {

AVX2_BMI2_CODE void vector_loop_avx2_bmi2(Block& block) {
  Avx2Bmi2Steps<Avx2Bmi2Ops, vector_loop_avx2>::run(block);
}

}  // namespace morvanel::kernel_detail

#endif
