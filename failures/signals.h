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
// Puts back the actions that install_signal_actions kept; nothing when none are kept.
void restore_signal_actions();
// Stops the program as the host's stop key does (the stop signal's own default action, so the
// shell sees a stopped job) and returns once it is continued. Where the host does not stop the
// program (a process group without a shell to continue it), returns at once.
void stop_by_default_action();

}  // namespace morvanel
