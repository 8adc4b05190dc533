// The selection and file-name dialogue as a user meets it: the prompt on row 24 under the menu,
// the complaint for values above 1, the quiet end on 0, the header screen with the two file-name
// prompts, the failure report for numbers that cannot be read, "Redo from start", the break end,
// and the line editor's keys. Then the same dialogue driven through pipes with no terminal.

#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "tests/e2e.h"

namespace morvanel::e2e {
namespace {

using screens::kComplaint;
using screens::kHitAnyKey;
using screens::kInputPrompt;
using screens::kOutputPrompt;
using screens::kRedo;
using screens::kSelectionPrompt;

const std::string kSelection(kSelectionPrompt);
const std::string kInput = std::string(kInputPrompt) + "? ";
const std::string kOutput = std::string(kOutputPrompt) + "? ";
constexpr int kTypedColumn = 44;  // where the typed selection starts
constexpr int kNameColumn = 48;   // where a typed file name starts

// The menu is drawn and the selection prompt waits on row 24.
::testing::AssertionResult at_selection(Session& s, int row = 24) {
  return s.wait_for(
      [&] { return s.row_trimmed(row) == trimmed(kSelection) && s.cursor_col() == kTypedColumn; },
      "the selection prompt on row " + std::to_string(row));
}

// From the selection prompt on to the first file-name prompt on row 8.
::testing::AssertionResult at_input_name(Session& s) {
  if (auto ready = at_selection(s); !ready) return ready;
  s.type("1\r");
  return s.wait_for(
      [&] { return s.row_trimmed(8) == trimmed(kInput) && s.cursor_col() == kNameColumn; },
      "the input-name prompt on row 8");
}

// The failure report line for a message, with any address of 4 + 4 upper-case hex digits.
bool is_report(const std::string& row, const std::string& message) {
  static const std::regex tail(" in line 0 of module MORVANEL at address [0-9A-F]{4}:[0-9A-F]{4}");
  return row.size() > message.size() && row.compare(0, message.size(), message) == 0 &&
         std::regex_match(row.substr(message.size()), tail);
}

// ---------------------------------------------------------------------------------------------
// The selection prompt

TEST(Selection, ValuesAboveOneRepeatThePromptAndMoveTheBoxUp) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  EXPECT_FALSE(s.row_trimmed(24).ends_with("?")) << "the selection prompt has no question mark";
  for (int attempt = 1; attempt <= 3; ++attempt) {
    s.type("2\r");
    // Each rejected attempt scrolls the window by two rows: the top row then is menu row 1 + 2k.
    ASSERT_TRUE(s.wait_for(
        [&] {
          return s.row_trimmed(24) == trimmed(kSelection) && s.cursor_col() == kTypedColumn &&
                 screens::is_menu_row(s.row_code_points(1), 1 + 2 * attempt);
        },
        "prompt number " + std::to_string(attempt + 1)));
  }
  for (int r = 1; r <= 16; ++r) EXPECT_TRUE(screens::menu_row_shown(s, r, r + 6));
  EXPECT_TRUE(s.row_blank(17)) << s.screen_text();
  for (int r : {18, 20, 22}) EXPECT_TRUE(s.row_is(r, kSelection + "2"));
  for (int r : {19, 21, 23}) EXPECT_TRUE(s.row_is(r, kComplaint));
  EXPECT_TRUE(s.row_is(24, kSelection));
  EXPECT_TRUE(s.row_blank(25)) << s.screen_text();
  EXPECT_EQ(s.cursor_row(), 24);

  s.type("0\r");
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
}

// Keys typed before a field starts are not dropped: the whole answer typed at once still runs
// through two prompts.
TEST(Selection, KeysTypedAheadAreReadInOrder) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  s.type("2\r2\r0\r");
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  EXPECT_TRUE(s.row_is(19, kSelection + "2"));
  EXPECT_TRUE(s.row_is(20, kComplaint));
  EXPECT_TRUE(s.row_is(21, kSelection + "2"));
  EXPECT_TRUE(s.row_is(22, kComplaint));
  EXPECT_TRUE(s.row_is(23, kSelection + "0"));
  EXPECT_TRUE(s.row_blank(24)) << s.screen_text();
}

