// Terminal compatibility: the menu and dialogue scenario shows the same screens under the
// harness' libvterm and under tmux, whatever TERM says (xterm-256color, screen, linux), on
// displays of 80x24, 80x25, 100x30 and 132x43.
//
// The scenario: the menu, the selection 2 with its complaint, the selection 1, an input name, an
// output name, and the completion line. The screen is taken at three points (menu, complaint,
// end) as rows with trailing blanks removed, the time in the completion line masked, and the
// cursor cell; each run must match the libvterm run with TERM=xterm-256color.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e.h"
#include "tests/pseudo_terminal.h"
#include "tests/screen_texts.h"

// Plays one scripted dialogue on two kinds of terminal and compares the captured screens. A
// Terminal hides which kind it is: VtermTerminal forwards to a harness Session, while TmuxTerminal
// starts a tmux client process for each action. run_scenario types and waits through that
// interface and fills a ScenarioRun; the fixture's SetUp makes the reference run before the test
// body makes its own. Captures from both kinds go through make_screen, so height, trimming and the
// masked time agree before operator== sees them. A wait for the expected text comes before each
// settled_screen, because a screen can also be still before the answer to a key arrives.
extern char** environ;

namespace morvanel::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kInputText = "ab\r\n  cd\r\n\r\nef  gh\r\n";
// Lines followed by more text end in 8D 0A, and so does the last line; a line before an empty one
// keeps CR LF. So "ab" gets 8D, "cd" keeps 0D, the blanks before "cd" go, and "ef  gh" shrinks to
// one blank.
const std::string kDocument = "ab\x8D\ncd\r\n\r\nef gh\x8D\n";
const std::string kCompleted(screen_texts::kCompletedHead);

// What a screen shows at one point of the scenario.
struct Screen {
  std::vector<std::string> rows;  // trimmed, the completion time masked
  int cursor_row = 0;
  int cursor_col = 0;
  // Covers the cursor as well as the rows, so a cursor that moves over unchanged text still counts
  // as a different screen.
  bool operator==(const Screen&) const = default;
};

std::string describe(const Screen& screen) {
  std::ostringstream out;
  out << "cursor at row " << screen.cursor_row << " column " << screen.cursor_col << "\n";
  for (std::size_t r = 0; r < screen.rows.size(); ++r) {
    // Rows are numbered from 1, with numbers below 10 padded to line up; the bars show where each
    // row ends.
    out << (r + 1 < 10 ? " " : "") << r + 1 << " |" << screen.rows[r] << "|\n";
  }
  return out.str();
}

// Brings a raw capture into the form that is compared; the cursor position is expected to count
// from 1.
Screen make_screen(std::vector<std::string> rows, int cursor_row, int cursor_col, int height) {
  static const std::regex time("(File Conversion Completed - ).* sec$");
  // Equality needs equal row counts, so a capture with fewer lines than the display is filled up
  // with empty rows.
  rows.resize(static_cast<std::size_t>(height));
  // Trimming comes first because the pattern is anchored at the end of the row. "File Conversion
  // Completed - 0.05 sec" becomes "File Conversion Completed - (time) sec"; without this, two runs
  // would differ by their timing alone.
  for (auto& row : rows) row = std::regex_replace(trimmed(row), time, "$1(time) sec");
  return Screen{std::move(rows), cursor_row, cursor_col};
}

// A terminal that runs the program: typing, waiting for a text, and reading the screen.
class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual void type(std::string_view text) = 0;  // printable text
  virtual void enter() = 0;
  virtual ::testing::AssertionResult wait_for_text(std::string_view text) = 0;
  // The screen once output has stopped for a moment.
  virtual Screen settled_screen() = 0;
  // Empty when the program did not end within the time limit.
  virtual std::optional<int> wait_exit() = 0;
  virtual fs::path dir() const = 0;
};

// ---------------------------------------------------------------------------------------------
// libvterm, through the harness

class VtermTerminal : public Terminal {
 public:
  VtermTerminal(int cols, int rows, const std::string& term, const fs::path& dir)
      : session_(options(cols, rows, term, dir)) {}
  void type(std::string_view text) override { session_.type(text); }
  void enter() override { session_.type(keys::kEnter); }
  ::testing::AssertionResult wait_for_text(std::string_view text) override {
    return session_.wait_for_text(text);
  }
  Screen settled_screen() override {
    session_.settle(100ms);
    std::vector<std::string> rows;
    // The harness counts rows from 1, hence the inclusive upper bound.
    for (int r = 1; r <= session_.rows(); ++r) rows.push_back(session_.row_text(r));
    return make_screen(std::move(rows), session_.cursor_row(), session_.cursor_col(),
                       session_.rows());
  }
  std::optional<int> wait_exit() override { return session_.wait_exit(); }
  fs::path dir() const override { return session_.dir(); }

