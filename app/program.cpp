#include "app/program.h"

#include <new>

#include "app/dialogue.h"
#include "app/run.h"
#include "app/screens.h"
#include "console/terminal.h"
#include "failures/failures.h"

namespace morvanel {

int run_program() {
  claim_standard_streams();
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

}  // namespace morvanel