class SelectionEnds : public ::testing::TestWithParam<std::string> {};

TEST_P(SelectionEnds, NormallyWithNothingMoreOnScreen) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  s.type(GetParam() + "\r");
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  // The Enter scrolled the window once; nothing was written after it.
  for (int r = 1; r <= 21; ++r) EXPECT_TRUE(screens::menu_row_shown(s, r, r + 1));
  EXPECT_TRUE(s.row_blank(22)) << s.screen_text();
  EXPECT_TRUE(s.row_is(23, kSelection + GetParam()));
  EXPECT_TRUE(s.row_blank(24)) << s.screen_text();
  EXPECT_TRUE(s.row_blank(25)) << s.screen_text();
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  EXPECT_TRUE(s.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Zero, SelectionEnds, ::testing::Values("0", "", "abc", "-0", "1E-400"));

class SelectionRuns : public ::testing::TestWithParam<std::string> {};

TEST_P(SelectionRuns, ShowsTheHeaderAndBothFileNamePrompts) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  std::u32string notice = s.row_code_points(4);
  s.type(GetParam() + "\r");
  ASSERT_TRUE(s.wait_for(
      [&] { return s.row_trimmed(8) == trimmed(kInput) && s.cursor_col() == kNameColumn; },
      "the input-name prompt on row 8"));
  s.settle();
  for (int r = 1; r <= 5; ++r) EXPECT_TRUE(screens::header_row_shown(s, r, r));
  EXPECT_EQ(utf8(s.row_code_points(4)), utf8(notice))
      << "the header's notice row is not the menu's";
  EXPECT_TRUE(s.row_blank(6)) << s.screen_text();
  EXPECT_TRUE(s.row_blank(7)) << s.screen_text();
  EXPECT_TRUE(s.row_is(8, kInput));
  for (int r = 9; r <= 25; ++r) EXPECT_TRUE(s.row_blank(r)) << r << "\n" << s.screen_text();
  EXPECT_TRUE(s.cursor_visible()) << s.screen_text();

  s.type("IN.TXT\r");
  ASSERT_TRUE(s.wait_for(
      [&] { return s.row_trimmed(9) == trimmed(kOutput) && s.cursor_col() == kNameColumn; },
      "the output-name prompt on row 9"));
  s.settle();
  EXPECT_TRUE(s.row_is(8, kInput + "IN.TXT"));
  EXPECT_TRUE(s.row_is(9, kOutput));
  EXPECT_EQ(s.cursor_row(), 9);

  // Leave by the break key, before anything is converted.
  s.type(keys::kCtrlC);
  EXPECT_TRUE(s.wait_for_row(9, kOutput + "*Break*"));
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
}

INSTANTIATE_TEST_SUITE_P(AtMostOne, SelectionRuns,
                         ::testing::Values("1", "-3", "0.5", "1abc", " 1 ", "&HFFFF"),
                         [](const auto& p) {
                           std::string name;
                           for (char c : p.param) name += std::isalnum(c) ? c : '_';
                           return "case" + std::to_string(p.index) + "_" + name;
                         });

struct Unreadable {
  std::string typed;
  std::string message;
};
// Test names show the case, not the bytes of the struct.
void PrintTo(const Unreadable& u, std::ostream* os) { *os << u.typed; }

class SelectionFails : public ::testing::TestWithParam<Unreadable> {};

