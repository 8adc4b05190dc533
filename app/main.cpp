// MORVANEL: turns a plain text file into a WordStar document.
//
// One straight sequence: the menu, the dialogue, the conversion run. Every end of the program
// (normal, after a failure, break, a stop signal) arrives here as a ProgramEnd and leaves through
// take_end, which closes the files and puts the terminal back.
#include <new>

#include "app/dialogue.h"
#include "app/run.h"
#include "app/screens.h"
#include "console/terminal.h"
#include "console/terminal_host.h"
#include "failures/failures.h"

int main() {
  using namespace morvanel;
  terminal_host().claim_standard_streams();
  install_break_handling();
  try {
    start_terminal();
    show_menu();
    const FileNames names = run_dialogue();
    run_conversion(names.input_name, names.output_name);
  } catch (const ProgramEnd& e) {
    return take_end(e);
  } catch (const std::bad_alloc&) {
    return take_end(ProgramEnd{EndKind::failure, kOutOfMemory, address_of(Where::current()), 0});
  }
}
