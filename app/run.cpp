#include "app/run.h"

#include "app/filter.h"
#include "app/report.h"
#include "console/console.h"
#include "failures/failures.h"
#include "files/files.h"
#include "numbers/clock.h"

namespace morvanel {
namespace {

constexpr int kInput = 1;
constexpr int kOutput = 2;

// The recovery point of the one error trap: the input file could not be opened.
[[noreturn]] void abort_run(const ByteString& input_name) {
  Console& screen = console();
  screen.clear_screen();
  screen.print_line("");
  screen.print_line(ByteString("File ") + input_name + ByteString(" does not exist. - Aborting"));
  screen.print_line("");
  end_program();
}

}  // namespace

void run_conversion(const ByteString& input_name, const ByteString& output_name) {
  // The read buffer starts as one blank, the carriage-return value is 0x0D and the three state
  // values start empty: FilterState's own starting values.
  FilterState state;
  Console& screen = console();
  screen.print_line("                             ----- Working -----");
  screen.print_line("");

  set_error_trap();
  try {
    open_binary(input_name, kInput);
  } catch (const TrappedFailure&) {
    abort_run(input_name);
  }
  clear_error_trap();

  // Writing mode empties a file that already has this name once it is closed; byte access alone
  // would leave its old bytes beyond the end of the new document.
  open_output(output_name, kOutput);
  close_file(kOutput);
  open_binary(output_name, kOutput);

  const float start_time = time_of_day();
  filter_bytes(state);
  close_file(kInput);
  close_file(kOutput);
  report_elapsed_time(start_time);
}

}  // namespace morvanel
