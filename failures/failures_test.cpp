#include "failures/failures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "failures/signals.h"
#include "failures/signals_test_support.h"
#include "tests/screen_texts.h"

namespace morvanel {
namespace {

// Records what the ends write, in order, as the console would see it.
class RecordingServices : public EndServices {
 public:
  std::string out;
  bool console = false;
  std::vector<std::string> calls;
  void write_text(std::string_view bytes) override { out.append(bytes); }
  void line_end() override { out.append("\r\n"); }
  bool both_console() override { return console; }
  void discard_type_ahead() override { calls.push_back("discard"); }
  void wait_key() override { calls.push_back("wait"); }
  void pause() override { calls.push_back("pause"); }
  void restore() override { calls.push_back("restore"); }
  bool own = false;
  bool own_window() override { return own; }
  bool at_line_start() override { return out.empty() || out.ends_with("\r\n"); }
};

std::vector<EndKind> closed_at;
void record_close(EndKind kind) { closed_at.push_back(kind); }

class EndsTest : public ::testing::Test {
 protected:
  RecordingServices services;
  void SetUp() override {
    closed_at.clear();
    set_end_services(&services);
    set_file_closer(record_close);
  }
  void TearDown() override {
    set_end_services(nullptr);
    set_file_closer(nullptr);
  }
};

ProgramEnd end_of(void (*body)()) {
  try {
    body();
  } catch (const ProgramEnd& e) {
    return e;
  }
  ADD_FAILURE() << "no end was taken";
  return {};
}

// Each of the 25 numbers has its own text, and every other number, below, between and above
// them, is unprintable.
TEST(Messages, EachNumbersTextAndUnprintableForAllOthers) {
  for (const auto& [number, text] : screen_texts::kErrorMessages) {
    EXPECT_EQ(error_message(number), text) << number;
  }
  for (int n = -1; n <= 300; ++n) {
    const bool known =
        std::any_of(screen_texts::kErrorMessages.begin(), screen_texts::kErrorMessages.end(),
                    [n](const auto& m) { return m.number == n; });
    if (!known) {
      EXPECT_EQ(error_message(n), screen_texts::kUnprintable) << n;
    }
  }
  EXPECT_EQ(error_message(100000), screen_texts::kUnprintable);
}

TEST(Report, ExactLine) {
  EXPECT_EQ(report_line(55, 0x1A2B3C4D),
            "File already open in line 0 of module MORVANEL at address 1A2B:3C4D");
  EXPECT_EQ(report_line(1, 0x0000000F),
            "Unprintable error in line 0 of module MORVANEL at address 0000:000F");
}

TEST(Report, AddressIsStablePerCallSite) {
  auto site = [](int which) {
    if (which == 0) return address_of(Where::current());
    return address_of(Where::current());
  };
  EXPECT_EQ(site(0), site(0));
  EXPECT_NE(site(0), site(1));
}

TEST_F(EndsTest, FailureReportBytesAndStatus) {
  ProgramEnd e = end_of([] { raise_error(kFileAlreadyOpen); });
  ASSERT_EQ(e.kind, EndKind::failure);
  EXPECT_EQ(take_end(e), 255);
  const std::regex shape(
      "\r\nFile already open in line 0 of module MORVANEL at address [0-9A-F]{4}:[0-9A-F]{4}\r\n");
  EXPECT_TRUE(std::regex_match(services.out, shape)) << services.out;
  EXPECT_EQ(closed_at, std::vector<EndKind>{EndKind::failure});
  // Standard streams not the console: no key wait.
  EXPECT_EQ(services.calls, std::vector<std::string>{"restore"});
}

TEST_F(EndsTest, KeyWaitOnTheConsole) {
  services.console = true;
  ProgramEnd e = end_of([] { raise_error(1); });
  EXPECT_EQ(take_end(e), 255);
  EXPECT_NE(services.out.find("Unprintable error in line 0"), std::string::npos);
  EXPECT_TRUE(services.out.ends_with("\r\nHit any key to return to system\r\n")) << services.out;
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"pause", "discard", "wait", "discard", "restore"}));
}

