// The start of the program as a user sees it: the menu box on a cleared screen, the cursor handed
// to the selection prompt at row 24, and the terminal given back as it was. The program goes on
// into the selection prompt after the menu; the tests answer it with 0, which ends the run.

#include <gtest/gtest.h>

#include "tests/e2e.h"

namespace morvanel::e2e {
namespace {

using screens::kSelectionPrompt;

constexpr int kMenuRows = 22;
// The cursor waits right after the 43 characters of the prompt.
constexpr int kAfterPrompt = 44;

// Waits until the program waits at the selection prompt: the prompt alone on the row, from its
// first column, and the cursor shown right after it. An end of the program before that fails at
// once, with the screen and the exit status.
::testing::AssertionResult wait_at_prompt(Session& s, int prompt_row) {
  auto waiting = [&] {
    return s.row_is(prompt_row, kSelectionPrompt) && s.cursor_row() == prompt_row &&
           s.cursor_col() == kAfterPrompt && s.cursor_visible();
  };
  ::testing::AssertionResult reached =
      s.wait_for([&] { return waiting() || s.exit_status().has_value(); },
                 "the selection prompt on row " + std::to_string(prompt_row));
  if (!reached) return reached;
  s.settle();
  if (!waiting()) {
    return ::testing::AssertionFailure()
           << "not waiting at the selection prompt on row " << prompt_row << "\n"
           << s.diagnostics();
  }
  return ::testing::AssertionSuccess();
}

// Ends the run from the selection prompt and returns the exit status.
std::optional<int> answer_zero(Session& s) {
  s.type("0\r");
  return s.wait_exit();
}

void expect_menu_at_top(const Session& s) {
  for (int n = 1; n <= kMenuRows; ++n) EXPECT_TRUE(screens::menu_row_shown(s, n, n));
}

TEST(Menu, BoxRowsCursorAtRow24AndNormalEnd) {
  Session s;
  // The prompt starts at column 1 of row 24 and has no "? "; the cursor waits right after it.
  ASSERT_TRUE(wait_at_prompt(s, 24));

  expect_menu_at_top(s);
  EXPECT_TRUE(s.row_blank(23)) << s.screen_text();
  EXPECT_TRUE(s.row_blank(25)) << s.screen_text();
  EXPECT_TRUE(s.scrolled_off().empty()) << "the menu scrolled\n" << s.screen_text();
  EXPECT_EQ(answer_zero(s), 0) << s.diagnostics();
}

TEST(Menu, TerminalSettingsAndCursorGivenBack) {
  Session s;
  int shape_at_start = s.cursor_shape();
  ASSERT_TRUE(wait_at_prompt(s, 24));
  ASSERT_EQ(answer_zero(s), 0) << s.diagnostics();

  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  EXPECT_TRUE(s.cursor_visible()) << "the cursor stays hidden after the end\n" << s.diagnostics();
  EXPECT_EQ(s.cursor_shape(), shape_at_start) << "the cursor shape is not given back";
}

// Standard output redirected to a file while the terminal stays: the menu goes into the file as
// code page 437 bytes with CR LF line ends, nothing of it as terminal control sequences.
TEST(Menu, RedirectedOutputHoldsCodePage437Lines) {
  TempDir out_dir;
  SessionOptions options;
  options.stdout_file = out_dir.path() / "menu.out";
  Session s(options);
  std::string prompt = screens::to_cp437(code_points(kSelectionPrompt));
  ASSERT_TRUE(s.wait_for(
      [&] {
        return s.stdout_bytes().find(prompt) != std::string::npos || s.exit_status().has_value();
      },
      "the selection prompt in the output file"));
  ASSERT_FALSE(s.exit_status().has_value()) << "ended before the prompt\n" << s.diagnostics();
  ASSERT_EQ(answer_zero(s), 0) << s.diagnostics();

  std::string out = s.stdout_bytes();
  // Nine blanks, then the corner and the border as single code page 437 bytes.
  EXPECT_EQ(escaped(out.substr(0, 12)), escaped("         \xC9\xCD\xCD"));

  std::size_t at = 0;
  for (int n = 1; n <= kMenuRows; ++n) {
    std::size_t end = out.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "menu row " << n << " has no CR LF: " << escaped(out);
    std::string line = out.substr(at, end - at);
    EXPECT_EQ(line.size(), 70u) << "menu row " << n << ": " << escaped(line);
    EXPECT_TRUE(screens::is_menu_row(screens::from_cp437(line), n)) << escaped(line);
    at = end + 2;
  }
  // The empty row after the box, then the prompt and the typed answer with its CR LF.
  std::string rest = out.substr(at);
  EXPECT_EQ(escaped(rest), escaped("\r\n" + prompt + "0\r\n"));
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "control sequences in the file";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == '\r' || out[i] == '\n') {
      bool pair =
          out[i] == '\r' ? i + 1 < out.size() && out[i + 1] == '\n' : i > 0 && out[i - 1] == '\r';
      EXPECT_TRUE(pair) << "a lone CR or LF at byte " << i << ": " << escaped(out);
    }
  }
}

// A terminal one row short of the standard screen: it shows the program's rows 1 to 24, the menu
// and the prompt on row 24 as on the standard screen, and the run still ends normally. Only the
// key line, row 25, lies below the terminal.
TEST(Menu, TerminalOf80By24) {
  SessionOptions options;
  options.rows = 24;
  Session s(options);
  ASSERT_TRUE(wait_at_prompt(s, 24));
  expect_menu_at_top(s);
  EXPECT_TRUE(s.row_blank(23)) << s.screen_text();
  EXPECT_TRUE(s.scrolled_off().empty()) << "the menu scrolled\n" << s.screen_text();
  EXPECT_EQ(answer_zero(s), 0) << s.diagnostics();
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  EXPECT_TRUE(s.cursor_visible());
}

// Larger terminals: the menu is drawn at the top left, and the prompt row is the row where the
// cursor stands after the menu, not the bottom of the terminal.
struct Geometry {
  int cols;
  int rows;
};
// Test names show the size, not the bytes of the struct.
void PrintTo(const Geometry& g, std::ostream* os) { *os << g.cols << 'x' << g.rows; }

class MenuOnLargerTerminal : public ::testing::TestWithParam<Geometry> {};

TEST_P(MenuOnLargerTerminal, MenuAtTopPromptOnRow24) {
  SessionOptions options;
  options.cols = GetParam().cols;
  options.rows = GetParam().rows;
  Session s(options);
  ASSERT_TRUE(wait_at_prompt(s, 24));
  expect_menu_at_top(s);
  EXPECT_TRUE(s.row_blank(23)) << s.screen_text();
  for (int r = 25; r <= s.rows(); ++r) EXPECT_TRUE(s.row_blank(r)) << r << "\n" << s.screen_text();
  EXPECT_EQ(answer_zero(s), 0) << s.diagnostics();
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, MenuOnLargerTerminal,
                         ::testing::Values(Geometry{100, 30}, Geometry{132, 43}),
                         [](const auto& p) {
                           return std::to_string(p.param.cols) + "x" + std::to_string(p.param.rows);
                         });

}  // namespace
}  // namespace morvanel::e2e
