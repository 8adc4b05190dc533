// The SSE2 loop: its steps (filter_kernel_sse2_steps.h) over the intrinsics (Sse2Ops), on every
// x86 processor with SSE2, the build's own instruction set there.
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_SSE2)

#include "app/filter_kernel_sse2_ops.h"

#define MORVANEL_SSE2_STEPS_CODE SSE2_CODE
#include "app/filter_kernel_sse2_steps.h"

namespace morvanel::kernel_detail {

SSE2_CODE void vector_loop_sse2(Block& block) { sse2_steps<Sse2Ops>(block); }

}  // namespace morvanel::kernel_detail

#endif