TEST_P(SelectionFails, WithTheFailureReportAndTheKeyWait) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  s.type(GetParam().typed + "\r");
  ASSERT_TRUE(s.wait_for_row(24, kHitAnyKey));
  // The typed line, a line end, the report, a line end; then an empty row and the key wait.
  EXPECT_TRUE(s.row_is(20, kSelection + GetParam().typed));
  EXPECT_TRUE(s.row_blank(21)) << s.screen_text();
  EXPECT_TRUE(is_report(s.row_trimmed(22), GetParam().message)) << s.screen_text();
  EXPECT_TRUE(s.row_blank(23)) << s.screen_text();
  EXPECT_TRUE(s.row_is(24, kHitAnyKey));

  EXPECT_EQ(answer_key_wait(s), 255) << s.diagnostics();
  // The key is not shown: the key-wait row still holds only its text.
  bool found = false;
  for (int r = 1; r <= 24; ++r) {
    if (s.row_trimmed(r).starts_with(kHitAnyKey)) {
      found = true;
      EXPECT_TRUE(s.row_is(r, kHitAnyKey));
    }
  }
  EXPECT_TRUE(found) << s.screen_text();
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  EXPECT_TRUE(s.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Numbers, SelectionFails,
                         ::testing::Values(Unreadable{"1E400", "Overflow"},
                                           Unreadable{"1.5%", "Type mismatch"},
                                           Unreadable{"40000%", "Type mismatch"}),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

// A display taller than 25 rows: the prompt row is not the bottom of the window, so each repeated
// prompt is written over the previous one, and what the new typing does not cover stays visible
// without being part of the new line.
TEST(Selection, TallDisplayRepeatsThePromptInPlace) {
  SessionOptions options;
  options.cols = 100;
  options.rows = 30;
  Session s(options);
  ASSERT_TRUE(at_selection(s));
  s.type("25\r");
  ASSERT_TRUE(s.wait_for_row(25, kComplaint));
  ASSERT_TRUE(s.wait_for([&] { return s.cursor_row() == 24 && s.cursor_col() == kTypedColumn; },
                         "the cursor back at the prompt"));
  EXPECT_TRUE(s.row_is(24, kSelection + "25"));
  for (int r = 1; r <= 22; ++r) EXPECT_TRUE(screens::menu_row_shown(s, r, r));

  s.type("3");
  EXPECT_TRUE(s.wait_for_row(24, kSelection + "35"));
  // Deleting the line blanks only its own cell; the old 5 stays on the screen.
  s.type(keys::kCtrlU);
  s.type("0");
  EXPECT_TRUE(s.wait_for_row(24, kSelection + "05"));
  s.type("\r");
  EXPECT_EQ(s.wait_exit(), 0) << "the 5 left over from the earlier answer was read\n"
                              << s.diagnostics();
  EXPECT_TRUE(s.row_is(25, kComplaint)) << "a second complaint";
}

// ---------------------------------------------------------------------------------------------
// Fields: "Redo from start" and the break key

TEST(Field, CommaAtTheSelectionGivesRedoFromStart) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  s.type("1,2\r");
  ASSERT_TRUE(s.wait_for_row(23, kRedo));
  ASSERT_TRUE(at_selection(s));
  EXPECT_TRUE(s.row_is(21, kSelection + "1,2"));
  EXPECT_TRUE(s.row_blank(22)) << s.screen_text();
  EXPECT_TRUE(s.row_is(24, kSelection));
  s.type("0\r");
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
}

TEST(Field, CommaInAFileNameGivesRedoFromStartWithTheQuestionMarkAgain) {
  Session s;
  ASSERT_TRUE(at_input_name(s));
  s.type("a,b\r");
  ASSERT_TRUE(s.wait_for(
      [&] {
        return s.row_trimmed(11) == trimmed(kInput) && s.cursor_row() == 11 &&
               s.cursor_col() == kNameColumn;
      },
      "the input-name prompt again on row 11"));
  EXPECT_TRUE(s.row_is(8, kInput + "a,b"));
  EXPECT_TRUE(s.row_blank(9)) << s.screen_text();
  EXPECT_TRUE(s.row_is(10, kRedo));
  EXPECT_TRUE(s.row_is(11, kInput));
  s.type(keys::kCtrlC);
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
}

