// The selection and file-name dialogue that follows the menu.
//
// The selection prompt stands on the row where the menu left the cursor and is asked again while
// the typed value is above 1, each time after "Use Zero or 1 Only - Please". A value of 0 ends the
// program normally; any other value shows the header box and asks for the two file names. An
// empty output name becomes "OUTFILE.WS"; nothing else is done to the names.
#pragma once

#include "failures/byte_string.h"

namespace morvanel {

struct FileNames {
  ByteString input_name;
  ByteString output_name;
};

// Runs the dialogue on the program's console and keyboard. Ends the program on a zero selection;
// errors 6 and 13 of the selection are not trapped.
FileNames run_dialogue();

}  // namespace morvanel
