// The conversion kernel: the filter's steps over blocks of memory, without files.
//
// The file layer (app/filter.cpp) feeds it: it reads a block of file 1, hands it to
// convert_block with the state that the blocks before it left, commits what the kernel produced
// to file 2 and applies the one rewrite that the kernel cannot make itself (see BlockResult).
// Tests, fuzzers and benchmarks call it directly, on any split of an input into blocks.
//
// The rule that every loop follows is app/filter_rule.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/filter_loop_table.h"
#include "app/filter_rule.h"

namespace morvanel {

// The loops that convert a block are the rows of kFilterLoopTable (app/filter_loop_table.h), the
// fastest first: each vector loop in a file of its own (filter_kernel_<name>.cpp), and the plain
// steps. All give the same bytes and the same state for any block and any state; they differ in
// speed and in what the processor must have. Each leaves the first bytes of a block (until two
// bytes are written in front of its output and its input is at a boundary of its step) and the
// last ones to the plain steps.

// The loop's name, for tests and benchmarks: "avx512", "avx2_bmi2", "avx2", "sse2", "neon",
// "plain".
const char* filter_loop_name(FilterLoop loop);

// Whether a loop is compiled into this program (its row has its function): AVX-512 and AVX2 on
// x86-64, SSE2 where the build has it, NEON on 64-bit ARM, the plain steps everywhere.
bool is_built(FilterLoop loop);
// The instruction sets a loop is compiled for, beyond the build's own: exactly those the
// processor must report for the loop to run.
InstructionSets instruction_sets_of(FilterLoop loop);
// Who made a processor, by the name that CPUID gives.
enum class ProcessorMaker { other, intel, amd, hygon };
// What a processor says of itself: its maker, its family and model as the makers number them
// (the extended fields of CPUID leaf 1 added in) and the instruction sets it reports that its
// system has switched on (the vector registers kept across a task switch).
struct ProcessorId {
  ProcessorMaker maker = ProcessorMaker::other;
  unsigned family = 0;
  unsigned model = 0;
  InstructionSets sets;
};
// This processor. Read once.
ProcessorId this_processor();
// The instruction sets a loop may count on: those the processor reports, and fast_bmi2 where it
// reports BMI2 whose pdep and pext are not microcoded. They are on the processors of AMD (and
// Hygon's, of AMD's design) before family 19h (Zen 3): hundreds of cycles each.
InstructionSets usable_instruction_sets(const ProcessorId& processor);
// usable_instruction_sets of this processor.
InstructionSets processor_instruction_sets();

// The fastest loop built here for which a processor reports every instruction set: the one place
// that chooses.
FilterLoop choose_filter_loop(InstructionSets processor);
// The same for a processor by what it says of itself: its usable instruction sets.
FilterLoop choose_filter_loop(const ProcessorId& processor);
// choose_filter_loop for this processor. A build for measuring with MORVANEL_FILTER_LOOP set (a
// loop's name) takes that loop instead wherever the processor can run it.
FilterLoop best_filter_loop();
// Whether this processor can run a loop: it is built, and the processor reports every instruction
// set it executes (a BMI2 that is microcoded counts: it is slow, not missing). The tests, the
// fuzzer and the benchmarks run a loop wherever this holds.
bool has_filter_loop(FilterLoop loop);
// Whether a loop converts a block in place (out == in).
bool converts_in_place(FilterLoop loop);

struct BlockResult {
  std::size_t consumed = 0;  // input bytes handled
  std::size_t produced = 0;  // bytes placed in out
  // The last byte consumed is a carriage return whose back-patch reaches a byte in front of the
  // `back` bytes before out: nothing was placed for it. The caller, once the produced bytes are
  // part of the output, writes 0x0D over the byte before the last one of the output and 0x0D at
  // its end, and then goes on with the input after `consumed`.
  bool patch_before = false;
};

// Converts in[0, n) into out, which may be in itself (when converts_in_place(loop)) or apart from
// it. The `back` bytes before out are the last ones written (a back-patch may rewrite them); they
// must be there to read and write. Each input byte gives at most one output byte, so produced <=
// consumed, and out needs room for n bytes. Stops early only for a patch_before.
BlockResult convert_block(FilterLoop loop, FilterCore& core, const std::uint8_t* in, std::size_t n,
                          std::uint8_t* out, std::size_t back);

}  // namespace morvanel
