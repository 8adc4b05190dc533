// The signals of a Windows host: the console's control events (SetConsoleCtrlHandler).
//
// The host has no POSIX signals. Its stops are the console's control events, numbered as the host
// numbers them, and a change of the console's size, which the terminal's host finds among the
// console's input records and notes here:
//   CTRL_CLOSE_EVENT 2, CTRL_LOGOFF_EVENT 5, CTRL_SHUTDOWN_EVENT 6: the console closed, a log-off,
//                          a shutdown; they end the program, exit status 128 + the event (130,
//                          133, 134). A console whose input cannot be read any more has gone, as
//                          when it is closed.
//   CTRL_BREAK_EVENT 1, and CTRL_C_EVENT 0: noted for the keyboard, and the wait for keys woken;
//                          the field that waits reads it as the break key at once (one noted
//                          outside a field is dropped with the type-ahead), and nothing else
//                          happens.
//   the console's new size, 64 (no event of the host's): as SIGWINCH.
// Ctrl+C typed comes as the console's control event (processed input is on), as does one that
// another program sends; a console that gives it as a key all the same has it read as one, as it
// is a byte on a POSIX terminal. A program started with Ctrl+C ignored (by a parent that ignores
// it, or in a process group of its own) is given that event too: it is the break key of a field,
// and ends nothing. There is no stop key, nothing to
// ignore, and a program error is a structured exception, not a signal: nothing of this program
// runs when the host ends the process for it.
//
// The handler runs on a thread of its own that the host starts for each event. It notes the event
// and wakes the main thread's wait. For the events that end the program the host ends the process
// as soon as the handler returns, so the handler does not return: it waits while the main thread
// runs the cleanup of the end and exits.
#include <windows.h>

#include <algorithm>
#include <array>
#include <span>

#include "failures/signals.h"
#include "failures/signals_windows.h"

namespace morvanel {
namespace {

constexpr int kResizeSignal = 64;
constexpr std::array kEndingEvents{static_cast<int>(CTRL_CLOSE_EVENT),
                                   static_cast<int>(CTRL_LOGOFF_EVENT),
                                   static_cast<int>(CTRL_SHUTDOWN_EVENT)};
constexpr std::array kBreakEvents{static_cast<int>(CTRL_BREAK_EVENT),
                                  static_cast<int>(CTRL_C_EVENT)};

SignalNoter noter = nullptr;
bool handler_installed = false;
// The events this run catches, by their number.
bool caught_events[8] = {};
// The signals caught now, for caught_now.
std::array<int, 16> caught{};
std::size_t caught_count = 0;

HANDLE wake_event_handle() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

void note_and_wake(int signal) {
  if (noter != nullptr) noter(signal);
  SetEvent(wake_event_handle());
}

}  // namespace

BOOL WINAPI console_control_handler(DWORD event) {
  const int number = static_cast<int>(event);
  if (event >= 8 || !caught_events[event]) {
    // Ctrl+C and anything not caught: no effect for the run.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  }
  note_and_wake(number);
  if (event == CTRL_BREAK_EVENT || event == CTRL_C_EVENT) return TRUE;
  // The main thread ends the program; the host stops this thread with the process.
  Sleep(INFINITE);
  return TRUE;
}

namespace {

class WindowsSignals final : public SignalHost {
 public:
  const SignalNumbers& numbers() override {
    static const SignalNumbers windows{
        .ending = kEndingEvents,
        .stop = kNoSignal,
        .resume = kNoSignal,
        .resize = kResizeSignal,
        .hang_up = static_cast<int>(CTRL_CLOSE_EVENT),
        .break_key = kBreakEvents,
        .ignored = {},
        .crash = {},
    };
    return windows;
  }

  void install_signal_actions(std::span<const int> to_catch, std::span<const int> ignored,
                              SignalNoter signal_noter) override {
    static_cast<void>(ignored);  // nothing to ignore: the host has none of those signals
    static_cast<void>(wake_event_handle());  // made before the handler can need it
    noter = signal_noter;
    for (int number : to_catch) {
      if (number >= 0 && number < 8) caught_events[number] = true;
      if (caught_count < caught.size()) caught[caught_count++] = number;
    }
    if (!handler_installed) {
      handler_installed = SetConsoleCtrlHandler(console_control_handler, TRUE) != 0;
    }
    // Ctrl+C ignored is an attribute of the process that its parent passes on: without this, the
    // host would give a Ctrl+C event to no handler, and a field would never see that break key.
    if (caught_events[CTRL_C_EVENT]) SetConsoleCtrlHandler(nullptr, FALSE);
  }

  // A program error on this host is a structured exception, not a signal (no crash signals):
  // nothing of this program runs when the host ends the process for it.
  void install_crash_actions(std::span<const int> crash) override { static_cast<void>(crash); }
  void set_crash_restore(CrashRestore restore) override { static_cast<void>(restore); }

  void restore_signal_actions() override {
    if (handler_installed) SetConsoleCtrlHandler(console_control_handler, FALSE);
    handler_installed = false;
    std::fill(std::begin(caught_events), std::end(caught_events), false);
    caught_count = 0;
    noter = nullptr;
  }

  // A Windows console has no stop key: the program goes on.
  void stop_by_default_action() override {}

  std::span<const int> caught_now() override {
    return std::span<const int>(caught.data(), caught_count);
  }
  WakeEvent wake_event() override { return reinterpret_cast<WakeEvent>(wake_event_handle()); }
  void note(int signal) override { note_and_wake(signal); }
};

}  // namespace

SignalHost& platform_signal_host() {
  static WindowsSignals windows;
  return windows;
}

}  // namespace morvanel
