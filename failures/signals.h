// The host's side of the signals: handlers put in place and taken away, the stop, and the host's
// numbers for the signals that the run treats apart. Which signals are caught, what a caught one
// means and when it is acted on is decided in failures.cpp; the host only carries it out.
//
// The host in use is the platform's own (failures/signals_posix.cpp, failures/signals_windows.cpp,
// chosen by the build) unless another one is installed with set_signal_host, before
// install_break_handling (failures/failures.h): the run keeps the host it installed its handlers
// with until restore_break_handling.
#pragma once

#include <cstdint>
#include <span>

namespace morvanel {

// A number no signal of the host has.
inline constexpr int kNoSignal = -1;

// The host's numbers for the signals the run treats apart; kNoSignal where the host has no such
// signal. The lists are the host's own and last as long as the host.
struct SignalNumbers {
  // Every signal whose own action would end the process, but for those of a crash (below),
  // SIGINT and the ignored ones: on a POSIX host SIGTERM, SIGHUP, SIGQUIT, ... and the real-time
  // signals, whose numbers are known only at run time.
  std::span<const int> ending;
  int stop = kNoSignal;     // the stop key's signal: SIGTSTP
  int resume = kNoSignal;   // the continue after a stop: SIGCONT
  int resize = kNoSignal;   // the terminal's new size: SIGWINCH
  int hang_up = kNoSignal;  // the end of a terminal that has gone away: SIGHUP
  // Noted for the keyboard, which reads each as the break key (Ctrl+Break on Windows).
  std::span<const int> break_key;
  // Ignored for the run: SIGINT (Ctrl+C acts only in a field), SIGPIPE, SIGXFSZ.
  std::span<const int> ignored;
  // The signals of a program error (and of abort).
  std::span<const int> crash;
};

// A handler of caught signals: it is given the signal's number and may only note it.
using SignalNoter = void (*)(int signal);
// What a crash gives back before the program dies. It runs inside the signal handler, at any
// point of the program: it may use only calls that are safe there, on data prepared in advance.
using CrashRestore = void (*)();
// An object of the host that waits can include (a Windows event), or none.
using WakeEvent = std::intptr_t;
inline constexpr WakeEvent kNoWakeEvent = 0;

class SignalHost {
 public:
  // The host's numbers.
  virtual const SignalNumbers& numbers() = 0;
  // Makes `noter` the handler of each of `caught` (an interrupted call is not restarted, so a
  // blocked read returns) and ignores each of `ignored`, keeping the actions they had before.
  virtual void install_signal_actions(std::span<const int> caught, std::span<const int> ignored,
                                      SignalNoter noter) = 0;
  // Makes each of `crash` end the program at once, as a crash must: the handler runs on a stack
  // of its own (so that it runs after a stack overflow too), calls the CrashRestore that was set,
  // puts back the signal's default action and raises the signal again, so that the process dies
  // by it. The actions they had before are kept as install_signal_actions keeps them. A host whose
  // program errors are no signals does nothing.
  virtual void install_crash_actions(std::span<const int> crash) = 0;
  // What a crash gives back (nullptr: nothing), registered by the terminal's host.
  virtual void set_crash_restore(CrashRestore restore) = 0;
  // Puts back the actions that install_signal_actions and install_crash_actions kept, the last
  // kept first; nothing when none are kept. The run has ended then: a caught signal that comes
  // later must not cut the exit short by its own action, so a host whose signals can be blocked
  // keeps the caught ones blocked from here on (they die with the process), until the next
  // install_signal_actions drops those that came meanwhile and unblocks them.
  virtual void restore_signal_actions() = 0;
  // Stops the program as the host's stop key does (the stop signal's own default action, so the
  // shell sees a stopped job) and returns once it is continued. Where the host does not stop the
  // program (a process group without a shell to continue it, a host without a stop key), returns
  // at once.
  virtual void stop_by_default_action() = 0;

  // For the waits of the terminal's host, which must wake for a signal. The signals that have the
  // noter as their handler now: a POSIX wait blocks them except while it sleeps.
  virtual std::span<const int> caught_now() = 0;
  // Set each time a signal is noted, for a wait to include: a host whose signals do not interrupt
  // a wait has one (a Windows event, which the wait that wakes resets before it checks the
  // signals); kNoWakeEvent elsewhere.
  virtual WakeEvent wake_event() { return kNoWakeEvent; }
  // Notes a signal as the handler does, for one that another part of the host finds (a Windows
  // console reports its new size among its input records).
  virtual void note(int signal) = 0;

 protected:
  // Not deleted through this interface: the host's own lives as long as the process, including
  // the handlers that run at exit.
  ~SignalHost() = default;
};

// The signal host in use.
SignalHost& signal_host();
// Installs a host in place of the platform's own (not owned); nullptr puts the platform's own
// back.
void set_signal_host(SignalHost* host);
// The platform's own signal host.
SignalHost& platform_signal_host();

}  // namespace morvanel
