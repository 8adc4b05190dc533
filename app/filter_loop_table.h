// The loops of the conversion kernel, one constant row each: its name, the instruction sets it is
// compiled for, whether it converts in place, its step, the fewest bytes it takes and its function.
// The choice of a loop, the processor check, convert_block, the tests and the benchmarks all read
// this table, and the table's order is checked when it is compiled.
//
// A new vector loop is its own file, filter_kernel_<name>.cpp (named in app/CMakeLists.txt), over
// what the loops share (filter_kernel_loops.h), and its entries here: its name in FilterLoop, where
// it is built, its target list, its function, its paths and its row.
#pragma once

#include <array>
#include <cstddef>

#include "app/filter_loop_targets.h"

// Where each vector loop is built; its file compiles to nothing elsewhere.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// x86-64 with target attributes: the loops beyond the build's own instruction sets, chosen by
// what the processor reports.
#define MORVANEL_X86_64 1
#define MORVANEL_AVX512 1
#define MORVANEL_AVX2 1
#define MORVANEL_AVX2_BMI2 1
#endif
#if defined(__SSE2__)
#define MORVANEL_SSE2 1
#elif defined(__i386__) && (defined(__GNUC__) || defined(__clang__))
// 32-bit x86 builds for processors without SSE2: the SSE2 loop is chosen where the processor
// reports it (every one since the Pentium 4 and the Athlon 64 does).
#define MORVANEL_SSE2 1
#define MORVANEL_SSE2_TARGET "sse2"
#define MORVANEL_X86_32 1
#endif
#if defined(__aarch64__) && defined(__ARM_NEON)
#define MORVANEL_NEON 1
#endif

// The instruction sets of a loop beyond the build's own, as one list: the loop's target attribute
// (so the compiler may use every set in it, and no other) and, read at compile time, the sets the
// processor must report before the loop is chosen. The two cannot drift apart.
//
// The AVX-512 loop: byte comparisons into mask registers and byte blends (BW) on 512-bit registers
// (F) and their narrower forms (VL), the compress of the kept bytes (VBMI2), the masks packed as
// the bytes are (pext, BMI2) and their counts, and AVX2, which F implies to the compiler.
#define MORVANEL_AVX512_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,bmi,lzcnt,popcnt,avx2"
// The AVX2 loop: population counts, leading and trailing zero counts and the lowest set bit
// cleared (BMI1).
#define MORVANEL_AVX2_TARGET "avx2,popcnt,lzcnt,bmi"
// The AVX2 loop with BMI2: the kept bits packed and spread back (pext, pdep), population counts,
// and the AVX2 loop's list, whose operations and stretches it takes. Its row also needs
// fast_bmi2, which no target names: pdep and pext that are not microcoded.
#define MORVANEL_AVX2_BMI2_TARGET "avx2,bmi2,bmi,popcnt,lzcnt"