TEST(Field, CtrlCShowsBreakAfterTheWholeTypedText) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  // Home first: the break moves the edit position to the end before "*Break*" is written.
  s.type("abc");
  s.type(keys::kHome);
  ASSERT_TRUE(s.wait_for([&] { return s.cursor_col() == kTypedColumn; }, "the cursor at Home"));
  s.type(keys::kCtrlC);
  ASSERT_TRUE(s.wait_for_row(24, kHitAnyKey));
  EXPECT_TRUE(s.row_is(23, kSelection + "abc*Break*"));
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  EXPECT_TRUE(s.cursor_visible());
}

// A typed line that ends in column 80 leaves the cursor after the last character of a full row:
// Enter goes on to the next row once, wherever the edit position stood.
class EnterAfterAFullRow : public ::testing::TestWithParam<std::string_view> {};

TEST_P(EnterAfterAFullRow, PutsTheNextPromptOnTheNextRowAtTheFileName) {
  Session s;
  ASSERT_TRUE(at_input_name(s));
  const std::string name(33, 'q');  // columns 48 to 80
  s.type(name);
  ASSERT_TRUE(s.wait_for_row(8, kInput + name));
  s.type(GetParam());
  s.type("\r");
  ASSERT_TRUE(s.wait_for_text(trimmed(kOutput)));
  s.settle();
  EXPECT_TRUE(s.row_is(8, kInput + name));
  EXPECT_TRUE(s.row_is(9, kOutput)) << s.screen_text();
  EXPECT_EQ(s.cursor_row(), 9);
  EXPECT_EQ(s.cursor_col(), kNameColumn);
  s.type(keys::kCtrlC);
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
}

TEST_P(EnterAfterAFullRow, CostsNoSecondScrollAtTheSelection) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  const std::string value = std::string("2").append(36, '0');  // columns 44 to 80
  s.type(value);
  // The cursor waits at column 1 of the next row: the window has scrolled by one.
  ASSERT_TRUE(s.wait_for_row(23, kSelection + value));
  s.type(GetParam());
  s.type("\r");
  ASSERT_TRUE(s.wait_for_row(23, kComplaint));
  ASSERT_TRUE(s.wait_for([&] { return s.row_trimmed(24) == trimmed(kSelection); }, "the prompt"));
  s.settle();
  // As for a short value: the window scrolled by two rows in all.
  EXPECT_TRUE(screens::menu_row_shown(s, 1, 3));
  EXPECT_TRUE(s.row_is(22, kSelection + value));
  EXPECT_TRUE(s.row_is(23, kComplaint));
  EXPECT_TRUE(s.row_is(24, kSelection));
  EXPECT_EQ(s.cursor_col(), kTypedColumn);
  s.type("0\r");
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
}

// Enter at the end, after Home, after Left.
INSTANTIATE_TEST_SUITE_P(EditPositions, EnterAfterAFullRow,
                         ::testing::Values(std::string_view(), keys::kHome, keys::kLeft));

// ---------------------------------------------------------------------------------------------
// The line editor on the terminal

struct Edit {
  std::string name;
  std::vector<std::string_view> keys;  // keys::kEsc is typed with its pause
  std::string shown;                   // the line as it stands after the prompt
  int position;                        // the edit position: the cursor column minus 44
};
void PrintTo(const Edit& e, std::ostream* os) { *os << e.name; }

class LineEditor : public ::testing::TestWithParam<Edit> {};

