// For the other Windows host files only: the event that a console control event sets, so that a
// wait for keys wakes when one comes, and the way to report a host signal found elsewhere (a
// change of the console's size, seen among its input records).
#pragma once

#include <windows.h>

namespace morvanel {

// Set by the control handler each time it notes an event; waits include it. A manual-reset
// event: the wait that wakes resets it before it checks the signals.
HANDLE signal_wake_event();
// Notes a signal as the control handler does (the noter given to install_signal_actions).
void note_host_signal(int signal);

}  // namespace morvanel
