// The kernel's checks are on in its tests: a call that breaks what the loops rely on ends the
// program, with the check that failed, before a loop writes over bytes it has not read.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "app/filter_kernel.h"
#include "app/filter_kernel_test_support.h"

namespace morvanel {
namespace {

using testing_support::why_not_here;

TEST(FilterKernelChecksTest, AnOutputThatOverlapsTheInputEndsTheProgram) {
  struct Case {
    const char* what;
    FilterLoop loop;
    std::size_t out_at;  // where out starts in the buffer whose byte 16 on is the input
    std::size_t back;
  };
  const Case cases[] = {
      {"one byte ahead of the input", FilterLoop::plain, 17, 0},
      {"one byte behind the input", FilterLoop::plain, 15, 0},
      {"back bytes reaching into the input", FilterLoop::plain, 17 + 100, 2},
      {"in place for a loop that needs its output apart", FilterLoop::sse2, 16, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (const std::string why = why_not_here(c.loop); !why.empty()) {
      std::cout << "skipped: " << why << '\n';
      continue;
    }
    std::vector<std::uint8_t> buffer(16 + 400, 'a');
    EXPECT_DEATH(
        {
          FilterCore core;
          convert_block(c.loop, core, buffer.data() + 16, 100, buffer.data() + c.out_at, c.back);
        },
        "conversion kernel: .*apart.* does not hold|conversion kernel: .*in_place.* does not hold");
  }
  // The same call with the output apart, and in place for a loop that converts in place, runs.
  std::vector<std::uint8_t> buffer(16 + 400, 'a');
  FilterCore core;
  const BlockResult apart = convert_block(FilterLoop::plain, core, buffer.data() + 16, 100,
                                          buffer.data() + 116, 0);
  EXPECT_EQ(apart.produced, 100u);
  FilterCore in_place_core;
  const BlockResult in_place = convert_block(FilterLoop::plain, in_place_core,
                                             buffer.data() + 16, 100, buffer.data() + 16, 0);
  EXPECT_EQ(in_place.produced, 100u);
}

}  // namespace
}  // namespace morvanel
