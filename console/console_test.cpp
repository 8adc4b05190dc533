/*
 * Drives Console without a terminal and reads the result back from its cells, its cursor and the
 * bytes it sends, so the screen rules are fixed as exact rows and columns. GoogleTest builds a new
 * ConsoleTest for each TEST_F, so those tests start from a blank 80 x 25 screen, with the text
 * window in rows 1 to 24 and the key line in row 25. A sink or display made inside a test takes
 * the place of redirected output or the terminal. Console owns neither, so they must live as long
 * as it uses them.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

namespace morvanel {
namespace {

std::string blanks(int n) { return std::string(static_cast<std::size_t>(n), ' '); }

ByteString bs(const std::string& s) { return ByteString(std::string_view(s)); }

// A text of n bytes, each row of the screen then shows which byte landed where.
ByteString letters(int n) {
  std::string s;
  // The alphabet repeats every 26 bytes, which does not divide 80, so wrapped rows start with
  // different letters: byte 80 is 'c' (80 % 26 = 2).
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return bs(s);
}

// Joins the pieces Console sends, so the tests compare the whole byte stream and do not depend on
// where its buffer was split.
struct RecordingSink : OutputSink {
  std::string bytes;
  void write(std::string_view b) override { bytes.append(b); }
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() { c.clear_screen(); }
  // Fills rows 1 to 24 with a letter per row, the key line with 'K'.
  void fill_rows() {
    for (int r = 1; r <= 24; ++r) {
      c.move_cursor(r, 1);
      // 80 letters from column 1 end in the pending wrap, so even row 24 ('X') is filled without a
      // scroll; the next move_cursor ends that wrap.
      c.print_text(bs(std::string(80, static_cast<char>('A' + r - 1))));
    }
    // Row 25 can be reached only while the key strip is hidden; with the strip shown this call
    // raises error 5. The 79 letters leave column 80 of the key line blank.
    c.move_cursor(25, 1);
    c.print_text(bs(std::string(79, 'K')));
  }
  Console c;
};

TEST_F(ConsoleTest, ClearScreenBlanksEverythingAndHomesTheCursor) {
  fill_rows();
  c.clear_screen();
  for (int r = 1; r <= 25; ++r) EXPECT_EQ(c.row_text(r), blanks(80)) << "row " << r;
  EXPECT_EQ(c.row(), 1);
  EXPECT_EQ(c.column(), 1);
  // row_text gives only the bytes, so one cell is compared whole to check the attribute too.
  EXPECT_EQ(c.cell(25, 80), (Cell{0x20, 7}));
}

TEST_F(ConsoleTest, ClearScreenRedrawsTheKeyStripWhenShown) {
  c.show_key_strip();
  c.move_cursor(24, 1);
  c.print_line("x");  // scrolls the window, never the key line
  c.clear_screen();
  std::string strip = blanks(80);
  // String index 8 * k is screen column 8 * k + 1: the digits stand in columns 1, 9, ... 65, and
  // "10" in columns 73 and 74.
  for (int k = 0; k < 9; ++k) strip[static_cast<std::size_t>(8 * k)] = static_cast<char>('1' + k);
  strip[72] = '1';
  strip[73] = '0';
  EXPECT_EQ(c.row_text(25), strip);
  c.erase_key_strip();
  EXPECT_EQ(c.row_text(25), blanks(80));
}

TEST_F(ConsoleTest, PrintLineOfSeventyCharactersUsesOneRow) {
  c.print_line(letters(70));
  EXPECT_EQ(c.row_text(1), letters(70).str() + blanks(10));
  EXPECT_EQ(c.row(), 2);
  EXPECT_EQ(c.column(), 1);
}

TEST_F(ConsoleTest, EightyCharactersEndInThePendingWrapWithoutAnEmptyRow) {
  c.print_text(letters(80));
  EXPECT_EQ(c.row(), 1);
  EXPECT_EQ(c.column(), 81);
  EXPECT_EQ(c.cursor_row(), 2);
  // The line end uses up the pending wrap: it goes from row 1 to row 2, not to row 3, so a full
  // row is not followed by an empty one.
  c.new_line();
  EXPECT_EQ(c.row(), 2);
  EXPECT_EQ(c.column(), 1);
  c.print_line("next");
  EXPECT_EQ(c.row_text(2).substr(0, 4), "next");
}

TEST_F(ConsoleTest, EightyOneCharactersPutTheLastOneOnTheNextRow) {
  c.print_line(letters(81));
  EXPECT_EQ(c.row_text(1), letters(80).str());
  EXPECT_EQ(c.row_text(2), "c" + blanks(79));
  EXPECT_EQ(c.row(), 3);
  EXPECT_EQ(c.column(), 1);
}

TEST_F(ConsoleTest, FitRuleAtColumn47) {
  struct Case {
    int length;
    int end_row;
    int end_column;
  };
  // Column 47 leaves 81 - 47 = 34 columns. 34 bytes fit and end in the pending wrap at 81; 35
  // start on row 2 and end at column 36; the empty text returns before the fit rule and moves
  // nothing.
  for (const Case& k : {Case{34, 1, 81}, Case{35, 2, 36}, Case{0, 1, 47}}) {
    c.clear_screen();
    c.print_text(bs(std::string(46, '-')));
    ASSERT_EQ(c.column(), 47);
    c.print_text(letters(k.length));
    EXPECT_EQ(c.row(), k.end_row) << k.length;
    EXPECT_EQ(c.column(), k.end_column) << k.length;
    if (k.length == 35) {
      EXPECT_EQ(c.row_text(1), std::string(46, '-') + blanks(34));
    }
  }
}

TEST_F(ConsoleTest, FitRuleSendsLongTextsToTheNextRowAndLeavesColumnOneAlone) {
  c.print_text("ab");
  c.print_text(letters(256));  // 256 bytes never fit behind column 1
  EXPECT_EQ(c.row_text(1), "ab" + blanks(78));
  EXPECT_EQ(c.row_text(2), letters(80).str());
  c.clear_screen();
  c.print_text(letters(256));  // from column 1 it just wraps
  EXPECT_EQ(c.row_text(1), letters(80).str());
  // 256 = 3 * 80 + 16, so three full rows and 16 bytes of row 4 are used, which leaves the cursor
  // at column 17.
  EXPECT_EQ(c.row(), 4);
  EXPECT_EQ(c.column(), 17);
}

TEST_F(ConsoleTest, PendingWrapSendsAnyTextToTheNextRowButNotTheEmptyText) {
  c.print_text(letters(80));
  c.print_text("");
  EXPECT_EQ(c.row(), 1);
  EXPECT_EQ(c.column(), 81);
  // At column 81 no columns are left, so even one byte starts a new row.
  c.print_text("z");
  EXPECT_EQ(c.row_text(2), "z" + blanks(79));
}

TEST_F(ConsoleTest, TwentyThreeLinesReachRow24AndTheNextOneScrolls) {
  // Appended rather than "row" + std::to_string(i): GCC 12 warns falsely of overlapping copies
  // (-Wrestrict) in the standard library's operator+ for that on some processors (s390x).
  for (int i = 1; i <= 22; ++i) c.print_line(bs(std::string("row").append(std::to_string(i))));
  // The 22 lines leave the cursor on row 23; this empty one takes it to row 24 without a scroll.
  // The line end after "last" is the first to scroll.
  c.print_line("");
  EXPECT_EQ(c.row(), 24);
  EXPECT_EQ(c.column(), 1);
  EXPECT_EQ(c.row_text(1).substr(0, 4), "row1");
  c.print_line("last");
  EXPECT_EQ(c.row(), 24);
  EXPECT_EQ(c.row_text(1).substr(0, 4), "row2");
  EXPECT_EQ(c.row_text(22), blanks(80));  // the empty row moved up
  EXPECT_EQ(c.row_text(23).substr(0, 4), "last");
  EXPECT_EQ(c.row_text(24), blanks(80));
}

TEST_F(ConsoleTest, ScrollingNeverTouchesTheKeyLine) {
  fill_rows();
  const std::string key_line = c.row_text(25);
  c.move_cursor(24, 1);
  c.print_line(letters(200));  // wraps over three rows, scrolling each time
  EXPECT_EQ(c.row_text(25), key_line);
  // Two wraps and the final line end scroll three times: the rows of A, B and C are gone, W moves
  // from row 23 to 20, and the text's first 80 bytes, written over the X row, end on row 21.
  EXPECT_EQ(c.row_text(1), std::string(80, 'D'));
  EXPECT_EQ(c.row_text(20), std::string(80, 'W'));
  EXPECT_EQ(c.row_text(21), letters(80).str());
  EXPECT_EQ(c.row(), 24);
}

TEST_F(ConsoleTest, NewLineFromTheKeyLineScrollsTheWindow) {
  fill_rows();
  c.move_cursor(25, 3);
  c.new_line();
  EXPECT_EQ(c.row(), 24);
  EXPECT_EQ(c.column(), 1);
  EXPECT_EQ(c.row_text(23), std::string(80, 'X'));
  EXPECT_EQ(c.row_text(24), blanks(80));
  EXPECT_EQ(c.row_text(25).substr(0, 79), std::string(79, 'K'));
}

TEST_F(ConsoleTest, CursorRowInThePendingWrap) {
  struct Case {
    int row;
    int expected;
  };
  // A character in column 80 makes the wrap pending. From row 23 the next one would go to row 24;
  // from row 24 the window would scroll under it; from the key line it would return to row 24.
  for (const Case& k : {Case{1, 2}, Case{23, 24}, Case{24, 24}, Case{25, 24}}) {
    c.move_cursor(k.row, 80);
    EXPECT_EQ(c.cursor_row(), k.row) << k.row;
    c.put_char('x');
    EXPECT_EQ(c.column(), 81);
    EXPECT_EQ(c.cursor_row(), k.expected) << k.row;
    EXPECT_EQ(c.row(), k.row);  // cursor_row changes nothing
  }
}

TEST_F(ConsoleTest, MoveCursorLimits) {
  struct Case {
    int row;
    int column;
    bool strip;
    bool allowed;
  };
  // Values below 0 or above 255 fail the first range check, the others the check against window
  // and width; both give the same error. Row 25 is allowed or not depending on the strip alone.
  const Case cases[] = {
      {24, 1, false, true},  {25, 1, false, true},   {25, 1, true, false},   {1, 80, false, true},
      {0, 1, false, false},  {26, 1, false, false},  {1, 0, false, false},   {1, 81, false, false},
      {-1, 1, false, false}, {256, 1, false, false}, {1, 256, false, false},
  };
  for (const Case& k : cases) {
    c.clear_screen();
    if (k.strip) c.show_key_strip();
    c.print_text("abc");
    if (k.allowed) {
      c.move_cursor(k.row, k.column);
      EXPECT_EQ(c.row(), k.row);
      EXPECT_EQ(c.column(), k.column);
    } else {
      // A plain EXPECT_THROW would not show which failure was raised, so the exception is caught
      // to compare its kind and number.
      try {
        c.move_cursor(k.row, k.column);
        ADD_FAILURE() << k.row << "," << k.column << " was allowed";
      } catch (const ProgramEnd& e) {
        EXPECT_EQ(e.kind, EndKind::failure);
        EXPECT_EQ(e.number, kIllegalFunctionCall);
      }
      // A refused move leaves the cursor where "abc" left it, as both checks come before the
      // assignment.
      EXPECT_EQ(c.row(), 1);
      EXPECT_EQ(c.column(), 4);
    }
    // clear_screen keeps a shown strip and draws it again, so it must be erased before the next
    // case.
    if (k.strip) c.erase_key_strip();
  }
}

TEST_F(ConsoleTest, MoveCursorEndsThePendingWrapAndChangesNoCell) {
  c.print_text(letters(80));
  c.move_cursor(1, 80);
  EXPECT_EQ(c.column(), 80);
  EXPECT_EQ(c.cursor_row(), 1);
  EXPECT_EQ(c.row_text(1), letters(80).str());
}

TEST_F(ConsoleTest, ControlBytesAreCellsLikeAnyCharacter) {
  c.put_char(0x01);
  c.put_char(0x7F);
  c.put_char(0xFF);
  EXPECT_EQ(c.cell(1, 1), (Cell{0x01, 7}));
  EXPECT_EQ(c.cell(1, 2), (Cell{0x7F, 7}));
  EXPECT_EQ(c.cell(1, 3), (Cell{0xFF, 7}));
  EXPECT_EQ(c.column(), 4);
  // 0x0D and 0x0A each make a new line by themselves, so the pair sent to the screen would move
  // down two rows.
  c.put_char(0x0D);
  EXPECT_EQ(c.row(), 2);
  c.put_char('q');
  c.put_char(0x0A);
  EXPECT_EQ(c.row(), 3);
  EXPECT_EQ(c.column(), 1);
}

// A line of typed bytes: 0x0D and 0x0A are cells like the rest (♪ and ◙), and the fit rule and
// the line end are print_line's.
TEST_F(ConsoleTest, GlyphLineKeepsLineEndBytesAsCells) {
  c.print_glyph_line("a\rb\nc\x07");
  EXPECT_EQ(c.row_text(1), "a\rb\nc\x07" + blanks(74));
  EXPECT_EQ(c.row(), 2);
  EXPECT_EQ(c.column(), 1);
  // 34 bytes at column 47 fit and end in the pending wrap; the line end then moves one row.
  c.move_cursor(5, 47);
  c.print_glyph_line(bs("\r" + letters(32).str() + "\n"));
  EXPECT_EQ(c.row_text(5), blanks(46) + "\r" + letters(32).str() + "\n");
  EXPECT_EQ(c.row_text(6), blanks(80));
  EXPECT_EQ(c.row(), 6);
  EXPECT_EQ(c.column(), 1);
  // 35 start on the next row.
  c.move_cursor(8, 47);
  c.print_glyph_line(bs(letters(33).str() + "\r\n"));
  EXPECT_EQ(c.row_text(8), blanks(80));
  EXPECT_EQ(c.row_text(9), letters(33).str() + "\r\n" + blanks(45));
  EXPECT_EQ(c.row(), 10);
}

TEST_F(ConsoleTest, CursorLeftGoesToTheEndOfTheRowAbove) {
  c.move_cursor(5, 1);
  c.cursor_left();
  EXPECT_EQ(c.row(), 4);
  EXPECT_EQ(c.column(), 80);
  c.put_char('x');
  EXPECT_EQ(c.column(), 81);
  // From the pending wrap a step left goes to column 80, onto the character just written, not
  // before it.
  c.cursor_left();
  EXPECT_EQ(c.row(), 4);
  EXPECT_EQ(c.column(), 80);
}

TEST_F(ConsoleTest, CursorStartsHiddenAndShowsInTheAskedShape) {
  EXPECT_FALSE(c.cursor_visible());
  c.show_cursor(CursorShape::half_block);
  EXPECT_TRUE(c.cursor_visible());
  EXPECT_EQ(c.cursor_shape(), CursorShape::half_block);
  c.hide_cursor();
  EXPECT_FALSE(c.cursor_visible());
}

TEST_F(ConsoleTest, RedirectedOutputGoesToTheSinkWithLineEndsDoubled) {
  fill_rows();
  c.move_cursor(3, 5);
  const std::string row3 = c.row_text(3);
  RecordingSink sink;
  c.redirect_output(&sink);
  c.print_line("a\rb\nc\x01");
  c.put_char(0x0D);
  c.print_text("");
  c.print_line("");
  // After "c\x01" come three line ends: from the first print_line, from put_char and from the
  // empty print_line. The empty print_text sends nothing.
  EXPECT_EQ(sink.bytes, "a\r\nb\r\nc\x01\r\n\r\n\r\n");
  EXPECT_EQ(c.row(), 3);  // the screen cursor stays
  EXPECT_EQ(c.column(), 5);
  EXPECT_EQ(c.cursor_row(), 3);
  EXPECT_EQ(c.row_text(3), row3);
  // The screen-only operations still draw.
  c.screen_put_char('!');
  EXPECT_EQ(c.cell(3, 5).byte, '!');
  c.clear_screen();
  EXPECT_EQ(c.row_text(3), blanks(80));
  EXPECT_EQ(c.row(), 1);
}

TEST_F(ConsoleTest, RedirectedFitRuleUsesTheColumnCounter) {
  RecordingSink sink;
  c.redirect_output(&sink);
  c.move_cursor(10, 70);  // the screen cursor plays no part
  c.print_text(bs(std::string(46, '-')));
  c.print_text(letters(34));
  EXPECT_EQ(sink.bytes, std::string(46, '-') + letters(34).str());
  c.print_text("x");  // the counter stands at 81: nothing fits any more
  EXPECT_EQ(sink.bytes.substr(80), "\r\nx");
  c.new_line();
  sink.bytes.clear();
  // 45 bytes put the counter at 46, which leaves 35 columns, just enough for the next text.
  c.print_text(bs(std::string(45, '-')));
  c.print_text(letters(35));
  EXPECT_EQ(sink.bytes, std::string(45, '-') + letters(35).str());
  sink.bytes.clear();
  c.new_line();
  c.print_text("ab");
  // "ab" leaves 78 columns, so 79 bytes need a line end first.
  c.print_text(letters(79));
  EXPECT_EQ(sink.bytes, "\r\nab\r\n" + letters(79).str());
}

// Typed bytes go out as they are, each one column; only the lines end in 0x0D 0x0A.
TEST_F(ConsoleTest, RedirectedGlyphsAreTheBytesThemselves) {
  RecordingSink sink;
  c.redirect_output(&sink);
  c.print_glyph_line("File a\rb\nc");
  EXPECT_EQ(sink.bytes, "File a\rb\nc\r\n");
  sink.bytes.clear();
  c.write_redirected_glyphs("\r\n");
  c.print_text(letters(78));  // the counter stands at 3: 78 columns left, so it fits
  // Raw writes skip the fit rule, so this byte is sent at 81 without a line end and takes the
  // counter to 82, where it stops counting.
  c.write_redirected_glyphs("\n");
  c.print_text("x");  // past the last column: nothing fits
  EXPECT_EQ(sink.bytes, "\r\n" + letters(78).str() + "\n\r\nx");
  EXPECT_EQ(c.row_text(1), blanks(80));  // the screen stays as it was
}

TEST(ConsoleGeometry, KeepsAtLeastTheStandardScreenAndAtMost255) {
  struct Case {
    int width, height, model_width, model_height;
  };
  for (const Case& k : {Case{80, 24, 80, 25}, Case{40, 10, 80, 25}, Case{132, 50, 132, 50},
                        Case{300, 300, 255, 255}}) {
    Console c(k.width, k.height);
    EXPECT_EQ(c.width(), k.model_width);
    EXPECT_EQ(c.height(), k.model_height);
  }
}

TEST(ConsoleGeometry, TallerScreenKeepsItsLastRowAsTheKeyLine) {
  Console c(100, 30);
  c.clear_screen();
  c.move_cursor(30, 1);
  c.print_text("key");
  c.move_cursor(29, 1);
  // 101 bytes wrap once and the line end follows, so the window scrolls twice: the full row ends
  // on row 27 and the last 'w' on row 28.
  c.print_line(bs(std::string(101, 'w')));
  EXPECT_EQ(c.row(), 29);
  EXPECT_EQ(c.row_text(27), std::string(100, 'w'));
  EXPECT_EQ(c.row_text(28), "w" + std::string(99, ' '));
  EXPECT_EQ(c.row_text(30).substr(0, 3), "key");
  // Column 101 is the pending wrap of this width; only writing leads there, and move_cursor
  // refuses it.
  EXPECT_THROW(c.move_cursor(25, 101), ProgramEnd);
  c.move_cursor(25, 100);
  EXPECT_THROW(c.move_cursor(31, 1), ProgramEnd);
}

struct CountingDisplay : Display {
  int refreshes = 0;
  int beeps = 0;
  void refresh(const Console&) override { ++refreshes; }
  void beep() override { ++beeps; }
};

TEST(ConsoleDisplay, PrintOperationsRefreshAndBeepReachesTheDisplay) {
  Console c;
  CountingDisplay d;
  c.attach_display(&d);
  const int before = d.refreshes;
  c.put_char('a');
  c.new_line();
  EXPECT_EQ(d.refreshes, before);  // drawn by the next print operation or key wait
  c.print_text("b");
  EXPECT_EQ(d.refreshes, before + 1);
  c.beep();
  EXPECT_EQ(d.beeps, 1);
  // new_line had moved the cursor down, so 'b' stands on row 2 and did not replace 'a'.
  EXPECT_EQ(c.row_text(1).substr(0, 1), "a");
}

TEST(ConsoleInstall, TestsCanPutTheirOwnConsoleInPlace) {
  Console mine;
  install_console(&mine);
  EXPECT_EQ(&console(), &mine);
  // The global pointer must be reset before `mine` goes out of scope, or later calls of console()
  // would use a destroyed object.
  install_console(nullptr);
  EXPECT_NE(&console(), &mine);
}

}  // namespace
}  // namespace morvanel
