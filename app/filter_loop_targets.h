// The instruction sets each vector loop of the kernel is compiled for, as one list per loop. The
// same string literal is the loop's target attribute (so the compiler may use every set in it,
// and no other) and, read at compile time, the sets the processor must report before the loop
// is chosen: the two cannot drift apart.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/filter_kernel.h"

// The AVX2 loop: 32 bytes at a time, with population counts, leading and trailing zero counts
// and the lowest set bit cleared (BMI1).
#define MORVANEL_AVX2_TARGET "avx2,popcnt,lzcnt,bmi"

// The AVX-512 loop: 64 bytes at a time, with byte comparisons into mask registers and byte blends
// (BW) on 512-bit registers (F) and their narrower forms (VL), the compress of the kept bytes
// (VBMI2), the masks packed as the bytes are (pext, BMI2) and their counts, and AVX2, which F
// implies to the compiler.
#define MORVANEL_AVX512_TARGET "avx512f,avx512bw,avx512vl,avx512vbmi2,bmi2,bmi,lzcnt,popcnt,avx2"

namespace morvanel {

namespace loop_targets_detail {

struct Named {
  std::string_view name;
  InstructionSet set;
};

// The names of the target attribute, for the sets that a loop may need.
inline constexpr Named kNames[] = {
    {"popcnt", InstructionSet::popcnt},
    {"lzcnt", InstructionSet::lzcnt},
    {"bmi", InstructionSet::bmi1},
    {"avx2", InstructionSet::avx2},
    {"bmi2", InstructionSet::bmi2},
    {"avx512f", InstructionSet::avx512f},
    {"avx512bw", InstructionSet::avx512bw},
    {"avx512vl", InstructionSet::avx512vl},
    {"avx512vbmi2", InstructionSet::avx512vbmi2},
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
