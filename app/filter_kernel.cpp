// The conversion kernel: which loop this processor takes, and the one entry that hands a block to
// it. The plain steps take the first bytes of a block (until two bytes are out or in front of out,
// so that a back-patch stays inside them, and up to the next boundary of the loop's step in
// memory) and the last ones; the vector loop, each in its own file, takes the rest.
#include "app/filter_kernel.h"

#include <cstddef>
#include <cstdint>

#include "app/filter_kernel_loops.h"
#include "app/filter_loop_targets.h"

#if defined(MORVANEL_AVX2)
#include <cpuid.h>
#endif

namespace morvanel {

namespace kernel_detail {

std::uint64_t path_counts[kPathCount] = {};

namespace {

// The vector loop of `loop` over the block from i on, where the block is long enough for one of
// its steps; a loop not built here leaves the block to the plain steps.
void run_vector_loop(FilterLoop loop, Block& block) {
  [[maybe_unused]] const std::size_t left = block.n - block.i;
  switch (loop) {
    case FilterLoop::avx512:
#if defined(MORVANEL_AVX512)
      if (left >= 64) vector_loop_avx512(block);
#endif
      return;
    case FilterLoop::avx2:
#if defined(MORVANEL_AVX2)
      if (left >= 32) vector_loop_avx2(block);
#endif
      return;
    case FilterLoop::sse2:
#if defined(MORVANEL_SSE2)
      if (left >= 32) vector_loop_sse2(block);
#endif
      return;
    case FilterLoop::neon:
#if defined(MORVANEL_NEON)
      if (left >= 32) vector_loop_neon(block);
#endif
      return;
    case FilterLoop::plain:
      return;
  }
}

}  // namespace
}  // namespace kernel_detail

using kernel_detail::Block;
using kernel_detail::plain_steps;

bool is_built(FilterLoop loop) {
  switch (loop) {
    case FilterLoop::avx512:
#if defined(MORVANEL_AVX512)
      return true;
#else
      return false;
#endif
    case FilterLoop::avx2:
#if defined(MORVANEL_AVX2)
      return true;
#else
      return false;
#endif
    case FilterLoop::sse2:
#if defined(MORVANEL_SSE2)
      return true;
#else
      return false;
#endif
    case FilterLoop::neon:
#if defined(MORVANEL_NEON)
      return true;
#else
      return false;
#endif
    case FilterLoop::plain:
      return true;
  }
  return false;
}

InstructionSets instruction_sets_of(FilterLoop loop) {
  switch (loop) {
    case FilterLoop::avx512: {
      constexpr InstructionSets kAvx512 = instruction_sets_named(MORVANEL_AVX512_TARGET);
      return kAvx512;
    }
    case FilterLoop::avx2: {
      constexpr InstructionSets kAvx2 = instruction_sets_named(MORVANEL_AVX2_TARGET);
      return kAvx2;
    }
    case FilterLoop::sse2:  // the build's own (x86-64 always has it)
    case FilterLoop::neon:  // part of every 64-bit ARM processor
    case FilterLoop::plain:
      return {};
  }
  return {};
}

InstructionSets processor_instruction_sets() {
#if defined(MORVANEL_AVX2)
  static const InstructionSets sets = [] {
    // The bits, by CPUID leaf: 1, ECX: POPCNT 23, OSXSAVE 27, AVX 28; 7, EBX: BMI1 3, AVX2 5,
    // BMI2 8, AVX-512 F 16, BW 30, VL 31, and ECX: AVX-512 VBMI2 6; 0x80000001, ECX: LZCNT
    // (ABM) 5.
    InstructionSets found;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return found;
    if ((c & 1u << 23) != 0) found = found.with(InstructionSet::popcnt);
    // The system saves the vector registers on a task switch only when it has switched on their
    // state in XCR0, which XGETBV reads where OSXSAVE says it may: bits 1 and 2 for the 256-bit
    // registers, and 5 to 7 besides for the mask registers and the 512-bit ones.
    unsigned saved = 0;
    if ((c & 1u << 27) != 0 && (c & 1u << 28) != 0) {
      unsigned high = 0;
      asm("xgetbv" : "=a"(saved), "=d"(high) : "c"(0));
    }
    const bool ymm_saved = (saved & 0x06u) == 0x06u;
    const bool zmm_saved = (saved & 0xE6u) == 0xE6u;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
      if ((b & 1u << 3) != 0) found = found.with(InstructionSet::bmi1);
      if ((b & 1u << 8) != 0) found = found.with(InstructionSet::bmi2);
      if (ymm_saved && (b & 1u << 5) != 0) found = found.with(InstructionSet::avx2);
      if (zmm_saved) {
        if ((b & 1u << 16) != 0) found = found.with(InstructionSet::avx512f);
        if ((b & 1u << 30) != 0) found = found.with(InstructionSet::avx512bw);
        if ((b & 1u << 31) != 0) found = found.with(InstructionSet::avx512vl);
        if ((c & 1u << 6) != 0) found = found.with(InstructionSet::avx512vbmi2);
      }
    }
    if (__get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & 1u << 5) != 0) {
      found = found.with(InstructionSet::lzcnt);
    }
    return found;
  }();
  return sets;
