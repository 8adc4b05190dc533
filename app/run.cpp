#include "app/run.h"

#include <optional>

#include "app/filter.h"
#include "app/report.h"
#include "console/console.h"
#include "failures/failures.h"

namespace morvanel {
namespace {

// The recovery point of the one error trap: the input file could not be opened.
[[noreturn]] void abort_run(const ByteString& input_name) {
  Console& screen = console();
  screen.clear_screen();
  screen.print_line("");
  // The name as typed, each byte its glyph: a typed ♪ or ◙ is no line end.
  screen.print_glyph_line(ByteString("File ") + input_name +
                          ByteString(" does not exist. - Aborting"));
  screen.print_line("");
  end_program();
}

}  // namespace

void run_conversion(const ByteString& input_name, const ByteString& output_name) {
  Console& screen = console();
  screen.print_line("                             ----- Working -----");
  screen.print_line("");
  const std::optional<float> start_time = convert_file(input_name, output_name);
  if (!start_time) abort_run(input_name);
  report_elapsed_time(*start_time);
}

}  // namespace morvanel
