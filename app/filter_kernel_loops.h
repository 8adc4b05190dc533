// What the loops of the conversion kernel share, for the kernel's own files only: the block that a
// loop works on, the plain step over it, the checks of what the loops rely on, the marks of the
// paths they take. The vector loops themselves are the table's (app/filter_loop_table.h), each
// defined in a file of its own (filter_kernel_<loop>.cpp) and compiled for its own list of
// instruction sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/filter_kernel.h"
#include "app/filter_rule.h"

namespace morvanel::kernel_detail {

// The paths of the loops (MORVANEL_KERNEL_PATHS, app/filter_loop_table.h), each a number.
#define MORVANEL_PATH_NAME(name, loop) name,
enum class KernelPath : unsigned { MORVANEL_KERNEL_PATHS(MORVANEL_PATH_NAME) count };
#undef MORVANEL_PATH_NAME
inline constexpr std::size_t kPathCount = static_cast<std::size_t>(KernelPath::count);

// Each path's name and loop, for the tests.
struct PathInfo {
  const char* name;
  FilterLoop loop;
};
#define MORVANEL_PATH_INFO(name, loop) {#name, FilterLoop::loop},
inline constexpr PathInfo kPaths[kPathCount] = {MORVANEL_KERNEL_PATHS(MORVANEL_PATH_INFO)};
#undef MORVANEL_PATH_INFO

// How often each path was taken since the counts were last cleared; all 0 in a build without the
// checks.
extern std::uint64_t path_counts[kPathCount];
inline constexpr bool kCountsPaths =
#if defined(MORVANEL_KERNEL_CHECKS)
    true;
#else
    false;
#endif

// Stops the program with the check that failed: a loop is about to break what the others rely on.
[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: conversion kernel: %s does not hold\n", file, line, what);
  std::abort();
}

}  // namespace morvanel::kernel_detail

