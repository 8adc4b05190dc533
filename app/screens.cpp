#include "app/screens.h"

#include <string>
#include <string_view>

#include "console/console.h"

namespace morvanel {
namespace {

// Code page 437 box-drawing bytes.
constexpr char kDoubleDownRight = '\xC9';            // ╔
constexpr char kDoubleHorizontal = '\xCD';           // ═
constexpr char kDoubleDownLeft = '\xBB';             // ╗
constexpr char kDoubleVertical = '\xBA';             // ║
constexpr char kDoubleVerticalSingleRight = '\xC7';  // ╟
constexpr char kSingleHorizontal = '\xC4';           // ─
constexpr char kDoubleUpRight = '\xC8';              // ╚
constexpr char kDoubleUpLeft = '\xBC';               // ╝
constexpr char kDoubleUpSingleRight = '\xD3';        // ╙
constexpr char kDoubleUpSingleLeft = '\xBD';         // ╜

// Every box row: 9 blanks, the left border, 59 columns inside, the right border: 70 characters.
constexpr std::size_t kIndent = 9;
constexpr std::size_t kInside = 59;

ByteString box_row(char left, std::string inside, char right) {
  inside.resize(kInside, ' ');
  std::string row(kIndent, ' ');
  row.push_back(left);
  row += inside;
  row.push_back(right);
  return ByteString(std::string_view(row));
}

// A row of text inside the side borders, `blanks` blanks before it.
ByteString text_row(std::size_t blanks, std::string_view text) {
  return box_row(kDoubleVertical, std::string(blanks, ' ').append(text), kDoubleVertical);
}

ByteString line_row(char left, char fill, char right) {
  return box_row(left, std::string(kInside, fill), right);
}

ByteString empty_row() { return text_row(0, ""); }

// Rows 1 to 4, the same on both screens. The version row goes out in three pieces, left part,
// version, right part; the fit rule keeps them on one row.
void show_box_top() {
  Console& screen = console();
  screen.print_line(line_row(kDoubleDownRight, kDoubleHorizontal, kDoubleDownLeft));
  screen.print_line(text_row(25, "MORVANEL"));
  const std::string left =
      std::string(kIndent, ' ') + kDoubleVertical + std::string(23, ' ') + "Version. No. ";
  const std::string right = std::string(19, ' ') + kDoubleVertical;
  screen.print_text(ByteString(std::string_view(left)));
  screen.print_text(version_text());
  screen.print_line(ByteString(std::string_view(right)));
  screen.print_line(text_row(9, "Free text-to-WordStar conversion utility"));
}

}  // namespace

const ByteString& version_text() {
  static const ByteString version("1.02");
  return version;
}

void show_menu() {
  Console& screen = console();
  version_text();  // the first call sets the version, here before anything is shown
  screen.set_text_mode();
  screen.clear_screen();
  show_box_top();
  // The separator ends in a double vertical bar, not in a T-piece.
  screen.print_line(line_row(kDoubleVerticalSingleRight, kSingleHorizontal, kDoubleVertical));
  screen.print_line(text_row(24, "MAIN MENU"));
  screen.print_line(empty_row());
  screen.print_line(text_row(6, "0 = EXIT to DOS Operating System"));
  screen.print_line(text_row(6, "1 = Run the Program"));
  screen.print_line(empty_row());
  screen.print_line(text_row(1, "This program will take an ASCII file, remove all extra"));
  screen.print_line(text_row(1, "spaces and convert end of line carriage return/linefeed"));
  screen.print_line(text_row(1, "character pairs to Wordstar soft CR/LF pairs.  It keeps"));
  screen.print_line(text_row(1, "the double CR/LF pairs at the ends of each paragraph."));
  screen.print_line(text_row(1, "Be sure every paragraph ends with two CR/LF pairs."));
  screen.print_line(empty_row());
  screen.print_line(text_row(1, "This program is free: anyone may copy, use and give it"));
  screen.print_line(text_row(1, "away without charge, alone or with other programs, as"));
  screen.print_line(text_row(1, "long as it is passed on whole and unchanged. It comes"));
  screen.print_line(text_row(1, "with no warranty of any kind; use it at your own risk."));
  screen.print_line(empty_row());
  screen.print_line(line_row(kDoubleUpRight, kDoubleHorizontal, kDoubleUpLeft));
  screen.print_line("");
}

void show_header() {
  Console& screen = console();
  screen.clear_screen();
  show_box_top();
  // The double vertical bars end on a single horizontal line.
  screen.print_line(line_row(kDoubleUpSingleRight, kSingleHorizontal, kDoubleUpSingleLeft));
  screen.print_line("");
}

}  // namespace morvanel
