#include "app/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "tests/screen_texts.h"

namespace morvanel {
namespace {

using screen_texts::box_row;
using screen_texts::kMenuRows;

// Runs the screens on a fresh Console in place of the program's one.
class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() { install_console(&screen); }
  // Uninstalls the console before the member it points to is destroyed.
  ~ScreensTest() override { install_console(nullptr); }
  Console screen;
};

TEST_F(ScreensTest, MenuIsTwentyTwoBoxRowsAndLeavesTheCursorOnRow24) {
  // Text left on row 10 would show up in the comparison if show_menu did not clear the screen.
  screen.move_cursor(10, 30);
  screen.print_text("left over from before");
  show_menu();
  for (std::size_t i = 0; i < kMenuRows.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    const std::string expected = box_row(kMenuRows[i]);
    ASSERT_EQ(expected.size(), 70u);
    // The 70 box characters and 10 blanks fill the 80 columns.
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
  // The taller menu goes first, so blank rows from 6 on prove that the header clears it.
  show_menu();
  show_header();
  for (std::size_t i = 0; i < 4; ++i) {
    const int row = static_cast<int>(i) + 1;
    EXPECT_EQ(screen.row_text(row), box_row(kMenuRows[i]) + std::string(10, ' '));
  }
  EXPECT_EQ(screen.row_text(5),
            box_row(screen_texts::kHeaderClosingRow) + std::string(10, ' '));
  for (int row = 6; row <= 25; ++row) EXPECT_EQ(screen.row_text(row), std::string(80, ' '));
  EXPECT_EQ(screen.row(), 7);
  EXPECT_EQ(screen.column(), 1);
}

// Rows 17 to 20 state the terms of LICENSE (MIT) in brief: anyone may copy, change and give the
// program away, the copyright and license notice kept; no warranty. Each row is one blank and then
// its whole text inside the borders, none cut off by the right border.
TEST_F(ScreensTest, TermsRowsFitInsideTheBoxAndStateTheMitTerms) {
  show_menu();
  std::string terms;
  for (int row = 17; row <= 20; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    const screen_texts::BoxRow& expected = kMenuRows[static_cast<std::size_t>(row - 1)];
    ASSERT_EQ(expected.blanks, 1u);
    EXPECT_LE(expected.blanks + expected.text.size(), screen_texts::kInterior);
    const std::string shown = screen.row_text(row);
    ASSERT_EQ(shown.size(), 80u);
    EXPECT_EQ(shown[9], '\xBA');
    EXPECT_EQ(shown[69], '\xBA');
    EXPECT_EQ(shown[10], ' ');
    EXPECT_NE(shown[11], ' ');
    const std::string inside = shown.substr(11, 58);
    const std::string text = inside.substr(0, inside.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, expected.text);
    terms += text + " ";
  }
  for (const char* point : {"MIT license", "copy", "change", "give it away", "copyright",
                            "license notice", "no warranty"}) {
    EXPECT_NE(terms.find(point), std::string::npos) << "no \"" << point << "\" in: " << terms;
  }
  EXPECT_EQ(terms.find("unchanged"), std::string::npos) << terms;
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
  for (const auto& r : kMenuRows) expected += box_row(r) + "\r\n";
  expected += "\r\n";
  EXPECT_EQ(sink.bytes, expected);
}

}  // namespace
}  // namespace morvanel
