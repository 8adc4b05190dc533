// The Windows build end to end, under Wine: morvanel.exe in a pseudo-terminal (Wine puts its
// console on the terminal), its screen read by the same terminal emulator, side by side with the
// POSIX build in a pseudo-terminal of its own, given the same keys; and both through pipes. The
// screens, the documents and the redirected output must be the same, byte for byte.
//
// Wine differs from Windows in ways these tests meet, and they say where: its console carries out
// no virtual-terminal sequences (it takes the flag and shows them as text), so the program draws
// with the console's cell calls there, and Wine's console draws those cells on the terminal with
// sequences of its own (the sequence path that a Windows 10 or 11 console takes is tested in a
// Wine console by console/terminal_host_vt_test.cpp: drawn here, its sequences would be cells of
// Wine's console, wrapped at its width and sent again with each redraw of those cells); Wine sets
// aside no disk space ahead (the allocation size cannot be set); a terminal has no Ctrl+Break
// key, and Wine sends no Ctrl+Break event. A program that Wine starts on a terminal is alone on
// its console, which has a window, as after a double-click on Windows: so the sessions compared
// with the POSIX build start it from a parent on the same console (MORVANEL_WINDOWS_PARENT), as a
// Command Prompt does, and the program alone on its console is tested apart.
//
// The Windows build's tests run these (ctest in the Windows build folder), naming the program
// in MORVANEL_WINDOWS_BINARY and the Wine prefix in WINEPREFIX.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e.h"
#include "tests/name_swapper.h"
#include "tests/screen_texts.h"

extern char** environ;

namespace morvanel::e2e {
namespace {

namespace fs = std::filesystem;

// Wine starts a program in a second or two, more on a busy machine.
constexpr Millis kWineTimeout = 30000ms;

std::string from_environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string windows_binary() { return from_environment("MORVANEL_WINDOWS_BINARY"); }

std::vector<std::string> wine_environment() {
  // Wine writes its console to the terminal in the character set of the POSIX locale: a UTF-8
  // one, as the POSIX build takes its terminal to be.
  return {"TERM=xterm-256color", "LANG=C.UTF-8", "WINEDEBUG=-all",
          "WINEPREFIX=" + from_environment("WINEPREFIX"),
          "HOME=" + from_environment("HOME"), "PATH=" + from_environment("PATH")};
}

class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (windows_binary().empty() || from_environment("WINEPREFIX").empty()) {
      GTEST_SKIP() << "MORVANEL_WINDOWS_BINARY and WINEPREFIX name no Windows build";
    }
    ASSERT_FALSE(from_environment("MORVANEL_WINDOWS_PARENT").empty())
        << "MORVANEL_WINDOWS_PARENT names no parent to start the program from";
  }
};

// The program alone on its console, as Wine starts it on a terminal.
SessionOptions own_console_session(const fs::path& dir) {
  SessionOptions options;
  options.env = wine_environment();
  options.binary = "/usr/bin/wine";
  options.args = {windows_binary()};
  options.dir = dir;
  return options;
}

// The program started from a parent on its console, as from a Command Prompt; the parent sends
// Ctrl+C as a control event when a file named ctrl-c appears in `control` (console_parent.cpp).
SessionOptions windows_session(const fs::path& dir, const fs::path& control) {
  SessionOptions options = own_console_session(dir);
  options.args = {from_environment("MORVANEL_WINDOWS_PARENT"), windows_path(control),
                  windows_path(windows_binary())};
  return options;
}

SessionOptions windows_session(const fs::path& dir) {
  static const TempDir no_requests;  // nothing is ever put there
  return windows_session(dir, no_requests.path());
}

SessionOptions posix_session(const fs::path& dir) {
  SessionOptions options;
  options.dir = dir;
  return options;
}

// The rows of a screen, trimmed.
std::vector<std::string> rows_of(const Session& s) {
  std::vector<std::string> rows;
  for (int r = 1; r <= s.rows(); ++r) rows.push_back(s.row_trimmed(r));
  return rows;
}

