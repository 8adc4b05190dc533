#include "app/program.h"

#include <new>

#include "app/dialogue.h"
#include "app/run.h"
#include "app/screens.h"
#include "console/terminal.h"
#include "failures/failures.h"

namespace morvanel {

namespace {

// The exit status of a start-up that could not set up the program's memory.
constexpr int kStartUpFailed = 255;

}  // namespace

int run_program() {
  claim_standard_streams();
  install_break_handling();
  // Without the memory for the run, start_terminal has written "Out of memory" and changed
  // nothing else.
  if (!start_terminal()) {
    restore_break_handling();
    return kStartUpFailed;
  }
  try {
    show_menu();
    const FileNames names = run_dialogue();
    run_conversion(names.input_name, names.output_name);
  } catch (const ProgramEnd& e) {
    return take_end(e);
  } catch (const std::bad_alloc&) {
    // Every step turns exhausted memory into error 7 or 14 raised at its own call, so that the
    // report's address names that call. This is only the net under them: an end through the
    // cleanup rather than none.
    return take_end(ProgramEnd{EndKind::failure, kOutOfMemory, address_of(Where::current()), 0});
  }
}

}  // namespace morvanel