TEST_F(EndsTest, BreakEnd) {
  services.console = true;
  services.out = "typed";
  ProgramEnd e = end_of([] { break_end(); });
  EXPECT_EQ(take_end(e), 0);
  EXPECT_EQ(services.out, "typed*Break*\r\nHit any key to return to system\r\n");
  EXPECT_EQ(services.calls.front(), "discard");  // type-ahead goes before "*Break*"
}

TEST_F(EndsTest, NormalEndWritesNothing) {
  services.console = true;
  ProgramEnd e = end_of([] { end_program(); });
  EXPECT_EQ(take_end(e), 0);
  EXPECT_EQ(services.out, "");
  EXPECT_EQ(services.calls, std::vector<std::string>{"restore"});
  EXPECT_EQ(closed_at, std::vector<EndKind>{EndKind::normal});
}

// A console window of the program's own keeps what the end wrote until a key is pressed: once,
// after the end's own wait when it has one, on a line of its own.
TEST_F(EndsTest, AWindowOfItsOwnWaitsForOneKeyBeforeItCloses) {
  services.console = true;
  services.own = true;
  services.out = "typed";
  ProgramEnd normal = end_of([] { end_program(); });
  EXPECT_EQ(take_end(normal), 0);
  EXPECT_EQ(services.out, "typed\r\nHit any key to close this window\r\n");
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"pause", "discard", "wait", "discard", "restore"}));

  services.out.clear();
  services.calls.clear();
  ProgramEnd failure = end_of([] { raise_error(1); });
  EXPECT_EQ(take_end(failure), 255);
  EXPECT_TRUE(services.out.ends_with("\r\nHit any key to return to system\r\n")) << services.out;
  EXPECT_EQ(services.out.find("close this window"), std::string::npos) << services.out;
  EXPECT_EQ(services.calls,
            (std::vector<std::string>{"pause", "discard", "wait", "discard", "restore"}));
}

