// The NEON loop: its steps (filter_kernel_neon_steps.h) over the intrinsics (NeonOps), on 64-bit
// ARM.
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_NEON)

#include "app/filter_kernel_neon_ops.h"
#include "app/filter_kernel_neon_steps.h"

namespace morvanel::kernel_detail {

void vector_loop_neon(Block& block) { neon_steps<NeonOps>(block); }

}  // namespace morvanel::kernel_detail

#endif
