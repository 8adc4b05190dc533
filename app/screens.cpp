#include "app/screens.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "console/console.h"
#include "failures/failures.h"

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
constexpr std::size_t kRowWidth = kIndent + 1 + kInside + 1;

// A row is made in place; only its ByteString takes string memory, and a failure to get it is
// raised at the line that asks for the row.
ByteString box_row(char left, std::size_t blanks, std::string_view text, char fill, char right,
                   Where where) {
  std::array<char, kRowWidth> row;
  row.fill(' ');
  row[kIndent] = left;
  char* inside = row.data() + kIndent + 1;
  std::fill(inside, inside + kInside, fill);
  text = text.substr(0, kInside - std::min(blanks, kInside));
  std::copy(text.begin(), text.end(), inside + std::min(blanks, kInside));
  row[kRowWidth - 1] = right;
  return ByteString(std::string_view(row.data(), row.size()), where);
}

// A row of text inside the side borders, `blanks` blanks before it.
ByteString text_row(std::size_t blanks, std::string_view text, Where where = Where::current()) {
  return box_row(kDoubleVertical, blanks, text, ' ', kDoubleVertical, where);
}

ByteString line_row(char left, char fill, char right, Where where = Where::current()) {
  return box_row(left, 0, "", fill, right, where);
}

ByteString empty_row(Where where = Where::current()) { return text_row(0, "", where); }

// Rows 1 to 4, the same on both screens. The version row goes out in three pieces, left part,
// version, right part; the fit rule keeps them on one row.
void show_box_top() {
  Console& screen = console();
  screen.print_line(line_row(kDoubleDownRight, kDoubleHorizontal, kDoubleDownLeft));
  screen.print_line(text_row(25, "MORVANEL"));
  constexpr std::string_view kVersionLabel = "Version. No. ";
  constexpr std::size_t kLabelBlanks = 23;
  std::array<char, kIndent + 1 + kLabelBlanks + kVersionLabel.size()> left;
  left.fill(' ');
  left[kIndent] = kDoubleVertical;
  std::copy(kVersionLabel.begin(), kVersionLabel.end(), left.end() - kVersionLabel.size());
  std::array<char, 19 + 1> right;
  right.fill(' ');
  right.back() = kDoubleVertical;
  screen.print_text(ByteString(std::string_view(left.data(), left.size())));
  screen.print_text(version_text());
  screen.print_line(ByteString(std::string_view(right.data(), right.size())));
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
  screen.print_line(text_row(1, "This program is free under the MIT license: anyone may"));
  screen.print_line(text_row(1, "use, copy, change and give it away or sell it, as long"));
  screen.print_line(text_row(1, "as the copyright and license notice stay in every copy."));
  screen.print_line(text_row(1, "It comes with no warranty; use it at your own risk."));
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
