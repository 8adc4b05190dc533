// The elapsed-time report: the last step of a conversion run.
#pragma once

#include "failures/byte_string.h"

namespace morvanel {

// The text that ends the completion line for an elapsed time in seconds: " 5.5 sec",
// " 1 min   15 sec" or " 1 hrs   2 min   5 sec". The minutes and hours forms are computed at
// working precision, where a quotient that is exactly whole can round just below it and lose a
// unit (61 seconds shows as " 1 min   0 sec"). A negative time, from a run across midnight,
// shows in the seconds form.
ByteString time_text(float elapsed);

// Reads the clock, prints the completion line for the time since start_time and an empty line,
// and ends the program normally.
[[noreturn]] void report_elapsed_time(float start_time);

}  // namespace morvanel
