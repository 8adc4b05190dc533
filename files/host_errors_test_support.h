// The checks of a host's table of its codes, for the tests of each host's table: each host's test
// keeps its own rows (its codes, and the error numbers written out), and these check them against
// the platform's own host.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <utility>

#include "files/fault_host_test_support.h"
#include "files/host.h"

namespace morvanel {

// The table of the platform's own host.
inline const HostErrors& platform_errors() { return platform_host().errors(); }

inline constexpr std::array kTableCalls{HostCall::open_existing, HostCall::create, HostCall::lookup,
                                        HostCall::lock,          HostCall::read,   HostCall::write,
                                        HostCall::close,         HostCall::seek};

// A code of the host's own type, and the error number it gives for each call.
template <typename Code>
struct ErrorNumbersRow {
  Code error;
  const char* name;
  // By call, in the order of kTableCalls: open_existing, create, lookup, lock, read, write, close,
  // seek.
  std::array<int, kTableCalls.size()> number;
};

template <typename Code, std::size_t N>
void expect_error_numbers(const ErrorNumbersRow<Code> (&rows)[N]) {
  for (const ErrorNumbersRow<Code>& row : rows) {
    for (std::size_t c = 0; c < kTableCalls.size(); ++c) {
      EXPECT_EQ(platform_errors().number_for(static_cast<int>(row.error), kTableCalls[c]),
                row.number[c])
          << row.name << ", call " << c;
    }
  }
}

// A code, and which of the kinds that the layer acts on itself it is.
template <typename Code>
struct ErrorKindsRow {
  Code error;
  const char* name;
  bool missing, no_folder, unlistable, lock_conflict, access_refusal;
};

template <typename Code, std::size_t N>
void expect_error_kinds(const ErrorKindsRow<Code> (&rows)[N]) {
  const HostErrors& errors = platform_errors();
  for (const ErrorKindsRow<Code>& k : rows) {
    const int error = static_cast<int>(k.error);
    EXPECT_EQ(errors.is_missing(error), k.missing) << k.name;
    EXPECT_EQ(errors.is_no_folder(error), k.no_folder) << k.name;
    EXPECT_EQ(errors.is_unlistable(error), k.unlistable) << k.name;
    EXPECT_EQ(errors.is_lock_conflict(error), k.lock_conflict) << k.name;
    EXPECT_EQ(errors.is_access_refusal(error), k.access_refusal) << k.name;
  }
}

// Each fault of the fault host against the host's own code for it, and the fault host's table
// the platform's own.
template <typename Code, std::size_t N>
void expect_fault_codes(const std::pair<Fault, Code> (&rows)[N]) {
  const FaultHost faults;
  for (const auto& [fault, code] : rows) {
    EXPECT_EQ(faults.code_of(fault), static_cast<int>(code)) << fault_name(fault);
  }
  EXPECT_EQ(&faults.errors(), &platform_errors());
}

}  // namespace morvanel