 private:
  // Static because it runs in the initializer list, before session_ exists.
  static SessionOptions options(int cols, int rows, const std::string& term, const fs::path& dir) {
    SessionOptions o;
    o.cols = cols;
    o.rows = rows;
    o.env = {"TERM=" + term};
    o.dir = dir;
    return o;
  }
  Session session_;
};

// ---------------------------------------------------------------------------------------------
// tmux, on a server of its own

struct CommandResult {
  // Stays -1 when the pipe or the fork fails; a command ended by a signal gives -1 too.
  int status = -1;
  std::string out;
};

// Runs a command without a shell, standard output and error captured, TMUX removed from the
// environment so that a test run inside tmux does not talk to that server.
CommandResult run_command(const std::vector<std::string>& argv) {
  std::vector<std::string> env_storage;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("TMUX=")) env_storage.emplace_back(*e);
  }
  std::vector<char*> envp;
  // Pointers are taken only once env_storage is complete: a later emplace_back could move the
  // strings and leave them dangling. Both arrays are built before fork, so the child branch has no
  // lists left to build.
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_storage(argv);
  std::vector<char*> args;
  for (auto& a : argv_storage) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2];
  if (!testing_support::open_pipe(fds)) return {};
  const pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    // Output and error share one pipe, so messages arrive in the order they were written and a
    // failing tmux explains itself in the result.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    // The command must not read keys meant for whoever runs the tests.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, 0);
    environ = envp.data();  // the same PATH for execvp to search: only TMUX is left out
    execvp(args[0], args.data());
    // Reached only if execvp failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent; 127 is the shell's status for a command not found.
    _exit(127);
  }
  ::close(fds[1]);
  CommandResult result;
  char buffer[4096];
  // Reads to end of file before waitpid: a child with more output than the pipe holds would
  // otherwise block while the parent waits for it.
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int raw = 0;
  // A signal can interrupt the wait; without the retry, raw would not hold the child's status.
  while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

std::string trimmed_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

class TmuxTerminal : public Terminal {
 public:
  TmuxTerminal(std::string tmux_path, int cols, int rows, const std::string& term,
               const fs::path& dir)
      : tmux_(std::move(tmux_path)), rows_(rows), dir_(dir) {
    static std::atomic<int> counter{0};
    // The process id separates test processes running at the same time, the counter separates
    // terminals within one process; each therefore has its own server.
    socket_ = "morvanel-compat-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // The shell stays after the program so that the pane keeps its last screen; the exit
    // status goes to a file.
    std::string program;
    // Each word is preceded by a blank, so the text can follow the TERM assignment directly.
    // Quoting keeps the shell from splitting paths.
    for (const std::string& word : program_command())
      program.append(" ").append(shell_quoted(word));
    // TERM is set through env because tmux gives the pane a TERM of its own. The echo runs after
    // the semicolon, so a failed cd also leaves a status in the file.
    const std::string command = "cd " + shell_quoted(dir.string()) +
                                " && env TERM=" + shell_quoted(term) + program + "; echo $? > " +
                                shell_quoted((dir / ".status").string()) + "; exec sleep 60";
    // The empty configuration keeps user settings out. The status line is turned off before the
    // session is created, as it would take one row from the pane. The lone ";" arguments separate
    // tmux commands; no shell sees them.
    started_ = tmux_command({"-f", "/dev/null", "start-server", ";", "set-option", "-g", "status",
                             "off", ";", "new-session", "-d", "-s", "compat", "-x",
                             std::to_string(cols), "-y", std::to_string(rows), command});
    // Asked while the server is alive, since the destructor needs the path after the server has
    // gone.
    socket_path_ = trimmed_line(tmux_command({"display-message", "-p", "#{socket_path}"}).out);
  }
  ~TmuxTerminal() override {
    tmux_command({"kill-server"});
    // The server leaves its socket file behind.
    if (!socket_path_.empty()) ::unlink(socket_path_.c_str());
  }

  // Lets the test assert on the start, which a constructor cannot do.
  const CommandResult& started() const { return started_; }

  void type(std::string_view text) override {
    // With -l the text is typed literally and not looked up as a key name, unlike "Enter" below.
    tmux_command({"send-keys", "-t", "compat", "-l", std::string(text)});
  }
  void enter() override { tmux_command({"send-keys", "-t", "compat", "Enter"}); }

  ::testing::AssertionResult wait_for_text(std::string_view text) override {
    const auto deadline = Clock::now() + kDefaultTimeout;
    Screen screen;
    for (;;) {
      screen = capture();
      for (const auto& row : screen.rows) {
        if (row.find(text) != std::string::npos) return ::testing::AssertionSuccess();
      }
      // Checked after the capture, so there is at least one look at the screen and the failure
      // message shows the latest one. A text that wraps over two rows is not found.
      if (Clock::now() >= deadline) break;
      std::this_thread::sleep_for(20ms);
    }
    return ::testing::AssertionFailure() << "timed out waiting under tmux for \"" << text << "\"\n"
                                         << describe(screen);
  }