TEST_P(LineEditor, ChangesTheLineOnScreen) {
  const Edit& edit = GetParam();
  Session s;
  ASSERT_TRUE(at_selection(s));
  for (std::string_view key : edit.keys) {
    if (key == keys::kEsc) {
      s.type_esc();
      ASSERT_TRUE(s.wait_for([&] { return s.cursor_col() == kTypedColumn; }, "Esc to act"));
    } else {
      s.type(key);
    }
  }
  EXPECT_TRUE(s.wait_for(
      [&] {
        return s.row_trimmed(24) == trimmed(kSelection + edit.shown) &&
               s.cursor_col() == kTypedColumn + edit.position;
      },
      "the line \"" + edit.shown + "\" with the cursor at position " +
          std::to_string(edit.position)));
  EXPECT_TRUE(s.cursor_visible());
  s.type(keys::kCtrlU);
  s.type("0\r");
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
}

using namespace keys;
INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditor,
    ::testing::Values(
        Edit{"Typing", {"abc"}, "abc", 3}, Edit{"HomeThenOverwrite", {"abc", kHome, "x"}, "xbc", 1},
        Edit{"InsThenInsert", {"abc", kHome, kIns, "x"}, "xabc", 1},
        Edit{"LeftThenDel", {"abc", kLeft, kLeft, kDel}, "ac", 1},
        Edit{"DelAtTheEndDoesNothing", {"abc", kDel}, "abc", 3},
        Edit{"Backspace", {"abc", kBackspace}, "ab", 2},
        Edit{"BackspaceAtTheStartDeletesUnderTheCursor", {"abc", kHome, kBackspace}, "bc", 0},
        Edit{"CtrlLeftToTheWordStart", {"abc def", kCtrlLeft, "X"}, "abc Xef", 5},
        Edit{"CtrlRightToTheNextWord", {"abc def", kHome, kCtrlRight, "X"}, "abc Xef", 5},
        Edit{"TabToTheNextStop", {"ab", kTab, "c"}, "ab      c", 9},
        Edit{"TabAtAStop", {"abcdefgh", kTab, "i"}, "abcdefgh        i", 17},
        Edit{"LeftEndsInsertMode", {"abc", kIns, kLeft, "x"}, "abx", 3},
        Edit{"EndThenType", {"abc", kHome, kEnd, "d"}, "abcd", 4},
        Edit{"RightAtTheEndEntersABlank", {"a", kRight, "b"}, "a b", 3},
        Edit{"CtrlEndDeletesToTheEnd", {"abcd", kLeft, kLeft, kCtrlEnd}, "ab", 2},
        Edit{"EscDeletesTheLine", {"abc", kEsc, "z"}, "z", 1},
        Edit{"UpAndDownDoNothing", {"ab", kUp, kDown, "c"}, "abc", 3}),
    [](const auto& p) { return p.param.name; });

TEST(LineEditorCursor, InsertModeHasItsOwnShapeUntilLeft) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  ASSERT_TRUE(s.wait_for([&] { return s.cursor_visible(); }, "the cursor shown"));
  int overwrite = s.cursor_shape();
  s.type(keys::kIns);
  EXPECT_TRUE(s.wait_for([&] { return s.cursor_visible() && s.cursor_shape() != overwrite; },
                         "another cursor shape in insert mode"));
  s.type(keys::kLeft);
  EXPECT_TRUE(s.wait_for([&] { return s.cursor_visible() && s.cursor_shape() == overwrite; },
                         "the overwrite shape again after Left"));
  s.type("0\r");
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
}

