#include "app/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"

namespace morvanel {
namespace {

struct BoxRow {
  char left;
  std::size_t blanks;  // before the text
  std::string text;    // or, for a line row, 59 times `fill`
  char right;
  char fill = 0;
};

std::string expected_row(const BoxRow& r) {
  std::string inside = r.fill != 0 ? std::string(59, r.fill) : std::string(r.blanks, ' ') + r.text;
  inside.resize(59, ' ');
  return std::string(9, ' ') + r.left + inside + r.right;
}

const std::vector<BoxRow>& menu_rows() {
  static const std::vector<BoxRow> rows{
      {'\xC9', 0, "", '\xBB', '\xCD'},
      {'\xBA', 25, "MORVANEL", '\xBA'},
      {'\xBA', 23, "Version. No. 1.02", '\xBA'},
      {'\xBA', 9, "Free text-to-WordStar conversion utility", '\xBA'},
      {'\xC7', 0, "", '\xBA', '\xC4'},
      {'\xBA', 24, "MAIN MENU", '\xBA'},
      {'\xBA', 0, "", '\xBA'},
      {'\xBA', 6, "0 = EXIT to DOS Operating System", '\xBA'},
      {'\xBA', 6, "1 = Run the Program", '\xBA'},
      {'\xBA', 0, "", '\xBA'},
      {'\xBA', 1, "This program will take an ASCII file, remove all extra", '\xBA'},
      {'\xBA', 1, "spaces and convert end of line carriage return/linefeed", '\xBA'},
      {'\xBA', 1, "character pairs to Wordstar soft CR/LF pairs.  It keeps", '\xBA'},
      {'\xBA', 1, "the double CR/LF pairs at the ends of each paragraph.", '\xBA'},
      {'\xBA', 1, "Be sure every paragraph ends with two CR/LF pairs.", '\xBA'},
      {'\xBA', 0, "", '\xBA'},
      {'\xBA', 1, "This program is free: anyone may copy, use and give it", '\xBA'},
      {'\xBA', 1, "away without charge, alone or with other programs, as", '\xBA'},
      {'\xBA', 1, "long as it is passed on whole and unchanged. It comes", '\xBA'},
      {'\xBA', 1, "with no warranty of any kind; use it at your own risk.", '\xBA'},
      {'\xBA', 0, "", '\xBA'},
      {'\xC8', 0, "", '\xBC', '\xCD'},
  };
  return rows;
}

// Runs the screens on a fresh Console in place of the program's one.
class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() { install_console(&screen); }
  ~ScreensTest() override { install_console(nullptr); }
  Console screen;
};

TEST_F(ScreensTest, MenuIsTwentyTwoBoxRowsAndLeavesTheCursorOnRow24) {
  screen.move_cursor(10, 30);
  screen.print_text("left over from before");
  show_menu();
  const auto& rows = menu_rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const std::string expected = expected_row(rows[i]);
    ASSERT_EQ(expected.size(), 70u);
    EXPECT_EQ(screen.row_text(row), expected + std::string(10, ' ')) << "row " << row;
  }
  for (int row = 23; row <= 25; ++row) EXPECT_EQ(screen.row_text(row), std::string(80, ' '));
  EXPECT_EQ(screen.row(), 24);
  EXPECT_EQ(screen.column(), 1);
  EXPECT_EQ(screen.cursor_row(), 24);
  // The separator ends in a double bar, not a T-piece.
  EXPECT_EQ(screen.cell(5, 10).byte, 0xC7);
  EXPECT_EQ(screen.cell(5, 70).byte, 0xBA);
}

TEST_F(ScreensTest, HeaderIsFiveRowsOnAClearedScreen) {
  show_menu();
  show_header();
  for (std::size_t i = 0; i < 4; ++i) {
    const int row = static_cast<int>(i) + 1;
    EXPECT_EQ(screen.row_text(row), expected_row(menu_rows()[i]) + std::string(10, ' '));
  }
  EXPECT_EQ(screen.row_text(5),
            expected_row({'\xD3', 0, "", '\xBD', '\xC4'}) + std::string(10, ' '));
  for (int row = 6; row <= 25; ++row) EXPECT_EQ(screen.row_text(row), std::string(80, ' '));
  EXPECT_EQ(screen.row(), 7);
  EXPECT_EQ(screen.column(), 1);
}

struct Sink : OutputSink {
  std::string bytes;
  void write(std::string_view b) override { bytes.append(b); }
};

TEST_F(ScreensTest, RedirectedMenuIsOneLinePerRowWithTheVersionRowWhole) {
  Sink sink;
  screen.redirect_output(&sink);
  show_menu();
  std::string expected;
  for (const BoxRow& r : menu_rows()) expected += expected_row(r) + "\r\n";
  expected += "\r\n";
  EXPECT_EQ(sink.bytes, expected);
}

}  // namespace
}  // namespace morvanel
