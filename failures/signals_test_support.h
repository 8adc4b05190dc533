// What the signal tests share: a terminal layer that records what check_signals asks of it.
#pragma once

#include <string>

#include "failures/failures.h"

namespace morvanel::testing_support {

class RecordingTerminal : public TerminalSignals {
 public:
  std::string calls;
  void give_back() override { calls += "give back;"; }
  void take_again() override { calls += "take again;"; }
  void resized() override { calls += "resized;"; }
};

}  // namespace morvanel::testing_support
