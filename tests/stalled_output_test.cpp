// An output that nobody reads, end to end: a pseudo-terminal whose master is not read, a pipe
// whose reader never reads. A write to such an output waits for ever; the program must still hear
// every ending signal, end through the cleanup within a second with 128 + n, give the terminal its
// modes back without a reader, and leave the flags of the descriptions it was given as they were.
// A crash in the same state gives the modes back and dies by its signal. And a second signal that
// comes while an end is under way changes neither its status nor its course.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e.h"
#include "tests/screen_texts.h"

namespace morvanel::e2e {
namespace {

using namespace std::chrono_literals;

// The file status flags of a process's descriptor, as /proc shows them (octal), or none.
std::optional<long> status_flags(pid_t pid, int fd) {
  std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + std::to_string(fd));
  std::string word;
  while (info >> word) {
    if (word == "flags:") {
      std::string octal;
      info >> octal;
      return std::strtol(octal.c_str(), nullptr, 8);
    }
  }
  return std::nullopt;
}

// Starts the program at its menu, then stops reading the terminal and resizes the window until the
// redraws have filled everything between the program and the master many times over: the program
// is then waiting on a write that only a reader could end.
void stall_the_terminal(Session& s) {
  ASSERT_TRUE(s.wait_for_row(24, screen_texts::kSelectionPrompt));
  for (int i = 0; i < 300; ++i) {
    s.resize(25 + i % 2, 80 + i % 3);
    std::this_thread::sleep_for(2ms);
  }
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(::kill(s.pid(), 0), 0) << "the program has gone";
}

struct Ending {
  int number;
  const char* name;
};

std::string ending_name(const ::testing::TestParamInfo<Ending>& param) {
  return param.param.name;
}

class StalledTerminal : public ::testing::TestWithParam<Ending> {};

TEST_P(StalledTerminal, AnEndingSignalEndsTheProgramThroughTheCleanupWithinASecond) {
  Session s;
  stall_the_terminal(s);
  if (HasFatalFailure()) return;
  const std::optional<long> flags = status_flags(s.pid(), 1);
  ASSERT_EQ(::kill(s.pid(), GetParam().number), 0);
  const std::optional<int> status = s.wait_exit_unread(1000ms);
  ASSERT_TRUE(status.has_value()) << "still running a second after the signal, its output unread";
  EXPECT_EQ(s.killed_by(), std::nullopt) << "killed by the signal, no cleanup";
  EXPECT_EQ(status, std::optional<int>(128 + GetParam().number));
  // The modes came back though nobody read a byte of what went before them.
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
  // The shell's description of the terminal never got O_NONBLOCK or anything else.
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(*flags & O_NONBLOCK, 0) << "O_NONBLOCK on the terminal's description";
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledTerminal,
                         ::testing::Values(Ending{SIGTERM, "Sigterm"}, Ending{SIGHUP, "Sighup"},
                                           Ending{SIGQUIT, "Sigquit"}),
                         ending_name);

class StalledTerminalCrash : public ::testing::TestWithParam<Ending> {};

// The crash handler runs with every signal blocked: a write there that waits for a reader would
// never end. The modes come first, then only what the terminal takes at once.
TEST_P(StalledTerminalCrash, GivesTheModesBackAndDiesByItsSignalWithinASecond) {
  if (program_command().size() > 1) {
    // qemu-user writes a report of the guest's crash to standard error, which is the terminal
    // nobody reads, and waits there before it dies.
    GTEST_SKIP() << "the emulator's own crash report waits on the terminal";
  }
  Session s;
  stall_the_terminal(s);
  if (HasFatalFailure()) return;
  ASSERT_EQ(::kill(s.pid(), GetParam().number), 0);
  const std::optional<int> status = s.wait_exit_unread(1000ms);
  ASSERT_TRUE(status.has_value()) << "hangs in the crash handler, its output unread";
  EXPECT_EQ(s.killed_by(), std::optional<int>(GetParam().number));
  EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after()));
}

INSTANTIATE_TEST_SUITE_P(Crashes, StalledTerminalCrash,
                         ::testing::Values(Ending{SIGSEGV, "Sigsegv"}, Ending{SIGBUS, "Sigbus"}),
                         ending_name);

// With no terminal at all: keys from a pipe, standard output a pipe whose reader never reads. Each
// line with a comma is answered with "Redo from start" and the prompt again, until the pipe is
// full and the program waits to write.
TEST(StalledPipe, AnEndingSignalEndsTheProgramWithinASecond) {
  TempDir dir;
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  std::string keys = "1\r";
  for (int i = 0; i < 3000; ++i) keys += "A,B\r";  // a few KiB in, a hundred KiB out
  ASSERT_EQ(::write(in[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  const std::vector<std::string> command = program_command();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setsid();  // no controlling terminal
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
    std::vector<char*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    char* no_environment[] = {nullptr};
    ::execve(argv[0], argv.data(), no_environment);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The input keeps coming (it never ends), and the output pipe fills.
  std::this_thread::sleep_for(500ms);
  int raw = 0;
  ASSERT_EQ(::waitpid(child, &raw, WNOHANG), 0) << "ended before the signal";
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  pid_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + 1000ms;
  while ((ended = ::waitpid(child, &raw, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  if (ended != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &raw, 0);
    ADD_FAILURE() << "still running a second after SIGTERM, its output unread";
  } else {
    ASSERT_TRUE(WIFEXITED(raw)) << "killed by signal " << WTERMSIG(raw);
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGTERM);
  }
  ::close(in[1]);
  ::close(out[0]);
}

// SIGTERM, then SIGHUP right behind it while the first end is under way: the end runs to its
// close with the status of the signal that began it, and the program is never killed by the
// other's own action. Two signals that are both waiting when the program next runs come in the
// system's order, the lower number first (an emulator, which delivers them late, shows it): the
// end is then SIGHUP's, and SIGTERM is the one behind it.
TEST(SecondSignal, ChangesNeitherTheStatusNorTheCourseOfAnEnd) {
  for (int run = 0; run < 20; ++run) {
    Session s;
    ASSERT_TRUE(s.wait_for_row(24, screen_texts::kSelectionPrompt));
    ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(50 * (run % 10)));
    ::kill(s.pid(), SIGHUP);
    const std::optional<int> status = s.wait_exit();
    ASSERT_TRUE(status.has_value()) << s.diagnostics();
    EXPECT_EQ(s.killed_by(), std::nullopt) << "run " << run << ": killed by the second signal";
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGHUP) << "run " << run << ": " << *status;
    EXPECT_TRUE(same_termios(s.termios_before(), s.termios_after())) << "run " << run;
  }
}

}  // namespace
}  // namespace morvanel::e2e
