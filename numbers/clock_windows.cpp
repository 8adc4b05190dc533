// The clock of a Windows host: the local time of day from GetLocalTime, which has milliseconds.
#include <windows.h>

#include "numbers/clock.h"

namespace morvanel {
namespace {

class WindowsClock final : public ClockHost {
 public:
  ClockReading read() override {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    ClockReading reading;
    reading.hour = now.wHour;
    reading.minute = now.wMinute;
    reading.second = now.wSecond;
    reading.hundredths = now.wMilliseconds / 10;
    return reading;
  }
};

}  // namespace

ClockHost& platform_clock_host() {
  static WindowsClock windows;
  return windows;
}

}  // namespace morvanel
