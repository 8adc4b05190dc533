// The two screens of the utility: the boxed menu at start and the header box of the dialogue.
#pragma once

#include "failures/byte_string.h"

namespace morvanel {

// The version shown on both screens, which every package and archive takes
// (packaging/version.sh).
const ByteString& version_text();

// Sets the text mode, clears the screen and draws the 22 rows of the menu box and one empty row:
// the cursor is left at row 24, column 1, for the dialogue.
void show_menu();

// Clears the screen and draws the header box (rows 1 to 5) and one empty row: the cursor is left
// at row 7, column 1.
void show_header();

}  // namespace morvanel
