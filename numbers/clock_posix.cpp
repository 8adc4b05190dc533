// The clock of a POSIX host: the local time of day from clock_gettime and localtime_r.
#include <time.h>

#include <cstdint>

#include "numbers/clock.h"

namespace morvanel {
namespace {

class PosixClock final : public ClockHost {
 public:
  ClockReading read() override {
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
    return reading;
  }
};

}  // namespace

ClockHost& platform_clock_host() {
  static PosixClock posix;
  return posix;
}

}  // namespace morvanel