// Both programs at the same point: the text on the screen of each.
void wait_both(Session& windows, Session& posix, std::string_view text) {
  ASSERT_TRUE(windows.wait_for_text(text, kWineTimeout)) << windows.diagnostics();
  ASSERT_TRUE(posix.wait_for_text(text)) << posix.diagnostics();
  windows.settle(200ms);
  posix.settle(200ms);
}

void type_both(Session& windows, Session& posix, std::string_view keys) {
  windows.type(keys);
  posix.type(keys);
}

const std::string kText =
    "  The first paragraph runs\r\n"
    "over two lines,   with  blanks.\r\n"
    "\r\n"
    "A second one\n"
    "   \r\n"
    "and a third, after a line of blanks.\r\r\n"
    "\x8D\x1A\t\xC9\r\n";

TEST_F(Wine, APersonSeesTheMenuOfThePosixBuild) {
  TempDir windows_dir;
  TempDir posix_dir;
  Session windows(windows_session(windows_dir.path()));
  Session posix(posix_session(posix_dir.path()));
  wait_both(windows, posix, screen_texts::kSelectionPrompt);
  EXPECT_EQ(rows_of(windows), rows_of(posix)) << windows.screen_text() << posix.screen_text();
  for (int n = 1; n <= 22; ++n) EXPECT_TRUE(screens::menu_row_shown(windows, n, n));
  EXPECT_EQ(windows.cursor_row(), posix.cursor_row());
  EXPECT_EQ(windows.cursor_col(), posix.cursor_col());
  type_both(windows, posix, "0\r");
  EXPECT_EQ(windows.wait_exit(kWineTimeout), 0) << windows.diagnostics();
  EXPECT_EQ(posix.wait_exit(), 0) << posix.diagnostics();
}

