#include "app/dialogue.h"

#include <cstdint>

#include "app/screens.h"
#include "app/text_to_number.h"
#include "console/console.h"
#include "console/input_field.h"
#include "failures/failures.h"

namespace morvanel {

FileNames run_dialogue() {
  Console& screen = console();
  // Row 24 after the menu on the standard screen: the bottom row of the text window.
  const std::int16_t prompt_row = screen.cursor_row();

  for (;;) {
    screen.move_cursor(prompt_row, 1);
    const ByteString selection_text =
        input_field("Enter Your Selection Number (0 or 1 Only ) ", false);
    // The text is read once for each test; both are exact comparisons of doubles.
    if (text_to_number(selection_text) > 1.0) {
      screen.print_line("Use Zero or 1 Only - Please");
      continue;
    }
    if (text_to_number(selection_text) == 0.0) end_program();
    break;
  }

  show_header();
  screen.print_line("");
  FileNames names;
  names.input_name = input_field("                 Enter File Name to Convert: ", true);
  names.output_name = input_field("                     Enter Output File Name: ", true);
  screen.print_line("");
  if (names.output_name.empty()) names.output_name = "OUTFILE.WS";
  return names;
}

}  // namespace morvanel
