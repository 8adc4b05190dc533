// The signals of a Windows host: the console's control events (SetConsoleCtrlHandler).
//
// The handler runs on a thread of its own that the host starts for each event. It notes the event
// and wakes the main thread's wait. For the events that end the program (the console closed, a
// log-off, a shutdown) the host ends the process as soon as the handler returns, so the handler
// does not return: it waits while the main thread runs the cleanup of the end and exits. Ctrl+C
// typed arrives as a key (processed input is off); one that still comes as an event (another
// program sent it, or a console keeps it a signal, as Wine's does on a terminal) is noted for the
// keyboard as Ctrl+Break is, and never ends the program.
#include <windows.h>

#include <algorithm>
#include <span>

#include "failures/failures.h"
#include "failures/signals.h"
#include "failures/signals_windows.h"

namespace morvanel {
namespace {

SignalNoter noter = nullptr;
bool handler_installed = false;
// The events this run catches, by their number (kCaughtSignals).
bool caught_events[8] = {};

HANDLE wake_event() {
  static const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI control_handler(DWORD event) {
  const int number = static_cast<int>(event);
  if (event >= 8 || !caught_events[event]) {
    // Ctrl+C and anything not caught: no effect for the run.
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  }
  note_host_signal(number);
  if (event == CTRL_BREAK_EVENT || event == CTRL_C_EVENT) return TRUE;
  // The main thread ends the program; the host stops this thread with the process.
  Sleep(INFINITE);
  return TRUE;
}

}  // namespace

HANDLE signal_wake_event() { return wake_event(); }

void note_host_signal(int signal) {
  if (noter != nullptr) noter(signal);
  SetEvent(wake_event());
}

void install_signal_actions(std::span<const int> caught, std::span<const int> ignored,
                            SignalNoter signal_noter) {
  static_cast<void>(ignored);  // nothing to ignore: the host has none of those signals
  static_cast<void>(wake_event());  // made before the handler can need it
  noter = signal_noter;
  for (int number : caught) {
    if (number >= 0 && number < 8) caught_events[number] = true;
  }
  if (!handler_installed) handler_installed = SetConsoleCtrlHandler(control_handler, TRUE) != 0;
}

void restore_signal_actions() {
  if (handler_installed) SetConsoleCtrlHandler(control_handler, FALSE);
  handler_installed = false;
  std::fill(std::begin(caught_events), std::end(caught_events), false);
  noter = nullptr;
}

// The host has no real-time signals.
std::span<const int> real_time_signals() { return {}; }

// A program error on this host is a structured exception, not a signal (kCrashSignals is empty
// here): nothing of this program runs when the host ends the process for it.
void install_crash_actions(std::span<const int> crash) { static_cast<void>(crash); }
void set_crash_restore(CrashRestore restore) { static_cast<void>(restore); }

// A Windows console has no stop key: the program goes on.
void stop_by_default_action() {}

}  // namespace morvanel
