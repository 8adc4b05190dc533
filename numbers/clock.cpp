#include "numbers/clock.h"

#include <cstdint>
#include <utility>

#include "numbers/working.h"

namespace morvanel {

namespace {

std::function<ClockReading()>& replacement_clock() {
  static std::function<ClockReading()> clock;
  return clock;
}

}  // namespace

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
