// The clock: the local time of day in seconds since midnight, as a single.
#pragma once

#include <functional>

namespace morvanel {

// A reading of the local wall clock, the fraction of the second cut to whole hundredths.
struct ClockReading {
  int hour = 0;        // 0 to 23
  int minute = 0;      // 0 to 59
  int second = 0;      // 0 to 59
  int hundredths = 0;  // 0 to 99
};

// The local wall clock now: the host's part of the clock, one file per host (clock_posix.cpp). A
// leap second (second 60) reads as 59.99, so that no reading passes 23:59:59.99.
ClockReading read_local_clock();

// The seconds since midnight of a reading: N / 100 rounded to the nearest single, where N is
// the whole hundredths since midnight (0 to 8,639,999). Formed at working precision, then
// stored into a single, which gives the nearest single for every N.
float seconds_since_midnight(const ClockReading& reading);

// The time of day of the current clock: the local wall clock, or the one put in place by
// set_clock.
float time_of_day();

// Puts a clock in place of the local wall clock (tests use fixed readings); an empty function
// puts the local wall clock back. Returns the clock that was in place before (empty for the
// local wall clock).
std::function<ClockReading()> set_clock(std::function<ClockReading()> clock);

}  // namespace morvanel
