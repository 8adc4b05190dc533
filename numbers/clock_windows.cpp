// The clock of a Windows host: the local time of day from GetLocalTime, which has milliseconds.
#include <windows.h>

#include "numbers/clock.h"

namespace morvanel {

ClockReading read_local_clock() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  ClockReading reading;
  reading.hour = now.wHour;
  reading.minute = now.wMinute;
  reading.second = now.wSecond > 59 ? 59 : now.wSecond;
  reading.hundredths = now.wSecond > 59 ? 99 : now.wMilliseconds / 10;
  return reading;
}

}  // namespace morvanel