// The line editor's keys reach the Windows build as console key presses: the same keys edit the
// same names and give the same document, beside the same screens.
TEST_F(Wine, TheKeysGiveTheScreensAndTheDocumentOfThePosixBuild) {
  TempDir windows_dir;
  TempDir posix_dir;
  for (const TempDir* dir : {&windows_dir, &posix_dir}) dir->write_file("In.txt", kText);
  Session windows(windows_session(windows_dir.path()));
  Session posix(posix_session(posix_dir.path()));
  wait_both(windows, posix, screen_texts::kSelectionPrompt);
  type_both(windows, posix, "7\r");  // the complaint, and the prompt again
  wait_both(windows, posix, screen_texts::kComplaint);
  type_both(windows, posix, "1\r");
  wait_both(windows, posix, "Enter File Name to Convert");
  // "xin.tx" Home Del End "t" Enter: "in.txt".
  type_both(windows, posix, "xin.tx");
  type_both(windows, posix, keys::kHome);
  type_both(windows, posix, keys::kDel);
  type_both(windows, posix, keys::kEnd);
  type_both(windows, posix, "t\r");
  wait_both(windows, posix, "Enter Output File Name");
  // "outX.ws" Left Left Left Backspace, Ins "Q" (insert mode), Ctrl+Left, Right, Backspace:
  // "utQ.ws" -> the name the editor leaves.
  type_both(windows, posix, "outX.ws");
  for (int i = 0; i < 3; ++i) type_both(windows, posix, keys::kLeft);
  type_both(windows, posix, keys::kBackspace);
  type_both(windows, posix, keys::kIns);
  type_both(windows, posix, "Q");
  type_both(windows, posix, keys::kCtrlLeft);
  type_both(windows, posix, keys::kRight);
  type_both(windows, posix, keys::kBackspace);
  windows.settle(300ms);
  posix.settle(300ms);
  EXPECT_EQ(rows_of(windows), rows_of(posix)) << windows.screen_text() << posix.screen_text();
  type_both(windows, posix, "\r");
  wait_both(windows, posix, screen_texts::kCompletedHead);
  EXPECT_EQ(windows.wait_exit(kWineTimeout), 0) << windows.diagnostics();
  EXPECT_EQ(posix.wait_exit(), 0) << posix.diagnostics();

  // The screens alike but for the time taken.
  std::vector<std::string> windows_rows = rows_of(windows);
  std::vector<std::string> posix_rows = rows_of(posix);
  for (auto* rows : {&windows_rows, &posix_rows}) {
    for (std::string& row : *rows) {
      if (row.starts_with(screen_texts::kCompletedHead)) row = screen_texts::kCompletedHead;
    }
  }
  EXPECT_EQ(windows_rows, posix_rows) << windows.screen_text() << posix.screen_text();
  // The same name made, holding the same document.
  std::vector<std::string> made;
  for (const auto& entry : fs::directory_iterator(posix_dir.path())) {
    made.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(made.size(), 2u);
  const std::string output = made[0] == "In.txt" ? made[1] : made[0];
  ASSERT_TRUE(fs::exists(windows_dir.path() / output)) << output;
  EXPECT_EQ(escaped(windows_dir.read_file(output)), escaped(posix_dir.read_file(output)));
  EXPECT_EQ(windows_dir.read_file("In.txt"), kText);
}

TEST_F(Wine, CtrlCInAFieldIsTheBreakKeyAsInThePosixBuild) {
  TempDir windows_dir;
  TempDir posix_dir;
  Session windows(windows_session(windows_dir.path()));
  Session posix(posix_session(posix_dir.path()));
  wait_both(windows, posix, screen_texts::kSelectionPrompt);
  type_both(windows, posix, "1\r");
  wait_both(windows, posix, "Enter File Name to Convert");
  type_both(windows, posix, "abc");
  // Wine differs from Windows here: its console leaves Ctrl+C a signal of the terminal, which
  // reaches the program as a control event ahead of the keys still on their way, where Windows
  // gives it as a key in its turn. A person's pace lets the keys arrive first.
  ASSERT_TRUE(windows.wait_for_text("? abc", kWineTimeout)) << windows.diagnostics();
  type_both(windows, posix, keys::kCtrlC);
  wait_both(windows, posix, screen_texts::kHitAnyKey);
  EXPECT_EQ(rows_of(windows), rows_of(posix)) << windows.screen_text() << posix.screen_text();
  EXPECT_TRUE(windows.wait_for_text(std::string("? abc") + std::string(screen_texts::kBreak)));
  EXPECT_EQ(answer_key_wait(windows), 0) << windows.diagnostics();
  EXPECT_EQ(answer_key_wait(posix), 0) << posix.diagnostics();
  EXPECT_EQ(rows_of(windows), rows_of(posix)) << windows.screen_text() << posix.screen_text();
}

// Ctrl+C as a console host delivers it when it keeps it a signal whatever the input's modes (Wine
// 10, pseudo-console hosts): a control event to the console's processes, between the records of
// the Ctrl key, which hold no key. The field that waits takes it as the break key at once.
TEST_F(Wine, CtrlCAsAControlEventIsTheBreakKeyOfTheFieldThatWaits) {
  TempDir dir;
  TempDir control;
  Session windows(windows_session(dir.path(), control.path()));
  ASSERT_TRUE(windows.wait_for_text(screen_texts::kSelectionPrompt, kWineTimeout))
      << windows.diagnostics();
  windows.settle(200ms);
  windows.type("1\r");
  ASSERT_TRUE(windows.wait_for_text("Enter File Name to Convert", kWineTimeout));
  windows.type("abc");
  ASSERT_TRUE(windows.wait_for_text("? abc", kWineTimeout)) << windows.diagnostics();
  windows.settle(200ms);
  write_file(control.path() / "ctrl-c", "");
  ASSERT_TRUE(windows.wait_for([&] { return fs::exists(control.path() / "sent"); },
                               "the parent's CTRL_C_EVENT", kWineTimeout));
  // No key after it: the event alone ends the field.
  EXPECT_TRUE(windows.wait_for_text(std::string("? abc") + std::string(screen_texts::kBreak),
                                    kWineTimeout))
      << windows.diagnostics();
  EXPECT_TRUE(windows.wait_for_text(screen_texts::kHitAnyKey, kWineTimeout))
      << windows.diagnostics();
  EXPECT_EQ(answer_key_wait(windows), 0) << windows.diagnostics();
}

// Alone on its console (a double-click on Windows), the program keeps the window after an end
// that returns, with one line that says so, until a key: the key is read without echo and ends
// the program with the end's own status. An end that waits for a key already waits only once.
TEST_F(Wine, AloneOnItsConsoleTheWindowStaysUntilAKey) {
  struct Case {
    std::string what;
    std::string keys;
    std::string above;  // what the end wrote, still shown
    int status;
  };
  const std::vector<Case> cases = {
      {"a conversion", "1\rIN.TXT\rout.ws\r", std::string(screen_texts::kCompletedHead), 0},
      {"the abort message", "1\rnone.txt\rout.ws\r", screen_texts::abort_line("none.txt"), 0},
      {"0 at the menu", "0\r", std::string(screen_texts::kSelectionPrompt) + "0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.write_file("IN.TXT", kText);
    Session s(own_console_session(dir.path()));
    ASSERT_TRUE(s.wait_for_text(screen_texts::kSelectionPrompt, kWineTimeout)) << s.diagnostics();
    s.settle(200ms);
    s.type(c.keys);
    ASSERT_TRUE(s.wait_for_text(screen_texts::kHitAnyKeyToClose, kWineTimeout))
        << s.diagnostics();
    EXPECT_TRUE(s.wait_for_text(c.above)) << s.screen_text();
    s.settle(300ms);
    EXPECT_FALSE(s.exited()) << "the window closed without a key";
    s.type("q");
    EXPECT_EQ(s.wait_exit(kWineTimeout), c.status) << s.diagnostics();
    EXPECT_EQ(s.screen_text().find("q", s.screen_text().find(screen_texts::kHitAnyKeyToClose)),
              std::string::npos)
        << "the key was echoed: " << s.screen_text();
  }
  // A failure waits for its key, "Hit any key to return to system", and for no second one.
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  Session s(own_console_session(dir.path()));
  ASSERT_TRUE(s.wait_for_text(screen_texts::kSelectionPrompt, kWineTimeout)) << s.diagnostics();
  s.settle(200ms);
  s.type("1\rIN.TXT\rin.txt\r");
  ASSERT_TRUE(s.wait_for_text(screen_texts::kHitAnyKey, kWineTimeout)) << s.diagnostics();
  s.settle(300ms);
  s.type("k");
  EXPECT_EQ(s.wait_exit(kWineTimeout), 255) << s.diagnostics();
  EXPECT_EQ(s.screen_text().find(screen_texts::kHitAnyKeyToClose), std::string::npos)
      << s.screen_text();
}

TEST_F(Wine, AFailureReportsTheLineOfThePosixBuildAndWaitsForAKey) {
  TempDir windows_dir;
  TempDir posix_dir;
  for (const TempDir* dir : {&windows_dir, &posix_dir}) dir->write_file("IN.TXT", kText);
  Session windows(windows_session(windows_dir.path()));
  Session posix(posix_session(posix_dir.path()));
  wait_both(windows, posix, screen_texts::kSelectionPrompt);
  type_both(windows, posix, "1\rIN.TXT\rin.txt\r");  // the output is the input: 55
  wait_both(windows, posix, screen_texts::kHitAnyKey);
  EXPECT_TRUE(windows.wait_for_text("File already open in line 0 of module MORVANEL"));
  EXPECT_EQ(rows_of(windows), rows_of(posix)) << windows.screen_text() << posix.screen_text();
  EXPECT_EQ(answer_key_wait(windows), 255) << windows.diagnostics();
  EXPECT_EQ(answer_key_wait(posix), 255) << posix.diagnostics();
  EXPECT_EQ(windows_dir.read_file("IN.TXT"), kText);
}

// The ends of a Windows host's own: its reserved device names, a drive that does not exist, a
// file that another program holds open against the access.
class WineFiles : public Wine {
 protected:
  // The failure report of a conversion with the given output name.
  std::string report_for(const fs::path& dir, std::string_view output_name, int& status) {
    Session s(windows_session(dir));
    // Keys typed before Wine's console has taken the terminal would be echoed by the terminal.
    EXPECT_TRUE(s.wait_for_text(screen_texts::kSelectionPrompt, kWineTimeout)) << s.diagnostics();
    s.settle(200ms);
    EXPECT_TRUE(answer_dialogue(s, "IN.TXT", output_name)) << s.diagnostics();
    EXPECT_TRUE(s.wait_for_text(screen_texts::kHitAnyKey, kWineTimeout)) << s.diagnostics();
    std::string report;
    for (int r = 1; r <= s.rows(); ++r) {
      if (s.row_trimmed(r).find(screen_texts::kReportMiddle) != std::string::npos) {
        report = s.row_trimmed(r);
      }
    }
    status = answer_key_wait(s).value_or(-1);
    return report.substr(0, report.find(screen_texts::kReportMiddle));
  }
};

TEST_F(WineFiles, AReservedDeviceNameIsNoFile) {
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  for (const char* name : {"NUL", "con.ws", "LPT1.DOC", "aux", "CONIN$", "conout$.ws", "COM²",
                           "lpt².txt", "nul."}) {
    SCOPED_TRACE(name);
    int status = 0;
    EXPECT_EQ(report_for(dir.path(), name, status), "Path/File access error");
    EXPECT_EQ(status, 255);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"IN.TXT"});
}

// The dots and blanks at the end of a typed name do not reach the disk, as Windows' own path
// rules have it for every program: "in." is the file IN, and a quoted output name that ends in a
// blank makes a file every other program can open and delete.
TEST_F(WineFiles, DotsAndBlanksAtTheEndOfANameDoNotReachTheDisk) {
  TempDir dir;
  dir.write_file("IN", "one\r\ntwo\r\n\r\n");
  Session s(windows_session(dir.path()));
  ASSERT_TRUE(s.wait_for_text(screen_texts::kSelectionPrompt, kWineTimeout)) << s.diagnostics();
  s.settle(200ms);
  ASSERT_TRUE(answer_dialogue(s, "in.", "\"Out.ws \"")) << s.diagnostics();
  ASSERT_TRUE(s.wait_for_text(screen_texts::kCompletedHead, kWineTimeout)) << s.diagnostics();
  EXPECT_EQ(s.wait_exit(kWineTimeout), 0) << s.diagnostics();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"IN", "Out.ws"}));
  EXPECT_EQ(escaped(dir.read_file("Out.ws")), escaped("one\x8D\ntwo\r\n\r\n"));
}