// A line longer than the rest of the row wraps at the right edge and scrolls the window; editing
// keys still find their bytes after the scroll, and the 256th byte is refused with the bell.
TEST(LineEditorLimits, LongLineWrapsScrollsAndRefusesThe256thByte) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  s.type(std::string(255, 'a'));
  // 37 bytes after the prompt, two full rows and 58 bytes: the prompt row is now row 21.
  ASSERT_TRUE(
      s.wait_for([&] { return s.row_trimmed(24) == std::string(58, 'a') && s.cursor_col() == 59; },
                 "the 255 bytes on four rows"));
  EXPECT_TRUE(s.row_is(21, kSelection + std::string(37, 'a')));
  EXPECT_TRUE(s.row_is(22, std::string(80, 'a')));
  EXPECT_TRUE(s.row_is(23, std::string(80, 'a')));
  int bells = s.bell_count();
  s.type("b");
  EXPECT_TRUE(s.wait_for([&] { return s.bell_count() > bells; }, "the bell for the 256th byte"));
  s.settle();
  EXPECT_TRUE(s.row_is(24, std::string(58, 'a')));
  EXPECT_EQ(s.cursor_col(), 59);

  s.type(keys::kHome);
  s.type("x");
  EXPECT_TRUE(s.wait_for(
      [&] {
        return s.row_trimmed(21) == kSelection + "x" + std::string(36, 'a') &&
               s.cursor_row() == 21 && s.cursor_col() == kTypedColumn + 1;
      },
      "x over the first byte, back on row 21"));
  s.type(keys::kCtrlU);
  EXPECT_TRUE(s.wait_for(
      [&] {
        return s.row_trimmed(21) == trimmed(kSelection) && s.row_blank(22) && s.row_blank(24) &&
               s.cursor_row() == 21 && s.cursor_col() == kTypedColumn;
      },
      "the whole line blanked"));
  s.type("0\r");
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
}

TEST(LineEditorLimits, FunctionKeyOnlyRingsTheBell) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  s.type("ab");
  ASSERT_TRUE(s.wait_for([&] { return s.cursor_col() == kTypedColumn + 2; }, "ab typed"));
  int bells = s.bell_count();
  s.type(keys::kF1);
  EXPECT_TRUE(s.wait_for([&] { return s.bell_count() > bells; }, "the bell for F1"));
  s.type("c");
  EXPECT_TRUE(s.wait_for_row(24, kSelection + "abc"));
  s.type(keys::kCtrlU);
  s.type("0\r");
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
}

// Ctrl+T shows the function-key strip on the key line; the program's end erases it.
TEST(LineEditorLimits, CtrlTShowsTheKeyStripUntilTheEnd) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  std::string strip(80, ' ');
  for (int k = 1; k <= 9; ++k)
    strip[static_cast<std::size_t>(8 * (k - 1))] = static_cast<char>('0' + k);
  strip.replace(72, 2, "10");
  s.type("\x14");
  // The cursor stays in the field.
  EXPECT_TRUE(s.wait_for(
      [&] {
        return s.row_text(25) == strip && s.cursor_row() == 24 && s.cursor_col() == kTypedColumn &&
               s.cursor_visible();
      },
      "the key strip on row 25 and the cursor back in the field"));
  s.type("0\r");
  ASSERT_EQ(s.wait_exit(), 0) << s.diagnostics();
  EXPECT_TRUE(s.row_blank(25)) << "the key strip outlives the program\n" << s.screen_text();
}

// The key wait drops what was typed before it: a key typed together with the failing answer does
// not end the wait.
TEST(KeyWait, KeyTypedBeforeTheWaitDoesNotEndIt) {
  Session s;
  ASSERT_TRUE(at_selection(s));
  s.type("1E400\rk");
  ASSERT_TRUE(s.wait_for_row(24, kHitAnyKey));
  EXPECT_EQ(s.wait_exit(1000ms), std::nullopt) << "the key typed ahead ended the wait\n"
                                               << s.diagnostics();
  EXPECT_EQ(answer_key_wait(s), 255) << s.diagnostics();
}

// ---------------------------------------------------------------------------------------------
// Redirected standard input with the terminal still there: the line is drawn while it is read,
// and a failure ends without the key wait.

TEST(RedirectedInput, FailureEndsWithoutTheKeyWait) {
  TempDir in_dir;
  SessionOptions options;
  options.stdin_file = in_dir.write_file("keys", "2\r1E400\r");
  Session s(options);
  EXPECT_EQ(s.wait_exit(), 255) << s.diagnostics();
  EXPECT_TRUE(s.row_is(19, kSelection + "2")) << s.screen_text();
  EXPECT_TRUE(s.row_is(20, kComplaint));
  EXPECT_TRUE(s.row_is(21, kSelection + "1E400"));
  EXPECT_TRUE(s.row_blank(22)) << s.screen_text();
  EXPECT_TRUE(is_report(s.row_trimmed(23), "Overflow")) << s.screen_text();
  for (int r = 1; r <= 25; ++r) EXPECT_FALSE(s.row_trimmed(r).starts_with(kHitAnyKey));
}

