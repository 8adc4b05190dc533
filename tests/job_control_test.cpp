// Job control and resizes, end to end: the real program in a pseudo-terminal is stopped with
// SIGTSTP (as a job of its own, as a shell starts it) or SIGSTOP, continued with SIGCONT, and
// resized with TIOCSWINSZ. A stop gives the terminal back as it was before the start; a continue
// takes it again and draws the whole screen as it was, whatever was written over it meanwhile;
// a resize draws the part that fits, and the whole screen again once it fits. Once through a real
// shell's job control under tmux.

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e.h"

namespace morvanel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kWorking = "----- Working -----";
const std::string kCompleted = "File Conversion Completed - ";
const std::string kInputAsked = std::string(screens::kInputPrompt) + "?";

// What the terminal shows: every cell, the cursor, its visibility and shape.
struct Snapshot {
  std::vector<std::u32string> rows;
  int cursor_row = 0;
  int cursor_col = 0;
  bool cursor_visible = false;
  int cursor_shape = 0;
  // A hidden cursor has no place or shape anyone could see.
  bool operator==(const Snapshot& other) const {
    if (rows != other.rows || cursor_visible != other.cursor_visible) return false;
    return !cursor_visible || (cursor_row == other.cursor_row && cursor_col == other.cursor_col &&
                               cursor_shape == other.cursor_shape);
  }
};

Snapshot snapshot(const Session& s) {
  Snapshot shot;
  for (int r = 1; r <= s.rows(); ++r) shot.rows.push_back(s.row_code_points(r));
  shot.cursor_row = s.cursor_row();
  shot.cursor_col = s.cursor_col();
  shot.cursor_visible = s.cursor_visible();
  shot.cursor_shape = s.cursor_shape();
  return shot;
}

std::string describe(const Snapshot& shot) {
  std::ostringstream out;
  out << "cursor at row " << shot.cursor_row << " column " << shot.cursor_col
      << (shot.cursor_visible ? " (visible" : " (hidden") << ", shape " << shot.cursor_shape
      << ")\n";
  for (std::size_t r = 0; r < shot.rows.size(); ++r) {
    out << (r + 1 < 10 ? "  " : " ") << r + 1 << " |" << utf8(shot.rows[r]) << "|\n";
  }
  return out.str();
}

::testing::AssertionResult same_screen(const Snapshot& expected, const Session& s) {
  const Snapshot now = snapshot(s);
  if (now == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "expected the screen\n"
                                       << describe(expected) << "but the terminal shows\n"
                                       << describe(now);
}

bool screen_holds(const Session& s, std::string_view text) {
  for (int r = 1; r <= s.rows(); ++r) {
    if (s.row_text(r).find(text) != std::string::npos) return true;
  }
  return false;
}

bool raw_mode(const termios& t) { return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0; }

// What a shell writes while a job is stopped: it scrolls and covers the program's screen.
constexpr std::string_view kShellText =
    "\r\n[1]+  Stopped                 morvanel\r\n$ fg\r\nmorvanel\r\n";

// At a prompt (the selection, or the input name) with "abcd" typed and the cursor moved back onto
// the d, in overwrite mode (the underline cursor, not the terminal's own block), and the
// function-key strip shown.
::testing::AssertionResult at_a_busy_prompt(Session& s, bool input_name = true) {
  if (auto r = s.wait_for_text(trimmed(screens::kSelectionPrompt)); !r) return r;
  if (input_name) {
    s.type("1\r");
    if (auto r = s.wait_for_text(kInputAsked); !r) return r;
  }
  s.type("abcd");
  s.type(keys::kLeft);
  s.type("\x14");  // Ctrl+T: the key strip
  if (auto r = s.wait_for_row(25,
                              "1       2       3       4       5       6       7       8"
                              "       9       10");
      !r) {
    return r;
  }
  s.settle();
  if (s.cursor_shape() != VTERM_PROP_CURSORSHAPE_UNDERLINE || !s.cursor_visible()) {
    return ::testing::AssertionFailure() << "no overwrite-mode cursor\n" << s.screen_text();
  }
  return ::testing::AssertionSuccess();
}

// After a stop: the terminal as before the start, the cursor shown in the terminal's own shape.
void expect_given_back(const Session& s) {
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_now()));
  EXPECT_TRUE(s.cursor_visible()) << s.screen_text();
  EXPECT_EQ(s.cursor_shape(), VTERM_PROP_CURSORSHAPE_BLOCK) << "not the terminal's own shape";
}

