// The instruction sets that the kernel's loops may be compiled for beyond the build's own, and the
// names of the target lists (app/filter_loop_table.h) read at compile time: a loop's list is both
// its target attribute and the sets the processor must report before the loop is chosen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvanel {

// The instruction sets beyond the build's own that a loop may be compiled for.
enum class InstructionSet : unsigned {
  sse2,
  popcnt,
  lzcnt,
  bmi1,
  bmi2,
  avx2,
  avx512f,
  avx512bw,
  avx512vl,
  avx512vbmi2,
  // No instruction set of its own and no target's name: BMI2 whose pdep and pext are not
  // microcoded, which the processor check reports from the processor's maker and family.
  fast_bmi2
};

// A set of instruction sets, one bit each.
struct InstructionSets {
  std::uint32_t bits = 0;

  constexpr InstructionSets with(InstructionSet set) const {
    return {bits | std::uint32_t{1} << static_cast<unsigned>(set)};
  }
  constexpr InstructionSets without(InstructionSet set) const {
    return {bits & ~(std::uint32_t{1} << static_cast<unsigned>(set))};
  }
  constexpr bool has_all(InstructionSets needed) const { return (needed.bits & ~bits) == 0; }
  friend constexpr bool operator==(InstructionSets, InstructionSets) = default;
};

namespace loop_targets_detail {

struct Named {
  std::string_view name;
  InstructionSet set;
};

// The names of the target attribute, for the sets that a loop may need.
inline constexpr Named kNames[] = {
    {"sse2", InstructionSet::sse2},         {"popcnt", InstructionSet::popcnt},
    {"lzcnt", InstructionSet::lzcnt},       {"bmi", InstructionSet::bmi1},
    {"avx2", InstructionSet::avx2},         {"bmi2", InstructionSet::bmi2},
    {"avx512f", InstructionSet::avx512f},   {"avx512bw", InstructionSet::avx512bw},
    {"avx512vl", InstructionSet::avx512vl}, {"avx512vbmi2", InstructionSet::avx512vbmi2},
};

// A name that is not in the table ends the constant evaluation: the build fails there.
inline InstructionSet unknown_name() { return InstructionSet::popcnt; }

constexpr InstructionSet set_named(std::string_view name) {
  for (const Named& named : kNames) {
    if (named.name == name) return named.set;
  }
  return unknown_name();
}

}  // namespace loop_targets_detail

// The sets named in a target list such as MORVANEL_AVX2_TARGET.
constexpr InstructionSets instruction_sets_named(std::string_view list) {
  InstructionSets sets;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    sets = sets.with(loop_targets_detail::set_named(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return sets;
}

}  // namespace morvanel