#if defined(MORVANEL_KERNEL_CHECKS)
#define KERNEL_CHECK(condition) \
  ((condition) ? void(0) : ::morvanel::kernel_detail::check_failed(#condition, __FILE__, __LINE__))
#define KERNEL_MARK(path)                                          \
  (++::morvanel::kernel_detail::path_counts[static_cast<unsigned>( \
      ::morvanel::kernel_detail::KernelPath::path)])
#define KERNEL_MARK_IF(condition, path) ((condition) ? void(KERNEL_MARK(path)) : void(0))
#else
// Not evaluated: the condition only stays in view of the compiler.
#define KERNEL_CHECK(condition) static_cast<void>(sizeof((condition) ? 1 : 0))
#define KERNEL_MARK(path) void(0)
// The condition is evaluated all the same: it may be the call that makes the path.
#define KERNEL_MARK_IF(condition, path) static_cast<void>(condition)
#endif

namespace morvanel::kernel_detail {

// A block as a loop works on it: the input in[0, n), consumed up to i, and the output out, filled
// up to o. The `back` bytes before out are the last ones written before it, which a back-patch
// may rewrite. out may be in itself: each output byte goes where its input byte was or before it
// (o <= i), and every loop reads each input byte before anything is written over it.
struct Block {
  FilterCore& core;
  const std::uint8_t* in;
  std::size_t n;
  std::uint8_t* out;
  std::size_t back;
  std::size_t i = 0;
  std::size_t o = 0;
};

// Whether two stretches of memory have no byte in common.
inline bool apart(const void* a, std::size_t a_size, const void* b, std::size_t b_size) {
  const auto a_at = reinterpret_cast<std::uintptr_t>(a);
  const auto b_at = reinterpret_cast<std::uintptr_t>(b);
  return a_at + a_size <= b_at || b_at + b_size <= a_at;
}

// The output never gets ahead of the input: in place, a store at out + o would otherwise go over
// input bytes not yet read.
inline bool output_behind_input(const Block& block) { return block.o <= block.i; }

// The bytes a back-patch rewrites lie in out or in the back bytes: two written bytes in front of
// out + o.
inline bool patch_room(std::size_t o, std::size_t back) { return o + back >= 2; }
inline bool patch_room(const Block& block) { return patch_room(block.o, block.back); }

// The plain steps for in[i, end), while more(i, o) holds before each. False when one is a
// carriage return whose back-patch lies in front of out and the back bytes: then it writes
// nothing, i is past it, and the caller makes the back-patch. The state, i and o stay in locals
// while the steps run: the output's stores are bytes, which may alias anything in memory, so
// steps on the block's own fields would load and store them all again for every byte.
template <typename More>
inline bool plain_steps(Block& block, std::size_t end, More more) {
  FilterCore core = block.core;
  const std::uint8_t* const in = block.in;
  std::uint8_t* const out = block.out;
  const std::size_t back = block.back;
  std::size_t i = block.i;
  std::size_t o = block.o;
  bool done = true;
  while (i < end && more(i, o)) {
    const FilterStep step = filter_step(core, in[i]);
    ++i;
    if (step.patch) {
      if (!patch_room(o, back)) {
        KERNEL_MARK(plain_patch_reported);
        done = false;
        break;
      }
      KERNEL_MARK(plain_back_patch);
      out[static_cast<std::ptrdiff_t>(o) - 2] = kCarriageReturn;
    }
    if (step.written != kNoByte) out[o++] = static_cast<std::uint8_t>(step.written);
    KERNEL_CHECK(o <= i);
  }
  block.core = core;
  block.i = i;
  block.o = o;
  return done;
}

// The plain steps for in[i, end).
inline bool plain_steps(Block& block, std::size_t end) {
  return plain_steps(block, end, [](std::size_t, std::size_t) { return true; });
}

// What a vector loop needs when it starts: the two input bytes in front of in[i] in the state (in
// place, their places may hold output already), two bytes written in front of out + o, and the
// output behind the input.
inline void check_vector_start(const Block& block) {
  KERNEL_CHECK(block.i >= 2);
  KERNEL_CHECK(patch_room(block));
  KERNEL_CHECK(output_behind_input(block));
}

// Whether the input byte before in[i] was dropped. The state has it and the one before it: in
// place, their places may hold output already.
inline bool previous_dropped(const Block& block) {
  return is_dropped(block.core.previous, block.core.before_previous);
}

// The last byte written: in out, or in the back bytes before it while nothing is in out.
inline std::uint8_t last_out(const Block& block) {
  return block.out[static_cast<std::ptrdiff_t>(block.o) - 1];
}

// The vector loops make a back-patch ahead, at the carriage return X that they rewrite; the plain
// steps make it when they meet the later carriage return. For the carriage returns at i and
// i + 1, X may have gone through the plain steps already. Needs i >= 2, o + back >= 2. Returns
// whether it made one.
inline bool patch_behind(Block& block) {
  const FilterCore& core = block.core;
  const std::uint8_t* const in = block.in + block.i;
  std::uint8_t* const out = block.out + block.o;
  bool patched = false;
  if (in[0] == kCarriageReturn && core.previous == kLineFeed &&
      core.before_previous == kCarriageReturn) {
    out[-2] = kCarriageReturn;
    patched = true;
  }
  if (in[1] == kCarriageReturn && in[0] == kLineFeed && core.previous == kCarriageReturn) {
    out[-1] = kCarriageReturn;
    patched = true;
  }
  return patched;
}

// The carriage returns of a block that stand behind a dropped byte and are hard, as a bit each
// (bit k: byte k of the block), from the block's masks: its dropped bytes, line feeds and carriage
// returns, whether the last byte written before the block is a line feed, and whether the byte in
// front of the block was dropped (1 or 0 each). Such a carriage return is hard when the last byte
// written before it is a line feed. Line feeds are never dropped behind a carriage return nor
// rewritten, so the block's bits answer this without branches: a run of dropped bytes that starts
// right behind a kept line feed (or at the start of the block, when the last byte written is a
// line feed) ends in front of such a carriage return, and adding 1 at the start of the run
// carries through it to the byte behind it. Each hard one makes a back-patch at the byte written
// before that line feed.
constexpr std::uint64_t hard_behind_drops(std::uint64_t drops, std::uint64_t line_feeds,
                                          std::uint64_t returns, std::uint64_t line_feed_before,
                                          std::uint64_t dropped_before) {
  const std::uint64_t behind_line_feed = ((line_feeds & ~drops) << 1) | line_feed_before;
  const std::uint64_t run_starts = drops & ~(drops << 1);
  const std::uint64_t after_runs = (drops + (run_starts & behind_line_feed)) & ~drops;
  return (after_runs | (dropped_before & line_feed_before)) & returns;
}

// What the loops of 64 bytes a step decide first, from a step's masks of carriage returns, line
// feeds and blanks (bit k: byte k of the step) and the top bits of those of the step before, which
// the state gives for the first step: the dropped bytes (a blank behind a blank or a line feed, a
// line feed not behind a carriage return) and the carriage returns two bytes behind a carriage
// return, which are hard by the input alone.
class StepMasks {
 public:
  struct Decided {
    std::uint64_t drops;
    std::uint64_t two_behind_return;
  };

  explicit constexpr StepMasks(const FilterCore& core)
      : returns_before_(top_if(core.previous, kCarriageReturn) |
                        top_if(core.before_previous, kCarriageReturn) >> 1),
        feeds_before_(top_if(core.previous, kLineFeed)),
        blanks_before_(top_if(core.previous, kBlank)) {}

  // The next step's decisions; its masks then stand before the step after it.
  constexpr Decided next(std::uint64_t returns, std::uint64_t feeds, std::uint64_t blanks) {
    const std::uint64_t behind_return = returns << 1 | top(returns_before_);
    const std::uint64_t behind_feed = feeds << 1 | top(feeds_before_);
    const std::uint64_t behind_blank = blanks << 1 | top(blanks_before_);
    const Decided decided{(blanks & (behind_blank | behind_feed)) | (feeds & ~behind_return),
                          returns << 2 | returns_before_ >> 62};
    returns_before_ = returns;
    feeds_before_ = feeds;
    blanks_before_ = blanks;
    return decided;
  }

  // The top bit of a mask, as bit 0.
  static constexpr std::uint64_t top(std::uint64_t mask) { return mask >> 63; }

 private:
  // A byte of the state as the top bit of a step's mask: whether it is `value`.
  static constexpr std::uint64_t top_if(int state, int value) {
    return state == value ? std::uint64_t{1} << 63 : 0;
  }

  // Only their top bits are used (the top two of the carriage returns).
  std::uint64_t returns_before_;
  std::uint64_t feeds_before_;
  std::uint64_t blanks_before_;
};

// The carriage returns of a block of 16 bytes, stored from o on without its dropped bytes, that
// stand behind a dropped byte and are hard (hard_behind_drops): each becomes 0x0D, and so does its
// back-patch, the byte written before the line feed in front of it. The loops of 16 bytes store a
// block whatever it holds and then make these few right.
inline void patch_behind_drops_16(std::uint32_t drops, std::uint32_t line_feeds,
                                  std::uint32_t returns, std::uint8_t* o,
                                  std::uint32_t dropped_before) {
  const std::uint32_t line_feed_before = o[-1] == kLineFeed ? 1u : 0u;
  for (auto hard = static_cast<std::uint32_t>(
           hard_behind_drops(drops, line_feeds, returns, line_feed_before, dropped_before));
       hard != 0; hard &= hard - 1) {
    const auto at = static_cast<unsigned>(__builtin_ctz(hard));
    std::uint8_t* const cr = o + at - __builtin_popcount(drops & ((1u << at) - 1));
    cr[-2] = kCarriageReturn;
    cr[0] = kCarriageReturn;
  }
}

#if defined(MORVANEL_AVX2) || defined(MORVANEL_NEON) || defined(MORVANEL_KERNEL_CHECKS)
// For each set of dropped bytes in a group of eight (bit i: byte i is dropped), the positions of
// the kept bytes in order, one per byte from the lowest, as a shuffle takes them: for a group in
// the first half of sixteen bytes, and for one in the second half (eight more); and how many
// bytes of the group are kept.
struct PackOrder {
  std::uint64_t first[256];
  std::uint64_t second[256];
  std::uint8_t kept[256];
  constexpr PackOrder() : first(), second(), kept() {
    for (unsigned drops = 0; drops < 256; ++drops) {
      std::uint64_t value = 0;
      unsigned slot = 0;
      for (unsigned b = 0; b < 8; ++b) {
        if ((drops >> b & 1u) == 0) value |= std::uint64_t{b} << (8 * slot++);
      }
      first[drops] = value;
      second[drops] = value + 0x0808080808080808u;
      kept[drops] = static_cast<std::uint8_t>(slot);
    }
  }
};
inline constexpr PackOrder kPackOrder;
#endif

}  // namespace morvanel::kernel_detail
