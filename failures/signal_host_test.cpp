// The run's signals on a host that the test installs: what install_break_handling asks of the
// host, and what each of the host's numbers means to the run, whatever the numbers are.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "failures/failures.h"
#include "failures/signals.h"
#include "failures/signals_test_support.h"

namespace morvanel {
namespace {

// A host with numbers that are no real host's, one kind apart from the other and two break keys
// as on Windows. It installs nothing on the process and records what the run asks of it; a test
// plays the host's handler by calling the noter the run gave it.
class ScriptedSignals : public SignalHost {
 public:
  static constexpr std::array kEnding{201, 202};
  static constexpr std::array kBreakKey{210, 211};
  static constexpr std::array kIgnored{220};
  static constexpr std::array kCrash{230, 231};
  const SignalNumbers own{
      .ending = kEnding,
      .stop = 203,
      .resume = 204,
      .resize = 205,
      .hang_up = 202,
      .break_key = kBreakKey,
      .ignored = kIgnored,
      .crash = kCrash,
  };

  std::vector<int> caught;
  std::vector<int> ignored;
  std::vector<int> crash;
  SignalNoter noter = nullptr;
  std::string calls;

  const SignalNumbers& numbers() override { return own; }
  void install_signal_actions(std::span<const int> to_catch, std::span<const int> to_ignore,
                              SignalNoter signal_noter) override {
    calls += "install;";
    caught.assign(to_catch.begin(), to_catch.end());
    ignored.assign(to_ignore.begin(), to_ignore.end());
    noter = signal_noter;
  }
  void install_crash_actions(std::span<const int> to_crash) override {
    calls += "crash;";
    crash.assign(to_crash.begin(), to_crash.end());
  }
  void set_crash_restore(CrashRestore) override {}
  void restore_signal_actions() override {
    calls += "restore;";
    noter = nullptr;
  }
  void stop_by_default_action() override { calls += "stop;"; }
  std::span<const int> caught_now() override { return caught; }
  void note(int signal) override { noter(signal); }
};

using testing_support::RecordingTerminal;

class SignalHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_signal_host(&host);
    set_terminal_signals(&terminal);
    install_break_handling();
  }
  void TearDown() override {
    restore_break_handling();
    set_terminal_signals(nullptr);
    set_signal_host(nullptr);
  }

  ScriptedSignals host;
  RecordingTerminal terminal;
};

std::vector<int> sorted(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST_F(SignalHostTest, TheRunCatchesEachKindOfTheHostsSignalsAndIgnoresAndCrashesAsTheHostSays) {
  EXPECT_EQ(host.calls, "install;crash;");
  EXPECT_EQ(sorted(host.caught), (std::vector<int>{201, 202, 203, 204, 205, 210, 211}));
  EXPECT_EQ(host.ignored, (std::vector<int>{220}));
  EXPECT_EQ(host.crash, (std::vector<int>{230, 231}));
  ASSERT_NE(host.noter, nullptr);
}

TEST_F(SignalHostTest, EachOfTheHostsNumbersMeansWhatItsKindMeans) {
  struct Case {
    int signal;
    const char* terminal_calls;  // at the next check
    const char* host_calls;      // after the installation's
    bool break_noted;
    bool ends;
  };
  const Case cases[] = {
      {203, "give back;take again;", "stop;", false, false},  // the stop
      {204, "take again;", "", false, false},                 // the continue
      {205, "resized;", "", false, false},                    // the resize
      {210, "", "", true, false},                             // a break key
      {211, "", "", true, false},
      {201, "", "", false, true},  // an ending signal
      {202, "", "", false, true},
  };
  for (const Case& c : cases) {
    terminal.calls.clear();
    host.calls.clear();
    host.noter(c.signal);
    EXPECT_EQ(terminal.calls, "") << c.signal << ": acted on inside the handler";
    int ended_by = 0;
    try {
      check_signals();
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.kind, EndKind::signal) << c.signal;
      ended_by = e.signal;
    }
    EXPECT_EQ(ended_by, c.ends ? c.signal : 0) << c.signal;
    EXPECT_EQ(terminal.calls, c.terminal_calls) << c.signal;
    EXPECT_EQ(host.calls, c.host_calls) << c.signal;
    EXPECT_EQ(take_noted_break(), c.break_noted) << c.signal;
    EXPECT_FALSE(take_noted_break()) << c.signal << ": read twice";
    if (c.ends) {
      // An ending signal ends the run; the next case is a run of its own.
      restore_break_handling();
      install_break_handling();
    }
  }
}

TEST_F(SignalHostTest, AGoneTerminalEndsAsTheHostsHangUp) {
  try {
    hang_up_end();
  } catch (const ProgramEnd& e) {
    EXPECT_EQ(e.kind, EndKind::signal);
    EXPECT_EQ(e.signal, 202);
    EXPECT_EQ(take_end(e), 128 + 202);
    return;
  }
  ADD_FAILURE() << "no end";
}

TEST_F(SignalHostTest, TheHandlersGoBackThroughTheHostTheyWereInstalledWith) {
  set_signal_host(nullptr);  // the platform's own in use from here
  host.noter(205);
  check_signals();
  EXPECT_EQ(terminal.calls, "resized;");
  restore_break_handling();
  EXPECT_EQ(host.calls, "install;crash;restore;");
  EXPECT_EQ(host.noter, nullptr);
}

}  // namespace
}  // namespace morvanel