  Screen settled_screen() override {
    const auto deadline = Clock::now() + kDefaultTimeout;
    Screen last = capture();
    auto quiet_since = Clock::now();
    // Any change restarts the 150 ms of quiet. If the screen never rests, the deadline ends the
    // loop and the latest capture is returned.
    while (Clock::now() < deadline && Clock::now() - quiet_since < 150ms) {
      std::this_thread::sleep_for(30ms);
      Screen now = capture();
      if (!(now == last)) {
        last = std::move(now);
        quiet_since = Clock::now();
      }
    }
    return last;
  }

  std::optional<int> wait_exit() override {
    const auto deadline = Clock::now() + kDefaultTimeout;
    const fs::path status_file = dir_ / ".status";
    while (Clock::now() < deadline) {
      const std::string text = read_file(status_file);
      // The shell creates the file before echo writes to it, so the closing newline is the sign
      // that the number is complete; stoi stops at it.
      if (!text.empty() && text.back() == '\n') return std::stoi(text);
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  fs::path dir() const override { return dir_; }

 private:
  CommandResult tmux_command(std::vector<std::string> args) {
    // The socket name must be on every call, or the client would talk to the default server. -u
    // keeps the text in UTF-8 whatever the locale.
    args.insert(args.begin(), {tmux_, "-u", "-L", socket_});
    return run_command(args);
  }

  Screen capture() {
    const CommandResult pane = tmux_command({"capture-pane", "-p", "-t", "compat"});
    std::vector<std::string> rows;
    std::stringstream lines(pane.out);
    std::string line;
    while (std::getline(lines, line)) rows.push_back(line);
    const CommandResult cursor =
        tmux_command({"display-message", "-p", "-t", "compat", "#{cursor_y} #{cursor_x}"});
    // If tmux prints nothing, these stay -1 and the cursor becomes row 0, column 0, which is no
    // cell of the display.
    int y = -1;
    int x = -1;
    std::stringstream(cursor.out) >> y >> x;
    // tmux counts from 0 and Screen from 1: "23 43" becomes row 24, column 44.
    return make_screen(std::move(rows), y + 1, x + 1, rows_);
  }

  std::string tmux_;
  std::string socket_;
  std::string socket_path_;
  int rows_;
  fs::path dir_;
  CommandResult started_;
};

// ---------------------------------------------------------------------------------------------
// The scenario

struct ScenarioRun {
  Screen menu;
  Screen complaint;
  Screen end;
  std::optional<int> status;
  std::string document;
};

// Runs the scenario; fatal failures (a screen that never came) end it early.
void run_scenario(Terminal& t, ScenarioRun& run) {
  // Captured rows have no trailing blanks, so the prompt is trimmed too or it could not be found.
  ASSERT_TRUE(t.wait_for_text(trimmed(screens::kSelectionPrompt)));
  run.menu = t.settled_screen();
  t.type("2");
  t.enter();
  ASSERT_TRUE(t.wait_for_text(screens::kComplaint));
  run.complaint = t.settled_screen();
  t.type("1");
  t.enter();
  ASSERT_TRUE(t.wait_for_text(std::string(screens::kInputPrompt) + "?"));
  t.type("IN.TXT");
  t.enter();
  ASSERT_TRUE(t.wait_for_text(std::string(screens::kOutputPrompt) + "?"));
  t.type("OUT.WS");
  t.enter();
  ASSERT_TRUE(t.wait_for_text(kCompleted));
  // Waits for the exit before the last screen and the file are read, so both include what the
  // program does while ending.
  run.status = t.wait_exit();
  run.end = t.settled_screen();
  run.document = read_file(t.dir() / "OUT.WS");
}

::testing::AssertionResult same_screen(const Screen& want, const Screen& have,
                                       const std::string& what) {
  if (want == have) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  failure << what << " differs from the libvterm screen with TERM=xterm-256color:\n";
  // Lists only the rows that differ; the full screens follow below.
  for (std::size_t r = 0; r < want.rows.size() && r < have.rows.size(); ++r) {
    if (want.rows[r] != have.rows[r]) {
      failure << "  row " << r + 1 << ": expected \"" << want.rows[r] << "\"\n"
              << "          actual   \"" << have.rows[r] << "\"\n";
    }
  }
  if (want.cursor_row != have.cursor_row || want.cursor_col != have.cursor_col) {
    failure << "  cursor: expected row " << want.cursor_row << " column " << want.cursor_col
            << ", actual row " << have.cursor_row << " column " << have.cursor_col << "\n";
  }
  return failure << "expected screen:\n" << describe(want) << "actual screen:\n" << describe(have);
}

void expect_same_run(const ScenarioRun& want, const ScenarioRun& have, const std::string& where) {
  // EXPECT rather than ASSERT, so one run reports every screen that differs.
  EXPECT_TRUE(same_screen(want.menu, have.menu, where + ": the menu"));
  EXPECT_TRUE(same_screen(want.complaint, have.complaint, where + ": the complaint"));
  EXPECT_TRUE(same_screen(want.end, have.end, where + ": the end"));
  // An empty status, from a program that did not end, is unequal to 0 and fails here as well.
  EXPECT_EQ(have.status, 0) << where;
  EXPECT_EQ(escaped(have.document), escaped(kDocument)) << where;
}

struct Display {
  int cols;
  int rows;
  std::string term;
};

// GoogleTest finds this by argument lookup and would otherwise print the bytes of the struct.
void PrintTo(const Display& d, std::ostream* out) {
  *out << d.cols << "x" << d.rows << " TERM=" << d.term;
}

class Compatibility : public ::testing::TestWithParam<Display> {
 protected:
  // The reference: libvterm with TERM=xterm-256color, checked for the scenario's own facts.
  void SetUp() override {
    TempDir dir;
    dir.write_file("IN.TXT", kInputText);
    VtermTerminal t(GetParam().cols, GetParam().rows, "xterm-256color", dir.path());
    run_scenario(t, reference_);
    // An ASSERT inside run_scenario returns only from that function. This check stops SetUp too,
    // and GoogleTest then skips the test body.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(reference_.status, 0);
    ASSERT_EQ(escaped(reference_.document), escaped(kDocument));
    bool completed = false;
    for (const auto& row : reference_.end.rows) {
      // Looking for the masked form also proves that the time was masked in the reference.
      completed = completed || row.find(kCompleted + "(time) sec") != std::string::npos;
    }
    ASSERT_TRUE(completed) << describe(reference_.end);
  }
  ScenarioRun reference_;
};

class Libvterm : public Compatibility {};
// A separate fixture type lets this suite take a different list of displays.
class Tmux : public Compatibility {};

TEST_P(Libvterm, EachTermShowsTheScreensOfXterm256color) {
  TempDir dir;
  dir.write_file("IN.TXT", kInputText);
  VtermTerminal t(GetParam().cols, GetParam().rows, GetParam().term, dir.path());
  ScenarioRun run;
  run_scenario(t, run);
  ASSERT_FALSE(HasFatalFailure());
  expect_same_run(reference_, run, "libvterm, TERM=" + GetParam().term);
}

TEST_P(Tmux, ShowsTheScreensOfLibvtermWithXterm256color) {
  const std::optional<std::string> tmux = find_program("tmux");
  // The reference run has already taken place in SetUp by now, so a skip still checks libvterm.
  if (!tmux) GTEST_SKIP() << "tmux is not installed";
  TempDir dir;
  dir.write_file("IN.TXT", kInputText);
  TmuxTerminal t(*tmux, GetParam().cols, GetParam().rows, GetParam().term, dir.path());
  ASSERT_EQ(t.started().status, 0) << "tmux did not start: " << t.started().out;
  ScenarioRun run;
  run_scenario(t, run);
  ASSERT_FALSE(HasFatalFailure());
  expect_same_run(reference_, run, "tmux, TERM=" + GetParam().term);
}

// Every display size with each of the terms; libvterm needs no run of the reference's own term.
std::vector<Display> displays(bool with_reference_term) {
  std::vector<Display> out;
  // The first element names std::pair, which gives the list its element type.
  for (auto [cols, rows] : {std::pair{80, 24}, {80, 25}, {100, 30}, {132, 43}}) {
    for (const char* term : {"xterm-256color", "screen", "linux"}) {
      // Four sizes with three terms make 12 displays, or 8 without the reference term.
      if (with_reference_term || std::string_view(term) != "xterm-256color") {
        out.push_back({cols, rows, term});
      }
    }
  }
  return out;
}

std::string display_name(const ::testing::TestParamInfo<Display>& p) {
  std::string term = p.param.term;
  for (char& c : term) {
    // GoogleTest accepts only letters, digits and underscores here: "xterm-256color" at 80x24
    // gives "80x24_xterm_256color".
    if (c == '-') c = '_';
  }
  return std::to_string(p.param.cols) + "x" + std::to_string(p.param.rows) + "_" + term;
}

INSTANTIATE_TEST_SUITE_P(Displays, Libvterm, ::testing::ValuesIn(displays(false)), display_name);
// The reference term is included, because under tmux it is a different terminal from the reference
// run.
INSTANTIATE_TEST_SUITE_P(Displays, Tmux, ::testing::ValuesIn(displays(true)), display_name);

}  // namespace
}  // namespace morvanel::e2e
