// The whole program: the menu, the dialogue, the conversion run, and the end it takes.
#pragma once

namespace morvanel {

// Runs the program from its start to its end and gives the exit status. Every end (normal, after
// a failure, break, a stop signal) arrives as a ProgramEnd and leaves through take_end, which
// closes the files and puts the terminal back.
int run_program();

}  // namespace morvanel