namespace morvanel {

// The loops, the fastest first: the choice takes the first one that the processor can run, the
// plain steps at the latest. Behind them come the tests' loops, which the choice never reaches:
// vector loops' steps over plain C++ forms of their vector operations. All give the same bytes
// and the same state for any block and any state.
enum class FilterLoop {
  avx512,
  avx2_bmi2,
  avx2,
  sse2,
  neon,
  plain,
  avx512_emulated,
  sse2_emulated,
  neon_emulated,
  avx2_emulated,
  avx2_bmi2_emulated
};

namespace kernel_detail {

struct Block;
// A vector loop: it converts whole steps of the block from i on, while the step and the bytes its
// decisions look at fit before n, and moves i, o and the state past them; the rest of the block is
// left to the plain steps. Each needs what check_vector_start checks (filter_kernel_loops.h).
using VectorLoop = void(Block& block);

#if defined(MORVANEL_AVX512)
void vector_loop_avx512(Block& block);
inline constexpr VectorLoop* kAvx512Loop = vector_loop_avx512;
#else
inline constexpr VectorLoop* kAvx512Loop = nullptr;
#endif
#if defined(MORVANEL_AVX2_BMI2)
void vector_loop_avx2_bmi2(Block& block);
inline constexpr VectorLoop* kAvx2Bmi2Loop = vector_loop_avx2_bmi2;
#else
inline constexpr VectorLoop* kAvx2Bmi2Loop = nullptr;
#endif
#if defined(MORVANEL_AVX2)
void vector_loop_avx2(Block& block);
inline constexpr VectorLoop* kAvx2Loop = vector_loop_avx2;
#else
inline constexpr VectorLoop* kAvx2Loop = nullptr;
#endif
#if defined(MORVANEL_SSE2)
void vector_loop_sse2(Block& block);
inline constexpr VectorLoop* kSse2Loop = vector_loop_sse2;
#else
inline constexpr VectorLoop* kSse2Loop = nullptr;
#endif
#if defined(MORVANEL_NEON)
void vector_loop_neon(Block& block);
inline constexpr VectorLoop* kNeonLoop = vector_loop_neon;
#else
inline constexpr VectorLoop* kNeonLoop = nullptr;
#endif
// The plain loop's: nothing; the plain steps take the whole block. Built everywhere.
void no_vector_loop(Block& block);
// The tests' loops (filter_kernel_emulated.cpp): built wherever the kernel has its checks.
#if defined(MORVANEL_KERNEL_CHECKS)
void vector_loop_avx512_emulated(Block& block);
void vector_loop_sse2_emulated(Block& block);
void vector_loop_neon_emulated(Block& block);
void vector_loop_avx2_emulated(Block& block);
void vector_loop_avx2_bmi2_emulated(Block& block);
inline constexpr VectorLoop* kAvx512EmulatedLoop = vector_loop_avx512_emulated;
inline constexpr VectorLoop* kSse2EmulatedLoop = vector_loop_sse2_emulated;
inline constexpr VectorLoop* kNeonEmulatedLoop = vector_loop_neon_emulated;
inline constexpr VectorLoop* kAvx2EmulatedLoop = vector_loop_avx2_emulated;
inline constexpr VectorLoop* kAvx2Bmi2EmulatedLoop = vector_loop_avx2_bmi2_emulated;
#else
inline constexpr VectorLoop* kAvx512EmulatedLoop = nullptr;
inline constexpr VectorLoop* kSse2EmulatedLoop = nullptr;
inline constexpr VectorLoop* kNeonEmulatedLoop = nullptr;
inline constexpr VectorLoop* kAvx2EmulatedLoop = nullptr;
inline constexpr VectorLoop* kAvx2Bmi2EmulatedLoop = nullptr;
#endif

}  // namespace kernel_detail

// A loop's row.
struct FilterLoopRow {
  FilterLoop loop;
  const char* name;  // for tests and benchmarks
  // The instruction sets it is compiled for beyond the build's own: exactly those the processor
  // must report for it to run.
  InstructionSets sets;
  bool in_place;  // whether it converts a block in place (out == in); else out lies apart
  // The plain steps take the first bytes of a block up to a boundary of memory of this many bytes
  // (a power of two), so that the loop's loads of whole steps never straddle two cache lines.
  std::size_t step;
  // The fewest bytes left in the block, at that boundary, for which its function is called.
  std::size_t min_length;
  kernel_detail::VectorLoop* run;  // its function; nullptr where it is not built
};

// The SSE2 loop's instruction sets beyond the build's own: none where the build has SSE2.
#if defined(MORVANEL_SSE2_TARGET)
inline constexpr InstructionSets kSse2Sets = instruction_sets_named(MORVANEL_SSE2_TARGET);
#else
inline constexpr InstructionSets kSse2Sets{};
#endif

inline constexpr FilterLoopRow kFilterLoopTable[] = {
    // 64 bytes a step, without a branch on the text: masks of the step's bytes carried from step
    // to step, the kept bytes packed by one compress, the back-patches by masked stores.
    {FilterLoop::avx512, "avx512", instruction_sets_named(MORVANEL_AVX512_TARGET), true, 64, 64,
     kernel_detail::kAvx512Loop},
    // 64 bytes a step from two loads of 32, without a branch on the text: the same masks as the
    // AVX-512 loop's, the carriage returns decided on the input side, the back-patches placed by
    // pext and pdep, the kept bytes packed by shuffles from the pack-order table.
    {FilterLoop::avx2_bmi2, "avx2_bmi2",
     instruction_sets_named(MORVANEL_AVX2_BMI2_TARGET).with(InstructionSet::fast_bmi2), true, 64,
     64, kernel_detail::kAvx2Bmi2Loop},
    // 32 bytes a block, by one of two ways for each pair of blocks: with branches, where most
    // blocks drop one byte or none, or without, where the branches would be as random as the
    // text, chosen by a running count of the blocks that needed more.
    {FilterLoop::avx2, "avx2", instruction_sets_named(MORVANEL_AVX2_TARGET), true, 32, 32,
     kernel_detail::kAvx2Loop},
    // 16 bytes a block with SSE2 alone (every x86-64 processor has it, and a 32-bit x86 build
    // without it takes the loop where the processor reports it); a carriage return behind
    // a dropped byte is decided from the block's bits, as in the NEON loop. Its loads reach back
    // into bytes that it has written over in place, so its output lies apart from its input.
    {FilterLoop::sse2, "sse2", kSse2Sets, false, 32, 32, kernel_detail::kSse2Loop},
    // 16 bytes a block on 64-bit ARM, where NEON is always there; a carriage return behind a
    // dropped byte is decided from the block's bits, as in the AVX2 loop.
    {FilterLoop::neon, "neon", {}, true, 32, 32, kernel_detail::kNeonLoop},
    // The rule's step (filter_step), one byte at a time: wherever no other loop runs.
    {FilterLoop::plain, "plain", {}, true, 1, 0, kernel_detail::no_vector_loop},
    // The tests' loops: each as its vector loop, over the plain forms of its operations, and
    // needing nothing of the processor.
    {FilterLoop::avx512_emulated, "avx512_emulated", InstructionSets{}, true, 64, 64,
     kernel_detail::kAvx512EmulatedLoop},
    {FilterLoop::sse2_emulated, "sse2_emulated", InstructionSets{}, false, 32, 32,
     kernel_detail::kSse2EmulatedLoop},
    {FilterLoop::neon_emulated, "neon_emulated", InstructionSets{}, true, 32, 32,
     kernel_detail::kNeonEmulatedLoop},
    {FilterLoop::avx2_emulated, "avx2_emulated", InstructionSets{}, true, 32, 32,
     kernel_detail::kAvx2EmulatedLoop},
    {FilterLoop::avx2_bmi2_emulated, "avx2_bmi2_emulated", InstructionSets{}, true, 64, 64,
     kernel_detail::kAvx2Bmi2EmulatedLoop},
};

// A loop's row.
constexpr const FilterLoopRow& filter_loop_row(FilterLoop loop) {
  return kFilterLoopTable[static_cast<std::size_t>(loop)];
}

namespace loop_table_detail {

constexpr bool rows_in_order() {
  for (std::size_t k = 0; k < std::size(kFilterLoopTable); ++k) {
    const FilterLoopRow& row = kFilterLoopTable[k];
    if (static_cast<std::size_t>(row.loop) != k) return false;
    if (row.step == 0 || (row.step & (row.step - 1)) != 0) return false;
  }
  return true;
}

}  // namespace loop_table_detail

static_assert(loop_table_detail::rows_in_order(),
              "one row for each loop, in the order of FilterLoop, each step a power of two");
static_assert(filter_loop_row(FilterLoop::plain).sets == InstructionSets{},
              "the plain steps need nothing: the choice always ends there");

// Each of the tests' loops, with the vector loop whose steps it takes: its paths are that loop's.
struct EmulatedLoop {
  FilterLoop loop;
  FilterLoop of;
};
inline constexpr EmulatedLoop kEmulatedLoops[] = {
    {FilterLoop::avx512_emulated, FilterLoop::avx512},
    {FilterLoop::sse2_emulated, FilterLoop::sse2},
    {FilterLoop::neon_emulated, FilterLoop::neon},
    {FilterLoop::avx2_emulated, FilterLoop::avx2},
    {FilterLoop::avx2_bmi2_emulated, FilterLoop::avx2_bmi2},
};

// The loop whose steps a loop takes: for a tests' loop, the vector loop it is the form of; for any
// other, itself.
constexpr FilterLoop steps_of(FilterLoop loop) {
  for (const EmulatedLoop& emulated : kEmulatedLoops) {
    if (emulated.loop == loop) return emulated.of;
  }
  return loop;
}

namespace loop_table_detail {

// The rows behind the plain steps are the tests' loops, each as its vector loop's row but for the
// sets, which it does not need.
constexpr bool emulations_in_order() {
  constexpr std::size_t first = static_cast<std::size_t>(FilterLoop::plain) + 1;
  if (std::size(kEmulatedLoops) != std::size(kFilterLoopTable) - first) return false;
  for (std::size_t k = 0; k < std::size(kEmulatedLoops); ++k) {
    const FilterLoopRow& row = kFilterLoopTable[first + k];
    const FilterLoopRow& of = filter_loop_row(kEmulatedLoops[k].of);
    if (kEmulatedLoops[k].loop != row.loop || of.loop >= FilterLoop::plain) return false;
    if (row.sets != InstructionSets{} || row.in_place != of.in_place || row.step != of.step ||
        row.min_length != of.min_length) {
      return false;
    }
  }
  return true;
}

}  // namespace loop_table_detail

static_assert(loop_table_detail::emulations_in_order(),
              "behind the plain steps, the tests' loops alone, each as its vector loop but needing "
              "no instruction set");

// Every loop, the fastest first, for the tests, fuzzers and benchmarks that run each one there is.
inline constexpr std::array<FilterLoop, std::size(kFilterLoopTable)> kFilterLoops = [] {
  std::array<FilterLoop, std::size(kFilterLoopTable)> loops{};
  for (std::size_t k = 0; k < loops.size(); ++k) loops[k] = kFilterLoopTable[k].loop;
  return loops;
}();

}  // namespace morvanel