#else
  return {};
#endif
}

FilterLoop choose_filter_loop(InstructionSets processor) {
  for (const FilterLoop loop : kFilterLoops) {
    if (is_built(loop) && processor.has_all(instruction_sets_of(loop))) return loop;
  }
  return FilterLoop::plain;
}

FilterLoop best_filter_loop() {
#if defined(MORVANEL_FILTER_LOOP)
  // A build for measuring takes its loop where it can.
  if (has_filter_loop(FilterLoop::MORVANEL_FILTER_LOOP)) return FilterLoop::MORVANEL_FILTER_LOOP;
#endif
  static const FilterLoop best = choose_filter_loop(processor_instruction_sets());
  return best;
}

bool has_filter_loop(FilterLoop loop) {
  return is_built(loop) && processor_instruction_sets().has_all(instruction_sets_of(loop));
}

const char* filter_loop_name(FilterLoop loop) {
  switch (loop) {
    case FilterLoop::avx512:
      return "avx512";
    case FilterLoop::avx2:
      return "avx2";
    case FilterLoop::sse2:
      return "sse2";
    case FilterLoop::neon:
      return "neon";
    case FilterLoop::plain:
      return "plain";
  }
  return "?";
}

bool converts_in_place(FilterLoop loop) { return loop != FilterLoop::sse2; }

BlockResult convert_block(FilterLoop loop, FilterCore& core, const std::uint8_t* in, std::size_t n,
                          std::uint8_t* out, std::size_t back) {
  // out is in itself or lies apart from it and its back bytes, and in itself only for a loop that
  // converts in place.
  KERNEL_CHECK(out == in ? converts_in_place(loop)
                         : kernel_detail::apart(in, n, out - back, back + n));
  Block block{core, in, n, out, back};
  // The plain steps also take the bytes up to the next boundary of memory of the loop's step (32
  // bytes; 64 for the AVX-512 loop), so that the vector loop's loads of whole steps never
  // straddle two cache lines.
  const std::uintptr_t step_end = loop == FilterLoop::avx512 ? 63u : 31u;
  const auto before_vector_loop = [in, back, step_end](std::size_t i, std::size_t o) {
    return i < 2 || !kernel_detail::patch_room(o, back) ||
           (reinterpret_cast<std::uintptr_t>(in + i) & step_end) != 0;
  };
  if (!plain_steps(block, n, before_vector_loop)) return {block.i, block.o, true};
  kernel_detail::run_vector_loop(loop, block);
  if (!plain_steps(block, n)) return {block.i, block.o, true};
  return {block.i, block.o, false};
}

}  // namespace morvanel
