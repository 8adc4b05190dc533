// The AVX2 loop: its steps (filter_kernel_avx2_steps.h) over the intrinsics
// (filter_kernel_avx2_ops.h), compiled for the loop's target list.
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_AVX2)

#include "app/filter_kernel_avx2_ops.h"

#define MORVANEL_AVX2_STEPS_CODE AVX2_CODE
#define MORVANEL_AVX2_STEPS_INLINE AVX2_INLINE
#include "app/filter_kernel_avx2_steps.h"

namespace morvanel::kernel_detail {

AVX2_CODE void vector_loop_avx2(Block& block) { Avx2Steps<Avx2Ops>::run(block); }

}  // namespace morvanel::kernel_detail

#endif