// The paths of the loops: each way a vector block can go and each back-patch a loop makes. In a
// build with the kernel's checks (the kernel's tests, the sanitizer build) each counts when it is
// taken, and the kernel's tests fail when their inputs leave one of them untaken. Each path is
// listed once, with its loop: X(name, loop), what it is in the comment beside it.
#define MORVANEL_KERNEL_PATHS(X)                                                                  \
  X(plain_back_patch, plain)       /* a back-patch made by the plain steps */                     \
  X(plain_patch_reported, plain)   /* one in front of out and the back bytes, for the caller */   \
  X(sse2_copy, sse2)               /* a block with nothing to decide, copied */                   \
  X(sse2_returns, sse2)            /* a block with carriage returns and no dropped byte */        \
  X(sse2_pieces, sse2)             /* a block with dropped bytes, copied in pieces */             \
  X(sse2_patch_behind_drops, sse2) /* carriage returns behind dropped bytes */                    \
  X(sse2_patch_behind, sse2)       /* a back-patch behind the plain steps, at the loop's start */ \
  X(avx2_one_drop, avx2)           /* a block with one dropped byte or none */                    \
  X(avx2_packed, avx2)             /* a block with more, packed by the tables */                  \
  X(avx2_all_dropped, avx2)        /* a block whose every byte is dropped */                      \
  X(avx2_patch_behind_drop, avx2)  /* one carriage return behind a dropped byte */                \
  X(avx2_patch_behind_drops, avx2) /* several */                                                  \
  X(avx2_without_branches, avx2)   /* a pair of blocks the way without branches */                \
  X(avx2_long_run, avx2)           /* that way, through a long run of dropped bytes */            \
  X(avx2_patch_in_front, avx2)     /* that way, patching a byte in front of the block */          \
  X(avx2_patch_behind, avx2)       /* a back-patch behind the plain steps, at the loop's start */ \
  X(neon_copy, neon)               /* a block with nothing to decide, copied */                   \
  X(neon_decided, neon)            /* a block with something to decide */                         \
  X(neon_patch_behind_drops, neon) /* carriage returns behind dropped bytes */                    \
  X(neon_patch_behind, neon)       /* a back-patch behind the plain steps, at the loop's start */ \
  X(avx512_patch_in_front, avx512) /* a back-patch of a byte written by an earlier step */        \
  X(avx512_patch_inside, avx512)   /* a back-patch inside a step's own output */                  \
  X(avx512_nothing_kept, avx512)   /* a step that keeps no byte */                                \
  X(avx2_bmi2_run_across, avx2_bmi2)        /* a run behind a line feed into the next step */     \
  X(avx2_bmi2_late_behind_drops, avx2_bmi2) /* a late carriage return behind dropped bytes */     \
  X(avx2_bmi2_patch_in_front, avx2_bmi2) /* a back-patch of a byte written by an earlier step */  \
  X(avx2_bmi2_patch_inside, avx2_bmi2)   /* a back-patch inside a step's own output */            \
  X(avx2_bmi2_nothing_kept, avx2_bmi2)   /* a step that keeps no byte */                          \
  X(avx2_bmi2_by_avx2_loop, avx2_bmi2)   /* the rest of a block by the AVX2 loop */
