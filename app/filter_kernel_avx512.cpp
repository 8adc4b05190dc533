// The AVX-512 loop: its steps (filter_kernel_avx512_steps.h) over the intrinsics
// (filter_kernel_avx512_ops.h), compiled for the loop's target list.
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_AVX512)

#include "app/filter_kernel_avx512_ops.h"

#define MORVANEL_AVX512_STEPS_CODE AVX512_CODE
#include "app/filter_kernel_avx512_steps.h"

namespace morvanel::kernel_detail {

AVX512_CODE void vector_loop_avx512(Block& block) { avx512_steps<Avx512Ops>(block); }

}  // namespace morvanel::kernel_detail

#endif
