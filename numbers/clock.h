// The clock: the local time of day in seconds since midnight, as a single.
//
// The host's side of it is one call, read through one ClockHost: the platform's own
// (numbers/clock_posix.cpp, numbers/clock_windows.cpp, chosen by the build) unless another one is
// installed with set_clock_host, as tests do to read fixed times.
#pragma once

namespace morvanel {

// A reading of the local wall clock, the fraction of the second cut to whole hundredths.
struct ClockReading {
  int hour = 0;        // 0 to 23
  int minute = 0;      // 0 to 59
  int second = 0;      // 0 to 59, or 60 in a leap second
  int hundredths = 0;  // 0 to 99
};

class ClockHost {
 public:
  // The local wall clock now, as the host tells it (a leap second as second 60).
  virtual ClockReading read() = 0;

 protected:
  // Not deleted through this interface: the host's own lives as long as the process, including
  // the handlers that run at exit.
  ~ClockHost() = default;
};

// The clock host in use.
ClockHost& clock_host();
// Installs a clock host in place of the platform's own; nullptr puts the platform's own back.
void set_clock_host(ClockHost* host);
// The platform's own clock host.
ClockHost& platform_clock_host();

// The seconds since midnight of a reading: N / 100 rounded to the nearest single, where N is
// the whole hundredths since midnight (0 to 8,639,999). Formed at working precision, then
// stored into a single, which gives the nearest single for every N.
float seconds_since_midnight(const ClockReading& reading);

// The time of day of the clock host in use. A leap second reads as 23:59:59.99 does (second 59,
// 99 hundredths), so that no time of day passes the last hundredth of the day.
float time_of_day();

}  // namespace morvanel
