// The conversion kernel: which loop this processor takes, and the one entry that hands a block to
// it. The plain steps take the first bytes of a block (until two bytes are out or in front of out,
// so that a back-patch stays inside them, and up to the next boundary of the loop's step in
// memory) and the last ones; the vector loop, each in its own file, takes the rest.
#include "app/filter_kernel.h"

#include <cstddef>
#include <cstdint>

#include "app/filter_kernel_loops.h"

#if defined(MORVANEL_X86_64) || defined(MORVANEL_X86_32)
#include <cpuid.h>
#endif

namespace morvanel {

namespace kernel_detail {

std::uint64_t path_counts[kPathCount] = {};

void no_vector_loop(Block&) {}

}  // namespace kernel_detail

using kernel_detail::Block;
using kernel_detail::plain_steps;

bool is_built(FilterLoop loop) { return filter_loop_row(loop).run != nullptr; }

InstructionSets instruction_sets_of(FilterLoop loop) { return filter_loop_row(loop).sets; }

ProcessorId this_processor() {
#if defined(MORVANEL_X86_64) || defined(MORVANEL_X86_32)
  static const ProcessorId processor = [] {
    ProcessorId id;
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The maker's name: leaf 0, EBX, EDX, ECX.
    if (__get_cpuid(0, &a, &b, &c, &d) != 0) {
      const auto is = [&](const char(&name)[13]) {
        const auto word = [&name](int at) {
          return static_cast<unsigned>(static_cast<unsigned char>(name[at])) |
                 static_cast<unsigned>(static_cast<unsigned char>(name[at + 1])) << 8 |
                 static_cast<unsigned>(static_cast<unsigned char>(name[at + 2])) << 16 |
                 static_cast<unsigned>(static_cast<unsigned char>(name[at + 3])) << 24;
        };
        return b == word(0) && d == word(4) && c == word(8);
      };
      if (is("GenuineIntel")) id.maker = ProcessorMaker::intel;
      if (is("AuthenticAMD")) id.maker = ProcessorMaker::amd;
      if (is("HygonGenuine")) id.maker = ProcessorMaker::hygon;
    }
    // The bits, by CPUID leaf: 1, EAX: model 4-7, family 8-11, extended model 16-19 (for
    // families 6 and 15), extended family 20-27 (added to family 15); EDX: SSE2 26; ECX: POPCNT
    // 23, OSXSAVE 27, AVX 28; 7, EBX: BMI1 3, AVX2 5, BMI2 8, AVX-512 F 16, BW 30, VL 31, and ECX:
    // AVX-512 VBMI2 6; 0x80000001, ECX: LZCNT (ABM) 5.
    InstructionSets found;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return id;
    const unsigned base_family = a >> 8 & 0xFu;
    id.family = base_family == 0xFu ? base_family + (a >> 20 & 0xFFu) : base_family;
    id.model =
        (a >> 4 & 0xFu) | (base_family == 0x6u || base_family == 0xFu ? (a >> 16 & 0xFu) << 4 : 0u);
    if ((d & 1u << 26) != 0) found = found.with(InstructionSet::sse2);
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
    id.sets = found;
    return id;
  }();
  return processor;
#else
  return {};
#endif
}

InstructionSets usable_instruction_sets(const ProcessorId& processor) {
  // fast_bmi2 is never reported, only concluded here.
  const InstructionSets reported = processor.sets.without(InstructionSet::fast_bmi2);
  const bool amd_design =
      processor.maker == ProcessorMaker::amd || processor.maker == ProcessorMaker::hygon;
  const bool microcoded_bmi2 = amd_design && processor.family < 0x19u;
  if (!reported.has_all(InstructionSets{}.with(InstructionSet::bmi2)) || microcoded_bmi2) {
    return reported;
  }
  return reported.with(InstructionSet::fast_bmi2);
}

InstructionSets processor_instruction_sets() {
  static const InstructionSets sets = usable_instruction_sets(this_processor());
  return sets;
}

FilterLoop choose_filter_loop(InstructionSets processor) {
  for (const FilterLoopRow& row : kFilterLoopTable) {
    if (row.run != nullptr && processor.has_all(row.sets)) return row.loop;
  }
  return FilterLoop::plain;
}

FilterLoop choose_filter_loop(const ProcessorId& processor) {
  return choose_filter_loop(usable_instruction_sets(processor));
}

FilterLoop best_filter_loop() {
#if defined(MORVANEL_FILTER_LOOP)
  static_assert(FilterLoop::MORVANEL_FILTER_LOOP <= FilterLoop::plain,
                "a build for measuring takes one of the program's loops, not a tests' loop");
  // A build for measuring takes its loop where it can.
  if (has_filter_loop(FilterLoop::MORVANEL_FILTER_LOOP)) return FilterLoop::MORVANEL_FILTER_LOOP;
#endif
  static const FilterLoop best = choose_filter_loop(processor_instruction_sets());
  return best;
}

bool has_filter_loop(FilterLoop loop) {
  // What the processor can run, fast or not: BMI2 that is microcoded runs all the same. The choice
  // of the program's loop (best_filter_loop) is the one that counts the speed.
  // So the sets are this processor's as if no maker's BMI2 were microcoded.
  static const InstructionSets runnable =
      usable_instruction_sets(ProcessorId{ProcessorMaker::other, 0, 0, this_processor().sets});
  return is_built(loop) && runnable.has_all(instruction_sets_of(loop));
}

const char* filter_loop_name(FilterLoop loop) { return filter_loop_row(loop).name; }

bool converts_in_place(FilterLoop loop) { return filter_loop_row(loop).in_place; }

BlockResult convert_block(FilterLoop loop, FilterCore& core, const std::uint8_t* in, std::size_t n,
                          std::uint8_t* out, std::size_t back) {
  // out is in itself or lies apart from it and its back bytes, and in itself only for a loop that
  // converts in place.
  KERNEL_CHECK(out == in ? converts_in_place(loop)
                         : kernel_detail::apart(in, n, out - back, back + n));
  Block block{core, in, n, out, back};
  // The plain steps also take the bytes up to the next boundary of memory of the loop's step, so
  // that the vector loop's loads of whole steps never straddle two cache lines.
  const FilterLoopRow& row = filter_loop_row(loop);
  const std::uintptr_t step_end = row.step - 1;
  const auto before_vector_loop = [in, back, step_end](std::size_t i, std::size_t o) {
    return i < 2 || !kernel_detail::patch_room(o, back) ||
           (reinterpret_cast<std::uintptr_t>(in + i) & step_end) != 0;
  };
  if (!plain_steps(block, n, before_vector_loop)) return {block.i, block.o, true};
  // A loop not built here leaves the block to the plain steps.
  if (row.run != nullptr && n - block.i >= row.min_length) row.run(block);
  if (!plain_steps(block, n)) return {block.i, block.o, true};
  return {block.i, block.o, false};
}

}  // namespace morvanel
