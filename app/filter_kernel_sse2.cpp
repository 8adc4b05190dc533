// The SSE2 loop: its steps (filter_kernel_sse2_steps.h) over the intrinsics (Sse2Ops), on every
// x86 processor with SSE2, the build's own instruction set there.
#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_SSE2)

#include "app/filter_kernel_sse2_ops.h"
#include "app/filter_kernel_sse2_steps.h"

namespace morvanel::kernel_detail {

void vector_loop_sse2(Block& block) { sse2_steps<Sse2Ops>(block); }

}  // namespace morvanel::kernel_detail

#endif
