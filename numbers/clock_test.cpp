#include "numbers/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <ctime>

#include "numbers/clock_test_support.h"

namespace morvanel {
namespace {

TEST(ClockTest, ReadingsOfSampleClocks) {
  struct Case {
    ClockReading clock;
    float seconds;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0.0f},
      {{0, 0, 0, 1}, 0.00999999977648258209228515625f},
      {{1, 15, 0, 0}, 4500.0f},
      {{1, 15, 0, 11}, 4500.10986328125f},
      {{12, 0, 0, 5}, 43200.05078125f},
      {{14, 30, 15, 22}, 52215.21875f},
      {{14, 31, 16, 27}, 52276.26953125f},
      {{15, 0, 0, 25}, 54000.25f},
      {{18, 12, 16, 1}, 65536.0078125f},
      {{23, 59, 50, 50}, 86390.5f},
      {{23, 59, 59, 99}, 86399.9921875f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seconds_since_midnight(c.clock), c.seconds)
        << c.clock.hour << ":" << c.clock.minute << ":" << c.clock.second << "."
        << c.clock.hundredths;
  }
}

// For every hundredth of the day the reading is the single nearest to N / 100. Ties cannot
// occur: N / 100 is a dyadic fraction only when it is a multiple of 1/4, and then it is a single.
// The distances are computed in binary64 exactly: 100 times a single has at most 31 significant
// bits, and both it and N are multiples of 2^-30 below 2^24.
TEST(ClockTest, EveryHundredthReadsAsTheNearestSingle) {
  for (int n = 0; n < 8'640'000; ++n) {
    ClockReading reading{n / 360000, n / 6000 % 60, n / 100 % 60, n % 100};
    const float f = seconds_since_midnight(reading);
    const auto distance = [n](float candidate) { return std::fabs(100.0 * candidate - n); };
    const double d = distance(f);
    ASSERT_LT(d, distance(std::nextafter(f, 1e9f))) << n;
    if (n != 0) {
      ASSERT_LT(d, distance(std::nextafter(f, -1e9f))) << n;
    }
  }
}

TEST(ClockTest, AClockHostTakesThePlaceOfTheWallClock) {
  int calls = 0;
  {
    testing_support::ScriptedClock clock([&calls] {
      ++calls;
      return calls == 1 ? ClockReading{1, 15, 0, 11} : ClockReading{23, 59, 59, 99};
    });
    EXPECT_EQ(&clock_host(), &clock);
    EXPECT_EQ(time_of_day(), 4500.10986328125f);
    EXPECT_EQ(time_of_day(), 86399.9921875f);
  }
  EXPECT_EQ(calls, 2);
  // The wall clock again: the scripted one is no longer called.
  EXPECT_EQ(&clock_host(), &platform_clock_host());
  time_of_day();
  EXPECT_EQ(calls, 2);
}

// Whatever the host, a leap second reads as the last hundredth of the second before it: the time
// of day never reaches 86,400.
TEST(ClockTest, ALeapSecondReadsAsTheLastHundredthBeforeIt) {
  const struct {
    ClockReading clock;
    float seconds;
  } cases[] = {
      {{23, 59, 60, 0}, 86399.9921875f},
      {{23, 59, 60, 99}, 86399.9921875f},
      {{11, 59, 60, 50}, 43199.98828125f},  // 11:59:59.99
  };
  for (const auto& c : cases) {
    testing_support::ScriptedClock clock([&c] { return c.clock; });
    EXPECT_EQ(time_of_day(), c.seconds)
        << c.clock.hour << ":" << c.clock.minute << ":60." << c.clock.hundredths;
  }
}

std::time_t realtime_seconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

TEST(ClockTest, TheWallClockReadsTheLocalTimeOfDay) {
  // Around midnight the two readings could straddle it; take them again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // The same clock the program reads: std::time may take a coarser one, a tick behind it.
    const std::time_t before = realtime_seconds();
    const ClockReading reading = platform_clock_host().read();
    const float now = time_of_day();
    const std::time_t after = realtime_seconds();
    // The C library's own local time of the same instants (one thread: its one buffer will do).
    const std::tm local_before = *std::localtime(&before);
    const std::tm local_after = *std::localtime(&after);
    const int first = (local_before.tm_hour * 60 + local_before.tm_min) * 60 + local_before.tm_sec;
    const int last = (local_after.tm_hour * 60 + local_after.tm_min) * 60 + local_after.tm_sec;
    if (last < first) continue;
    const int read = (reading.hour * 60 + reading.minute) * 60 + reading.second;
    EXPECT_GE(read, first);
    EXPECT_LE(read, last);
    EXPECT_GE(reading.hundredths, 0);
    EXPECT_LE(reading.hundredths, 99);
    EXPECT_GE(now, static_cast<float>(first));
    EXPECT_LT(now, static_cast<float>(last + 1));
    return;
  }
  FAIL() << "the clock kept crossing midnight";
}

}  // namespace
}  // namespace morvanel
