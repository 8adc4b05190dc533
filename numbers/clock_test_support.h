// For tests: a clock host that gives the readings of a function, installed in place of the
// platform's own for as long as it lives.
#pragma once

#include <functional>
#include <utility>

#include "numbers/clock.h"

namespace morvanel::testing_support {

class ScriptedClock : public ClockHost {
 public:
  explicit ScriptedClock(std::function<ClockReading()> readings) : readings_(std::move(readings)) {
    set_clock_host(this);
  }
  ~ScriptedClock() { set_clock_host(nullptr); }
  ScriptedClock(const ScriptedClock&) = delete;
  ScriptedClock& operator=(const ScriptedClock&) = delete;

  ClockReading read() override { return readings_(); }

 private:
  std::function<ClockReading()> readings_;
};

}  // namespace morvanel::testing_support
