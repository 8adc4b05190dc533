// The AVX-512 loop of the conversion kernel (app/filter_kernel.h), in a file of its own, compiled
// for the instruction sets of MORVANEL_AVX512_TARGET (app/filter_loop_targets.h) on x86-64 only.
// Only the kernel calls it, and only where the processor reports every one of those sets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/filter_kernel.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MORVANEL_AVX512 1
#endif

namespace morvanel {

#if defined(MORVANEL_AVX512)
// Converts whole steps of 64 bytes of in from i on, while one fits before n, into out from o on,
// and moves i, o and the state past them; the rest of the block is left to the plain steps.
// Needs n - i >= 64, i >= 2 (the state holds the two input bytes in front of in[i]: in place
// their places may hold output already) and two bytes written in front of out[o] (in out or in
// the back bytes before it), which a back-patch may rewrite. Every input byte of a step is loaded
// before anything is stored over it, and no store reaches past in[i] of the step being decided,
// so out may be in itself.
void vector_loop_avx512(FilterCore& core, const std::uint8_t* in, std::size_t& i, std::size_t n,
                        std::uint8_t* out, std::size_t& o);
#endif

}  // namespace morvanel
