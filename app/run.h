// The conversion run: between the file-name dialogue and the elapsed-time report.
#pragma once

#include "failures/byte_string.h"

namespace morvanel {

// Shows the working line, opens the input as file 1 under the error trap (a failure there takes
// the abort path: "File <name> does not exist. - Aborting" and the normal end), empties and opens
// the output as file 2, starts the clock, converts, closes both files and hands the start time to
// the elapsed-time report, which ends the program. Any other failure ends the program with the
// failure report.
[[noreturn]] void run_conversion(const ByteString& input_name, const ByteString& output_name);

}  // namespace morvanel
