// The host's side of the signals: handlers put in place and taken away, and the stop. One file
// per host (signals_posix.cpp). Which signals are caught, what a caught one means and when it is
// acted on is decided in failures.cpp; this only carries it out on the host.
#pragma once

#include <span>

namespace morvanel {

// A handler of caught signals: it is given the signal's number and may only note it.
using SignalNoter = void (*)(int signal);

// Makes `noter` the handler of each of `caught` (an interrupted call is not restarted, so a
// blocked read returns) and ignores each of `ignored`, keeping the actions they had before.
void install_signal_actions(std::span<const int> caught, std::span<const int> ignored,
                            SignalNoter noter);
// The host's real-time signals (SIGRTMIN to SIGRTMAX), whose numbers it tells only at run time.
// Their own action ends the process. Empty on a host without them.
std::span<const int> real_time_signals();
// Makes each of `crash` end the program at once, as a crash must: the handler runs on a stack of
// its own (so that it runs after a stack overflow too), calls the CrashRestore that was set, puts
// back the signal's default action and raises the signal again, so that the process dies by it.
// The actions they had before are kept as install_signal_actions keeps them.
void install_crash_actions(std::span<const int> crash);
// What a crash gives back before the program dies, registered by the terminal's host (nullptr:
// nothing). It runs inside the signal handler, at any point of the program: it may use only calls
// that are safe there, on data prepared in advance.
using CrashRestore = void (*)();
void set_crash_restore(CrashRestore restore);
// Puts back the actions that install_signal_actions and install_crash_actions kept, the last
// kept first; nothing when none are kept.
void restore_signal_actions();
// Stops the program as the host's stop key does (the stop signal's own default action, so the
// shell sees a stopped job) and returns once it is continued. Where the host does not stop the
// program (a process group without a shell to continue it), returns at once.
void stop_by_default_action();

}  // namespace morvanel