TEST_F(WineFiles, ADriveThatDoesNotExistIsUnavailable) {
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  int status = 0;
  // Wine has C: and Z: (the root of the POSIX host) unless told otherwise.
  EXPECT_EQ(report_for(dir.path(), "Q:OUT.WS", status), "Device unavailable");
  EXPECT_EQ(status, 255);
}

// A second Windows program holding a file open with no sharing, until a file named after it
// appears.
class HeldByAnotherProgram {
 public:
  HeldByAnotherProgram(const fs::path& file, const fs::path& dir) : release_(dir / "release") {
    const fs::path ready = dir / "ready";
    const std::string holder = from_environment("MORVANEL_WINDOWS_HOLDER");
    std::vector<std::string> args = {"/usr/bin/wine", holder, file.string(), ready.string(),
                                     release_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = wine_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    spawned_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; spawned_ && i < 300 && !fs::exists(ready); ++i) {
      std::this_thread::sleep_for(100ms);
    }
    holding_ = fs::exists(ready);
  }
  ~HeldByAnotherProgram() {
    write_file(release_, "");
    if (spawned_) waitpid(pid_, nullptr, 0);
  }
  bool holding() const { return holding_; }

 private:
  fs::path release_;
  pid_t pid_ = -1;
  bool spawned_ = false;
  bool holding_ = false;
};

