/*
 * Turns the reading of whichever clock host is in use into seconds since midnight, looking the
 * host up afresh on each call.
 */
#include "numbers/clock.h"

#include <cstdint>

#include "numbers/working.h"

namespace morvanel {

namespace {

// Not owned, so a host must be uninstalled before it is destroyed; null selects the platform's
// own.
ClockHost* installed = nullptr;

// A leap second (second 60) as the last hundredth of the second before it.
ClockReading without_leap_second(ClockReading reading) {
  if (reading.second > 59) {
    reading.second = 59;
    reading.hundredths = 99;
  }
  return reading;
}

}  // namespace

ClockHost& clock_host() { return installed != nullptr ? *installed : platform_clock_host(); }

void set_clock_host(ClockHost* host) { installed = host; }

float seconds_since_midnight(const ClockReading& reading) {
  // Integer arithmetic keeps the count exact: 14:30:15.22 gives 5,221,522, which reads as
  // 52215.21875.
  const std::int64_t hundredths =
      ((60 * std::int64_t{reading.hour} + reading.minute) * 60 + reading.second) * 100 +
      reading.hundredths;
  return (Working::of_integer(hundredths) / Working::of_integer(100)).to_single();
}

// The leap second must go first: 23:59:60.00 would otherwise give 86,400.
float time_of_day() { return seconds_since_midnight(without_leap_second(clock_host().read())); }

}  // namespace morvanel