::testing::AssertionResult stops(Session& s) {
  return s.wait_for([&] { return s.stopped(); }, "the program to stop");
}

::testing::AssertionResult continues(Session& s) {
  return s.wait_for([&] { return !s.stopped(); }, "the program to continue");
}

// A stop as a shell's job control makes it, and the continue: the terminal given back while it is
// stopped, the shell's text written over the screen, then the screen as it was before the stop
// and the terminal raw again.
void stop_and_continue(Session& s) {
  const Snapshot before = snapshot(s);
  ::kill(s.pid(), SIGTSTP);
  ASSERT_TRUE(stops(s));
  s.settle();
  expect_given_back(s);
  s.write_terminal(kShellText);
  ASSERT_FALSE(same_screen(before, s)) << "the shell's text did not reach the screen";
  ::kill(s.pid(), SIGCONT);
  ASSERT_TRUE(continues(s));
  ASSERT_TRUE(s.wait_for([&] { return snapshot(s) == before; }, "the screen as before the stop"));
  EXPECT_TRUE(raw_mode(s.termios_now())) << "the terminal was not taken again";
}

// ---------------------------------------------------------------------------------------------
// At a prompt

TEST(StopAndContinue, SigtstpAtAPromptGivesTheTerminalBackAndContinuesWhereItWas) {
  SessionOptions options;
  options.as_job = true;
  Session s(options);
  ASSERT_TRUE(at_a_busy_prompt(s));
  const Snapshot before = snapshot(s);
  stop_and_continue(s);
  if (HasFatalFailure()) return;
  s.settle();
  EXPECT_TRUE(same_screen(before, s));

  // The field goes on where it was.
  s.type("X");
  ASSERT_TRUE(s.wait_for_text(kInputAsked + " abcX"));
  s.type(keys::kCtrlC);
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

// Every stop of a run is like the first: the handler that gives the terminal back is there again
// after each continue. A key typed after each continue shows at once, and the run converts the
// name so typed.
TEST(StopAndContinue, ThreeStopsInOneRunEachGiveTheTerminalBackAndTakeItAgain) {
  SessionOptions options;
  options.as_job = true;
  Session s(options);
  write_file(s.dir() / "ABC123", "one\r\ntwo\r\n\r\n");
  // The modes a stop must give back: line mode with echo, as the terminal had them at the start.
  ASSERT_TRUE((s.termios_before().c_lflag & (ICANON | ECHO)) == (ICANON | ECHO));
  ASSERT_TRUE(at_a_busy_prompt(s));
  std::string typed = "abc";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("stop " + std::to_string(round));
    stop_and_continue(s);
    if (HasFatalFailure()) return;

    // Over the d (or the digit after it): the field is the program's again, in overwrite mode.
    const char digit = static_cast<char>('0' + round);
    s.type(std::string_view(&digit, 1));
    typed.push_back(digit);
    ASSERT_TRUE(s.wait_for_text(kInputAsked + " " + typed));
    s.settle();
  }

  s.type("\r");
  ASSERT_TRUE(s.wait_for_text(std::string(screens::kOutputPrompt) + "?"));
  s.type("OUT.WS\r");
  const std::optional<int> status = s.wait_exit();
  ASSERT_TRUE(status.has_value()) << s.diagnostics();
  EXPECT_EQ(*status, 0) << s.diagnostics();
  EXPECT_TRUE(screen_holds(s, kCompleted)) << s.screen_text();
  EXPECT_EQ(escaped(read_file(s.dir() / "OUT.WS")), escaped("one\x8D\ntwo\r\n\r\n"));
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

TEST(StopAndContinue, AfterSigstopTheTerminalIsTakenAgainFromTheShellsModes) {
  Session s;
  ASSERT_TRUE(at_a_busy_prompt(s));
  const Snapshot before = snapshot(s);

  ::kill(s.pid(), SIGSTOP);
  ASSERT_TRUE(stops(s));
  // What the shell does when its job stops: its own modes, its own text.
  s.set_termios(s.termios_before());
  s.write_terminal(kShellText);
  ::kill(s.pid(), SIGCONT);
  ASSERT_TRUE(continues(s));
  ASSERT_TRUE(s.wait_for([&] { return snapshot(s) == before; }, "the screen as before the stop"));
  EXPECT_TRUE(raw_mode(s.termios_now())) << "the terminal was not taken again";

  // Enter is a carriage return again, not the line feed of line mode.
  s.type("\r");
  ASSERT_TRUE(s.wait_for_text(std::string(screens::kOutputPrompt) + "?"));
  s.type(keys::kCtrlC);
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

// Keys typed while the program was stopped reach the line discipline in line mode: they are read
// as typed once it continues, Enter included.
TEST(StopAndContinue, KeysTypedWhileStoppedAreReadAsTyped) {
  SessionOptions options;
  options.as_job = true;
  Session s(options);
  ASSERT_TRUE(s.wait_for_text(trimmed(screens::kSelectionPrompt)));
  s.settle();
  ::kill(s.pid(), SIGTSTP);
  ASSERT_TRUE(stops(s));
  // The shell's own modes while the job is stopped: line mode, as the program gave it back.
  s.set_termios(s.termios_before());
  s.type("1\r");
  s.pause(std::chrono::milliseconds(100));
  ::kill(s.pid(), SIGCONT);
  ASSERT_TRUE(s.wait_for_text(kInputAsked));
  s.type(keys::kCtrlC);
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
}

// ---------------------------------------------------------------------------------------------
// In the key wait

TEST(StopAndContinue, InTheKeyWait) {
  SessionOptions options;
  options.as_job = true;
  Session s(options);
  ASSERT_TRUE(s.wait_for_text(trimmed(screens::kSelectionPrompt)));
  s.type("1E400\r");  // Overflow: the failure report and the key wait
  ASSERT_TRUE(s.wait_for_text(screens::kHitAnyKey));
  s.settle(std::chrono::milliseconds(300));
  stop_and_continue(s);
  if (HasFatalFailure()) return;

  EXPECT_EQ(answer_key_wait(s), 255) << s.diagnostics();
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

// ---------------------------------------------------------------------------------------------
// During a conversion

// A file of about `size` bytes of short paragraphs.
fs::path write_text(const fs::path& path, std::size_t size) {
  std::string block;
  while (block.size() < (1u << 20)) block += "A line of text\r\nand its paragraph.\r\n\r\n";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::size_t written = 0; written < size; written += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

TEST(StopAndContinue, DuringAConversionTheCompletionLineLandsOnTheRedrawnScreen) {
  SessionOptions options;
  options.as_job = true;
  Session s(options);
  write_text(s.dir() / "BIG.TXT", 400u << 20);
  const fs::path output = s.dir() / "BIG.WS";
  ASSERT_TRUE(answer_dialogue(s, "BIG.TXT", "BIG.WS"));
  ASSERT_TRUE(s.wait_for_text(kWorking));
  ASSERT_TRUE(wait_for_file_to_grow(s, output, std::chrono::seconds(10)));
  ::kill(s.pid(), SIGTSTP);
  ASSERT_TRUE(stops(s));
  s.settle();
  ASSERT_FALSE(screen_holds(s, kCompleted))
      << "the conversion ended before the stop; a larger input is needed\n"
      << s.screen_text();
  const Snapshot before = snapshot(s);
  expect_given_back(s);
  // A stopped conversion writes nothing.
  const auto size_stopped = fs::file_size(output);
  s.pause(std::chrono::milliseconds(200));
  EXPECT_EQ(fs::file_size(output), size_stopped);

  s.write_terminal(kShellText);
  ::kill(s.pid(), SIGCONT);
  const std::optional<int> status = s.wait_exit(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value()) << s.diagnostics();
  EXPECT_EQ(*status, 0) << s.diagnostics();

  // Every row of the screen as it was, but the completion line and the empty line after it,
  // which stand where the model's cursor stood.
  const Snapshot after = snapshot(s);
  const int line = before.cursor_row;
  ASSERT_LE(line + 1, 24);
  for (int r = 1; r <= 25; ++r) {
    if (r == line) {
      EXPECT_TRUE(trimmed(utf8(after.rows[r - 1])).ends_with(" sec"))
          << "row " << r << "\n"
          << describe(after) << "before:\n"
          << describe(before);
    } else {
      EXPECT_EQ(utf8(after.rows[r - 1]), utf8(before.rows[r - 1])) << "row " << r << "\n"
                                                                   << describe(after);
    }
  }
  EXPECT_FALSE(screen_holds(s, "Stopped")) << describe(after);
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

// ---------------------------------------------------------------------------------------------
// Resizes

TEST(Resize, ASmallerTerminalShowsThePartThatFitsAndTheWholeScreenComesBack) {
  Session s;
  ASSERT_TRUE(at_a_busy_prompt(s, false));
  const Snapshot before = snapshot(s);
  ASSERT_GT(before.cursor_row, 20) << "the prompt should stand below the smaller terminal's rows";

  s.resize(20, 60);
  ASSERT_TRUE(s.wait_for(
      [&] {
        for (int r = 1; r <= 20; ++r) {
          if (s.row_code_points(r) != before.rows[static_cast<std::size_t>(r - 1)].substr(0, 60)) {
            return false;
          }
        }
        return true;
      },
      "rows 1 to 20 of the screen, 60 columns of each"));

  s.resize(30, 100);
  ASSERT_TRUE(s.wait_for(
      [&] {
        for (int r = 1; r <= 30; ++r) {
          std::u32string want = r <= 25 ? before.rows[static_cast<std::size_t>(r - 1)] : U"";
          want.resize(100, U' ');
          if (s.row_code_points(r) != want) return false;
        }
        return s.cursor_row() == before.cursor_row && s.cursor_col() == before.cursor_col;
      },
      "the whole screen in the top left of a larger terminal"));

  s.resize(25, 80);
  ASSERT_TRUE(s.wait_for([&] { return snapshot(s) == before; }, "the whole screen as before"));
  s.settle();
  EXPECT_TRUE(same_screen(before, s));

  // Typing goes on in the right cells: over the d.
  s.type("X");
  ASSERT_TRUE(s.wait_for_text(std::string(screens::kSelectionPrompt) + "abcX"));
  EXPECT_EQ(s.cursor_col(), before.cursor_col + 1);
  s.type(keys::kCtrlC);
  EXPECT_EQ(answer_key_wait(s), 0) << s.diagnostics();
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

// ---------------------------------------------------------------------------------------------
// A real shell's job control under tmux

// A tmux server of its own with one 80 x 25 pane running an interactive bash.
class Tmux {
 public:
  Tmux(std::string tmux, const fs::path& dir) : tmux_(std::move(tmux)), dir_(dir) {
    socket_ = (dir / "tmux.sock").string();
    const fs::path config = write_file(dir / "tmux.conf", "set -g status off\n");
    run({"-f", config.string(), "new-session", "-d", "-s", "job", "-x", "80", "-y", "25", "-c",
         dir.string(), "env PS1='$ ' bash --norc --noprofile -i"});
  }
  ~Tmux() { run({"kill-server"}); }

  void keys(const std::string& text) { run({"send-keys", "-t", "job", "-l", text}); }
  void key(const std::string& name) { run({"send-keys", "-t", "job", name}); }

  std::vector<std::string> pane() {
    std::vector<std::string> rows;
    std::stringstream lines(run({"capture-pane", "-p", "-t", "job"}));
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    return rows;
  }
  std::string cursor() {
    return run({"display-message", "-p", "-t", "job", "#{cursor_y},#{cursor_x}"});
  }
  std::string pane_size() {
    return run({"display-message", "-p", "-t", "job", "#{pane_width}x#{pane_height}"});
  }

  ::testing::AssertionResult wait_for(const std::string& text) {
    for (int i = 0; i < 250; ++i) {
      for (const std::string& row : pane()) {
        if (row.find(text) != std::string::npos) return ::testing::AssertionSuccess();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string shown;
    for (const std::string& row : pane()) shown.append("|").append(row).append("\n");
    return ::testing::AssertionFailure() << "no \"" << text << "\" in the pane:\n" << shown;
  }

 private:
  std::string run(std::vector<std::string> args) {
    std::string command = shell_quoted(tmux_);
    command.append(" -u -S ").append(shell_quoted(socket_));
    for (const std::string& a : args) command.append(" ").append(shell_quoted(a));
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
      ::pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::string tmux_;
  fs::path dir_;
  std::string socket_;
};

TEST(ShellJobControl, StoppedAndBroughtBackWithFgUnderTmux) {
  const std::optional<std::string> tmux = find_program("tmux");
  if (!tmux || !find_program("bash")) GTEST_SKIP() << "tmux and bash are needed for this test";
  TempDir dir;
  Tmux t(*tmux, dir.path());
  ASSERT_TRUE(t.wait_for("$"));
  ASSERT_EQ(t.pane_size(), "80x25");
  // The job writes its pid, then becomes the program.
  t.keys("sh -c \"echo \\$\\$ > pid; exec " + shell_words(program_command()) + "\"");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for(trimmed(screens::kSelectionPrompt)));
  t.keys("1");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for(kInputAsked));
  // Ctrl+Z in a field is the byte 26, stored and shown as its glyph: it stops nothing.
  t.keys("ab");
  t.key("C-z");
  ASSERT_TRUE(t.wait_for(kInputAsked + " ab\u2192"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::vector<std::string> before = t.pane();
  const std::string cursor_before = t.cursor();

  const pid_t pid = std::stoi(read_file(dir.path() / "pid"));
  ::kill(pid, SIGTSTP);
  ASSERT_TRUE(t.wait_for("Stopped"));
  t.keys("fg");
  t.key("Enter");
  bool back = false;
  for (int i = 0; i < 250 && !back; ++i) {
    back = t.pane() == before && t.cursor() == cursor_before;
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string shown;
  for (const std::string& row : t.pane()) shown.append("|").append(row).append("\n");
  ASSERT_TRUE(back) << "after fg the pane is not the program's screen as it was:\n"
                    << shown << "cursor " << t.cursor() << ", before " << cursor_before;

  // The terminal is the program's again: a key acts at once, Enter ends the field.
  t.key("BSpace");
  t.keys("c");
  ASSERT_TRUE(t.wait_for(kInputAsked + " abc"));
  t.key("Enter");
  ASSERT_TRUE(t.wait_for(std::string(screens::kOutputPrompt) + "?"));
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("File abc does not exist. - Aborting"));
  // fg gives the status of the job it brought back.
  t.keys("echo status=$?");
  t.key("Enter");
  ASSERT_TRUE(t.wait_for("status=0"));
}

}  // namespace
}  // namespace morvanel::e2e