// Recovery in progress lasts for the rest of the program, so each trap test runs in a child.
TEST(TrapRules, TrappedFailureGoesToTheRecoveryPointAndOnlyOnce) {
  EXPECT_EXIT(
      {
        int recovered = 0;
        set_error_trap();
        try {
          raise_error(kFileNotFound);
        } catch (const TrappedFailure& f) {
          recovered = f.number;
        }
        if (recovered != kFileNotFound || !recovery_in_progress() ||
            current_error_number() != kFileNotFound) {
          std::exit(1);
        }
        // A failure during recovery is never trapped again: it ends with its own report.
        try {
          raise_error(kDiskFull);
        } catch (const ProgramEnd& e) {
          std::exit(e.kind == EndKind::failure && e.number == kDiskFull ? 3 : 4);
        } catch (const TrappedFailure&) {
          std::exit(5);
        }
        std::exit(6);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(TrapRules, ClearDuringRecoveryRaisesTheCurrentFailureAgain) {
  // Recovery in progress lasts for the rest of the program, so this test runs in a child.
  EXPECT_EXIT(
      {
        set_error_trap();
        try {
          raise_error(kPathNotFound);
        } catch (const TrappedFailure&) {
        }
        try {
          clear_error_trap();
        } catch (const ProgramEnd& e) {
          std::exit(e.kind == EndKind::failure && e.number == kPathNotFound ? 3 : 4);
        }
        std::exit(5);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(TrapRules, ClearWithoutFailureResetsTheNumber) {
  EXPECT_EXIT(
      {
        set_error_trap();
        clear_error_trap();
        ProgramEnd e{};
        try {
          raise_error(kDiskFull);
        } catch (const ProgramEnd& end) {
          e = end;
        } catch (const TrappedFailure&) {
          std::exit(6);
        }
        std::exit(e.kind == EndKind::failure ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(TrapRules, TrappedThenNormalEndGivesStatusZero) {
  EXPECT_EXIT(
      {
        set_error_trap();
        try {
          raise_error(kFileNotFound);
        } catch (const TrappedFailure&) {
          try {
            end_program();
          } catch (const ProgramEnd& e) {
            std::exit(take_end(e));
          }
        }
        std::exit(7);
      },
      ::testing::ExitedWithCode(0), "");
}

// A failure that the host reported carries the host's own code beside its number: to the recovery
// point, in the untrapped end, and when clearing the trap raises it again; other failures carry 0.
TEST(HostCause, TravelsWithTheFailure) {
  EXPECT_EXIT(
      {
        const ProgramEnd plain = end_of([] { raise_error(kDiskFull); });
        const ProgramEnd untrapped = end_of([] { raise_error_from_host(kDiskFull, ENOSPC); });
        if (plain.host_error != 0 || untrapped.number != kDiskFull ||
            untrapped.host_error != ENOSPC) {
          std::exit(1);
        }
        set_error_trap();
        try {
          raise_error_from_host(kDeviceIoError, EIO);
        } catch (const TrappedFailure& f) {
          if (f.number != kDeviceIoError || f.host_error != EIO) std::exit(2);
        }
        const ProgramEnd again = end_of([] { clear_error_trap(); });
        std::exit(again.number == kDeviceIoError && again.host_error == EIO ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(Signals, StopSignalEndsAtTheNextCheck) {
  EXPECT_EXIT(
      {
        install_break_handling();
        raise(SIGTERM);
        raise(SIGINT);  // ignored for the run
        try {
          check_signals();
        } catch (const ProgramEnd& e) {
          std::exit(e.kind == EndKind::signal ? take_end(e) - 128 : 1);
        }
        std::exit(2);
      },
      ::testing::ExitedWithCode(SIGTERM), "");
}

// A signal that comes once the end has put the actions back (SIGHUP right behind a SIGTERM, say)
// must not kill the process by its own action before it exits with the end's status.
TEST(Signals, ASignalAfterTheEndNeitherKillsNorChangesTheStatus) {
  EXPECT_EXIT(
      {
        install_break_handling();
        raise(SIGTERM);
        try {
          check_signals();
        } catch (const ProgramEnd& e) {
          const int status = take_end(e);
          raise(SIGHUP);
          std::exit(status - 128);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(SIGTERM), "");
}

// Two ending signals before a check: the first ends the run, and the second is not acted on.
TEST(Signals, TheFirstEndingSignalIsTheEnd) {
  EXPECT_EXIT(
      {
        install_break_handling();
        raise(SIGTERM);
        raise(SIGHUP);
        try {
          check_signals();
        } catch (const ProgramEnd& e) {
          std::exit(take_end(e) - 128);
        }
        std::exit(1);
      },
      ::testing::ExitedWithCode(SIGTERM), "");
}

// What came while the last run had ended is dropped when the next one installs its handling; a
// signal of the new run is acted on as ever.
TEST(Signals, ANewRunStartsWithoutTheSignalsHeldAfterTheLast) {
  install_break_handling();
  restore_break_handling();
  raise(SIGTERM);  // held since the end: neither delivered nor acting
  install_break_handling();
  EXPECT_NO_THROW(check_signals()) << "the last run's signal ended this one";
  raise(SIGTERM);
  try {
    check_signals();
    ADD_FAILURE() << "SIGTERM did not end the run";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.signal, SIGTERM);
  }
  restore_break_handling();
  install_break_handling();  // unblocks, for the tests after this one
  restore_break_handling();
}

using testing_support::RecordingTerminal;

TEST(Signals, ContinueAndResizeReachTheTerminalLayerAtTheNextCheck) {
  RecordingTerminal terminal;
  set_terminal_signals(&terminal);
  install_break_handling();
  raise(SIGWINCH);
  raise(SIGCONT);
  EXPECT_EQ(terminal.calls, "") << "acted on inside the handler";
  check_signals();
  EXPECT_EQ(terminal.calls, "take again;resized;");
  check_signals();
  EXPECT_EQ(terminal.calls, "take again;resized;") << "a signal acted on twice";
  restore_break_handling();
  set_terminal_signals(nullptr);
}

TEST(Signals, AnEndingSignalWinsOverAStop) {
  RecordingTerminal terminal;
  set_terminal_signals(&terminal);
  install_break_handling();
  raise(SIGTSTP);
  raise(SIGHUP);
  try {
    check_signals();
    ADD_FAILURE() << "SIGHUP did not end";
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.signal, SIGHUP);
  }
  // The stop noted with it is dropped with the handling at the end.
  restore_break_handling();
  install_break_handling();
  check_signals();
  restore_break_handling();
  set_terminal_signals(nullptr);
  EXPECT_EQ(terminal.calls, "");
}

// SIGTSTP in a child of a process group of its own (so the host stops it, as it stops a shell's
// job): the terminal is given back, the child really stops by SIGTSTP, and once the parent
// continues it the terminal is taken again, once.
TEST(Signals, SigtstpGivesBackStopsAndTakesAgainWhenContinued) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    ::setpgid(0, 0);
    RecordingTerminal terminal;
    set_terminal_signals(&terminal);
    install_break_handling();
    raise(SIGTSTP);
    check_signals();
    check_signals();  // the SIGCONT that continued it is answered already
    restore_break_handling();
    [[maybe_unused]] const ssize_t n =
        ::write(report[1], terminal.calls.data(), terminal.calls.size());
    ::_exit(0);
  }
  ::close(report[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status)) << "the child did not stop";
  EXPECT_EQ(WSTOPSIG(status), SIGTSTP);
  ::kill(child, SIGCONT);
  std::string calls;
  char buf[256];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) {
    calls.append(buf, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(calls, "give back;take again;");
}

// ---------------------------------------------------------------------------------------------
// Crashes: the restore registered for a crash runs inside the handler, once, and the process then
// dies by the crash's own signal. Real faults, not signals sent: a store into a page that cannot
// be written, a stack overflow (the handler has a stack of its own), abort.

int crash_report = -1;  // the pipe the child's restore writes into
void report_crash() {
  const char mark = 'R';
  [[maybe_unused]] const ssize_t n = ::write(crash_report, &mark, 1);
}

volatile bool keep_recursing = true;
int recurse(int depth) {
  volatile char frame[4096];
  frame[0] = static_cast<char>(depth);
  if (!keep_recursing) return frame[0];
  return recurse(depth + 1) + frame[0];
}

struct Crash {
  const char* name;
  void (*crash)();
  int signal;
};

const Crash kCrashes[] = {
    {"StoreIntoAReadOnlyPage",
     [] {
       const int zero = ::open("/dev/zero", O_RDONLY);
       void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE, zero, 0);
       if (page == MAP_FAILED) ::_exit(2);
       *static_cast<volatile char*>(page) = 1;
     },
     SIGSEGV},
    {"StackOverflow",
     [] {
       // A bounded stack, so that the overflow comes soon whatever the limit of the shell.
       const rlimit small{1 << 20, 1 << 20};
       if (::setrlimit(RLIMIT_STACK, &small) != 0) ::_exit(2);
       static_cast<void>(recurse(0));
     },
     SIGSEGV},
    {"Abort", [] { std::abort(); }, SIGABRT},
};

void PrintTo(const Crash& c, std::ostream* out) { *out << c.name; }

class CrashHandling : public ::testing::TestWithParam<Crash> {};

TEST_P(CrashHandling, RestoresOnceAndDiesByTheSignal) {
  const Crash& c = GetParam();
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(report[0]);
    crash_report = report[1];
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    install_break_handling();
    signal_host().set_crash_restore(report_crash);
    c.crash();
    ::_exit(3);  // no crash
  }
  ::close(report[1]);
  std::string marks;
  char buf[16];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) {
    marks.append(buf, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), c.signal);
  EXPECT_EQ(marks, "R") << "the restore ran " << marks.size() << " times";
}

INSTANTIATE_TEST_SUITE_P(Crashes, CrashHandling, ::testing::ValuesIn(kCrashes),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace morvanel
