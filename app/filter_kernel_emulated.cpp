// The tests' loops: each vector loop's steps over the plain C++ forms of its vector operations
// (filter_kernel_plain_ops.h), with no target attribute, so that they run on any processor. They
// make the same decisions as the loops themselves and take the same paths; the kernel's tests hold
// them to the model with the same inputs and splits, so a fault in a loop's decisions shows on a
// machine whose processor cannot run the loop. They are built into the kernel with its checks
// alone (the tests' kernel), and the choice never takes them: their rows lie behind the plain
// steps'.
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_KERNEL_CHECKS)

#include "app/filter_kernel_plain_ops.h"

#define MORVANEL_AVX512_STEPS_CODE
#include "app/filter_kernel_avx512_steps.h"
#define MORVANEL_AVX2_STEPS_CODE
#define MORVANEL_AVX2_STEPS_INLINE inline
#include "app/filter_kernel_avx2_steps.h"
#define MORVANEL_AVX2_BMI2_STEPS_CODE
#define MORVANEL_AVX2_BMI2_STEPS_INLINE inline
#include "app/filter_kernel_avx2_bmi2_steps.h"
#include "app/filter_kernel_neon_steps.h"
#define MORVANEL_SSE2_STEPS_CODE
#include "app/filter_kernel_sse2_steps.h"

namespace morvanel::kernel_detail {

void vector_loop_avx512_emulated(Block& block) { avx512_steps<Plain64>(block); }
void vector_loop_avx2_emulated(Block& block) { Avx2Steps<Plain32>::run(block); }
void vector_loop_sse2_emulated(Block& block) { sse2_steps<Plain16>(block); }
void vector_loop_neon_emulated(Block& block) { neon_steps<Plain16>(block); }
// The stretches that the loop hands to today's AVX2 loop go by that loop's tests' form too.
void vector_loop_avx2_bmi2_emulated(Block& block) {
  Avx2Bmi2Steps<Plain32Bmi2, vector_loop_avx2_emulated>::run(block);
}

}  // namespace morvanel::kernel_detail

#endif