TEST(RedirectedInput, BreakByteEndsWithoutTheKeyWait) {
  TempDir in_dir;
  SessionOptions options;
  options.stdin_file = in_dir.write_file("keys",
                                         "ab\x03"
                                         "0\r");
  Session s(options);
  EXPECT_EQ(s.wait_exit(), 0) << s.diagnostics();
  EXPECT_TRUE(s.row_is(24, kSelection + "ab*Break*"));
  for (int r = 1; r <= 25; ++r) EXPECT_FALSE(s.row_trimmed(r).starts_with(kHitAnyKey));
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

// ---------------------------------------------------------------------------------------------
// No terminal at all: the dialogue through pipes.

std::string cp437(std::string_view text) { return screens::to_cp437(code_points(text)); }

// The menu as the program writes it to redirected output: 22 rows and an empty row. Rows of free
// text are taken from the output itself after checking them.
::testing::AssertionResult take_menu(const std::string& out, std::size_t& at, std::string* notice) {
  for (int n = 1; n <= 22; ++n) {
    std::size_t end = out.find("\r\n", at);
    if (end == std::string::npos) {
      return ::testing::AssertionFailure() << "menu row " << n << " missing: " << escaped(out);
    }
    std::string line = out.substr(at, end - at);
    if (auto row = screens::is_menu_row(screens::from_cp437(line), n); !row) return row;
    if (line.size() != 70) return ::testing::AssertionFailure() << "menu row " << n << " length";
    if (n == 4 && notice) *notice = line;
    at = end + 2;
  }
  if (out.compare(at, 2, "\r\n") != 0) {
    return ::testing::AssertionFailure() << "no empty row after the menu: " << escaped(out);
  }
  at += 2;
  return ::testing::AssertionSuccess();
}

TEST(NoTerminal, ScriptedSessionWritesPromptsAndTypedLines) {
  TempDir dir;
  dir.write_file("IN.TXT", "one\r\ntwo\r\n\r\n");
  PlainOptions options;
  options.dir = dir.path();
  PlainRun run = run_without_terminal("1\rIN.TXT\r\r", options);
  ASSERT_TRUE(run.status.has_value()) << "did not end: " << escaped(run.out);
  EXPECT_EQ(*run.status, 0) << escaped(run.out) << "\n" << run.err;

  std::size_t at = 0;
  std::string notice;
  ASSERT_TRUE(take_menu(run.out, at, &notice));
  std::string header = cp437(utf8(*screens::fixed_menu_row(1))) + "\r\n" +
                       cp437(utf8(*screens::fixed_menu_row(2))) + "\r\n" +
                       cp437(utf8(*screens::fixed_menu_row(3))) + "\r\n" + notice + "\r\n" +
                       "         \xD3" + std::string(59, '\xC4') + "\xBD\r\n\r\n";
  std::string expected = cp437(kSelection) + "1\r\n" + header + "\r\n" + kInput + "IN.TXT\r\n" +
                         kOutput + "\r\n" + "\r\n";
  EXPECT_EQ(escaped(run.out.substr(at, expected.size())), escaped(expected));
}

struct PipeEdit {
  std::string name;
  std::string typed;  // the bytes before the closing carriage return
  std::string line;   // the finished line
};
void PrintTo(const PipeEdit& e, std::ostream* os) { *os << e.name; }

class NoTerminalEditing : public ::testing::TestWithParam<PipeEdit> {};

// Each byte of redirected input acts as the key of its code; the finished line is written once to
// standard output with CR LF. Every line here reads as 0, so the program then ends.
TEST_P(NoTerminalEditing, FinishedLineOnStandardOutput) {
  PlainRun run = run_without_terminal(GetParam().typed + "\r");
  ASSERT_TRUE(run.status.has_value()) << escaped(run.out);
  EXPECT_EQ(*run.status, 0) << escaped(run.out) << "\n" << run.err;
  std::size_t at = 0;
  ASSERT_TRUE(take_menu(run.out, at, nullptr));
  EXPECT_EQ(escaped(run.out.substr(at)), escaped(cp437(kSelection) + GetParam().line + "\r\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Codes, NoTerminalEditing,
    ::testing::Values(PipeEdit{"Plain", "abc", "abc"}, PipeEdit{"CtrlKHome", "abc\x0bx", "xbc"},
                      PipeEdit{"CtrlRInsert", "abc\x0b\x12x", "xabc"},
                      PipeEdit{"LeftLeftBackspace", "abc\x1d\x1d\x08", "bc"},
                      PipeEdit{"BackspaceAtTheStart", "abc\x0b\x08", "bc"},
                      PipeEdit{"CtrlBWordLeft", "abc def\x02X", "abc Xef"},
                      PipeEdit{"CtrlFWordRight", "abc def\x0b\x06X", "abc Xef"},
                      PipeEdit{"Tab", "ab\tc", "ab      c"},
                      PipeEdit{"EscDeletesTheLine", "abc\x1bz", "z"},
                      PipeEdit{"CtrlUDeletesTheLine", "abc\x15z", "z"},
                      PipeEdit{"LeftEndsInsert", "abc\x12\x1dx", "abx"},
                      PipeEdit{"CtrlEDeletesToTheEnd", "abcd\x1d\x1d\x05", "ab"},
                      PipeEdit{"CtrlNEnd",
                               "ab\x0b\x0e"
                               "c",
                               "abc"},
                      PipeEdit{"RightAtTheEndEntersBlanks",
                               "a\x1c\x1c"
                               "b",
                               "a  b"},
                      PipeEdit{"LineFeedLeavesTheLineOpen", "ab\nc", "abc"},
                      PipeEdit{"Empty", "", ""}),
    [](const auto& p) { return p.param.name; });

class NoTerminalEarlyEnd : public ::testing::TestWithParam<std::string> {};

// Input that ends before a carriage return: error 62 on standard output, exit status 255, and no
// key wait, since there is no console to wait on.
TEST_P(NoTerminalEarlyEnd, InputPastEndOfFile) {
  PlainRun run = run_without_terminal(GetParam());
  ASSERT_TRUE(run.status.has_value()) << "did not end: " << escaped(run.out);
  EXPECT_EQ(*run.status, 255) << escaped(run.out);
  static const std::regex report(
      "[\\s\\S]*\r\nInput past end of file in line 0 of module MORVANEL at address "
      "[0-9A-F]{4}:[0-9A-F]{4}\r\n");
  EXPECT_TRUE(std::regex_match(run.out, report)) << escaped(run.out);
  EXPECT_EQ(run.out.find(std::string(kHitAnyKey)), std::string::npos) << escaped(run.out);
}

INSTANTIATE_TEST_SUITE_P(Inputs, NoTerminalEarlyEnd,
                         ::testing::Values("", "1\rIN", "1\rIN.TXT\r", "abc\n0\n"),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(NoTerminal, BreakByteEndsWithBreakAndStatusZero) {
  PlainRun run = run_without_terminal(
      "ab\x03"
      "0\r");
  ASSERT_TRUE(run.status.has_value()) << escaped(run.out);
  EXPECT_EQ(*run.status, 0) << escaped(run.out);
  std::size_t at = 0;
  ASSERT_TRUE(take_menu(run.out, at, nullptr));
  EXPECT_EQ(escaped(run.out.substr(at)), escaped(cp437(kSelection) + "*Break*"));
}

}  // namespace
}  // namespace morvanel::e2e