TEST_F(WineFiles, AFileAnotherProgramHoldsOpenIsPermissionDenied) {
  if (from_environment("MORVANEL_WINDOWS_HOLDER").empty()) {
    GTEST_SKIP() << "MORVANEL_WINDOWS_HOLDER names no holding program";
  }
  TempDir dir;
  dir.write_file("IN.TXT", kText);
  dir.write_file("HELD.WS", "old");
  TempDir signals;
  const HeldByAnotherProgram holder(dir.path() / "HELD.WS", signals.path());
  ASSERT_TRUE(holder.holding());
  int status = 0;
  EXPECT_EQ(report_for(dir.path(), "held.ws", status), "Permission denied");
  EXPECT_EQ(status, 255);
  EXPECT_EQ(dir.read_file("HELD.WS"), "old");
}

// Scripted sessions through pipes: the same standard output and the same documents as the POSIX
// build, byte for byte.
class WinePipes : public Wine {
 protected:
  PlainRun run_windows(std::string_view input, const fs::path& dir) {
    const fs::path script = dir / "run-windows.sh";
    write_file(script, "#!/bin/sh\nexec /usr/bin/wine '" + windows_binary() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    PlainOptions options;
    options.env = wine_environment();
    options.dir = dir;
    options.binary = script.string();
    options.timeout = kWineTimeout;
    return run_without_terminal(input, options);
  }
};

// A text of every kind of line end and blank, long enough to take several blocks of the file
// layer and several write buffers.
std::string long_text() {
  std::string text;
  for (int i = 0; text.size() < (5u << 20); ++i) {
    text += "  line " + std::to_string(i) + "   with\t blanks";
    switch (i % 7) {
      case 0: text += "\r\n"; break;
      case 1: text += "\r\n\r\n"; break;
      case 2: text += "\n"; break;
      case 3: text += "\r"; break;
      case 4: text += "\r\n   \r\n"; break;
      case 5: text += "\x1A\x8D\r\n"; break;
      default: text += std::string(1, static_cast<char>(i % 256)); break;
    }
  }
  return text;
}

TEST_F(WinePipes, TheDocumentsAndTheOutputOfThePosixBuild) {
  struct Script {
    std::string what;
    std::string input_file;
    std::string keys;
    std::string output_file;
  };
  const std::vector<Script> scripts = {
      {"a short text to the default name", kText, "1\rin.txt\r\r", "OUTFILE.WS"},
      {"a long text", long_text(), "1\rIN.TXT\rlong.ws\r", "long.ws"},
      {"an empty text", "", "1\rin.txt\rEmpty.Doc\r", "Empty.Doc"},
      {"a selection retried", kText, "5\r1\rin.txt\rx.ws\r", "x.ws"},
      {"a name the rules shorten", kText, "1\rin.txt\rletterheads\r", "letterhe.ads"},
  };
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.what);
    TempDir windows_dir;
    TempDir posix_dir;
    for (const TempDir* dir : {&windows_dir, &posix_dir}) dir->write_file("IN.TXT", script.input_file);
    PlainOptions posix_options;
    posix_options.dir = posix_dir.path();
    const PlainRun posix = run_without_terminal(script.keys, posix_options);
    const PlainRun windows = run_windows(script.keys, windows_dir.path());
    ASSERT_EQ(posix.status, 0) << posix.out << posix.err;
    EXPECT_EQ(windows.status, 0) << windows.out << windows.err;
    // The completion line holds the time taken: the rest is the same.
    auto without_time = [](std::string out) {
      const std::size_t at = out.find(screen_texts::kCompletedHead);
      if (at != std::string::npos) out.erase(at + screen_texts::kCompletedHead.size());
      return out;
    };
    EXPECT_EQ(escaped(without_time(windows.out)), escaped(without_time(posix.out)));
    const std::string document = posix_dir.read_file(script.output_file);
    EXPECT_FALSE(script.input_file.size() > 0 && document.empty());
    EXPECT_TRUE(windows_dir.read_file(script.output_file) == document)
        << script.output_file << " differs";
  }
}

