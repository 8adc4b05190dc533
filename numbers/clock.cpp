#include "numbers/clock.h"

#include <cstdint>
#include <ctime>
#include <utility>

#include "numbers/working.h"

namespace morvanel {

namespace {

std::function<ClockReading()>& replacement_clock() {
  static std::function<ClockReading()> clock;
  return clock;
}

}  // namespace

ClockReading read_local_clock() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  ClockReading reading;
  tm local{};
  if (localtime_r(&now.tv_sec, &local) != nullptr) {
    reading.hour = local.tm_hour;
    reading.minute = local.tm_min;
    reading.second = local.tm_sec;
  } else {
    // No local time for this instant (it cannot be converted): the time of day in UTC.
    const auto of_day = static_cast<int>(((now.tv_sec % 86400) + 86400) % 86400);
    reading.hour = of_day / 3600;
    reading.minute = of_day / 60 % 60;
    reading.second = of_day % 60;
  }
  reading.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  if (reading.second > 59) {  // a leap second
    reading.second = 59;
    reading.hundredths = 99;
  }
  return reading;
}

float seconds_since_midnight(const ClockReading& reading) {
  const std::int64_t hundredths =
      ((60 * std::int64_t{reading.hour} + reading.minute) * 60 + reading.second) * 100 +
      reading.hundredths;
  return (Working::of_integer(hundredths) / Working::of_integer(100)).to_single();
}

float time_of_day() {
  const auto& clock = replacement_clock();
  return seconds_since_midnight(clock ? clock() : read_local_clock());
}

std::function<ClockReading()> set_clock(std::function<ClockReading()> clock) {
  return std::exchange(replacement_clock(), std::move(clock));
}

}  // namespace morvanel