TEST_F(WinePipes, AFailureReportsAsThePosixBuildDoesWithoutAKeyWait) {
  TempDir windows_dir;
  TempDir posix_dir;
  for (const TempDir* dir : {&windows_dir, &posix_dir}) dir->write_file("IN.TXT", kText);
  PlainOptions posix_options;
  posix_options.dir = posix_dir.path();
  const std::string keys = "1\rin.txt\rIN.TXT\r";
  const PlainRun posix = run_without_terminal(keys, posix_options);
  const PlainRun windows = run_windows(keys, windows_dir.path());
  EXPECT_EQ(posix.status, 255);
  EXPECT_EQ(windows.status, 255);
  EXPECT_EQ(escaped(windows.out), escaped(posix.out));
  EXPECT_NE(windows.out.find("File already open"), std::string::npos);
  EXPECT_EQ(windows.out.find(screen_texts::kHitAnyKey), std::string::npos);
}

// The Windows host under a second process that swaps OUT.WS between a hard link to the input and
// one to a decoy, as the POSIX build's test of it does: whichever file the name reaches when the
// program opens it, the input never changes, and each run either converts into the decoy or ends
// with a failure report, writing nothing. The report is 55 "File already open": the name reached
// the input, which the program holds. Wine differs from Windows here: its ReOpenFile opens the
// path again rather than the file of the handle, so when the name moves on to the input just then,
// the program's own share of the input refuses an open that the host took for one of the decoy,
// and the report is 70 "Permission denied". Fewer runs than there: each starts Wine.
TEST_F(WinePipes, ARaceForTheOutputsNameNeverReachesTheInput) {
  constexpr int kRuns = 40;
  const std::string old_decoy =
      "old bytes of the decoy, longer than the document " + std::string(200, 'o') + "\r\n";
  TempDir posix_dir;
  posix_dir.write_file("IN.TXT", kText);
  PlainOptions posix_options;
  posix_options.dir = posix_dir.path();
  ASSERT_EQ(run_without_terminal("1\rIN.TXT\rOUT.WS\r", posix_options).status, 0);
  const std::string document = posix_dir.read_file("OUT.WS");

  TempDir dir;
  dir.write_file("IN.TXT", kText);
  dir.write_file("DECOY.WS", old_decoy);
  NameSwapper swapper(dir.path(), "OUT.WS", "IN.TXT", "DECOY.WS");
  for (int i = 0; i < 1000 && !fs::exists(dir.path() / "OUT.WS"); ++i) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(fs::exists(dir.path() / "OUT.WS"));
  auto reports = [](const std::string& out, const char* message) {
    return out.find("\r\n" + std::string(message) + std::string(screen_texts::kReportMiddle)) !=
           std::string::npos;
  };
  int converted = 0;
  int already_open = 0;
  int denied = 0;
  for (int run = 0; run < kRuns && !testing::Test::HasFailure(); ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    dir.write_file("DECOY.WS", old_decoy);
    const PlainRun windows = run_windows("1\rIN.TXT\rOUT.WS\r", dir.path());
    ASSERT_TRUE(windows.status.has_value()) << "the program did not end";
    ASSERT_EQ(escaped(dir.read_file("IN.TXT")), escaped(kText)) << "the input was written";
    if (*windows.status == 0) {
      EXPECT_NE(windows.out.find(screen_texts::kCompletedHead), std::string::npos)
          << escaped(windows.out);
      EXPECT_TRUE(dir.read_file("DECOY.WS") == document) << "the decoy is not the document";
      ++converted;
    } else {
      EXPECT_EQ(*windows.status, 255);
      const bool is_55 = reports(windows.out, "File already open");
      const bool is_70 = reports(windows.out, "Permission denied");
      EXPECT_TRUE(is_55 || is_70) << escaped(windows.out);
      EXPECT_EQ(escaped(dir.read_file("DECOY.WS")), escaped(old_decoy));
      ++(is_55 ? already_open : denied);
    }
  }
  ASSERT_TRUE(swapper.running()) << "the swapping process ended";
  EXPECT_GT(converted, 0);
  EXPECT_GT(already_open, 0);
  std::printf("%d runs converted into the decoy, %d refused with 55, %d with 70\n", converted,
              already_open, denied);
}

}  // namespace
}  // namespace morvanel::e2e
