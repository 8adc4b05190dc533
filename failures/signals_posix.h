// For the other POSIX host files only: the caught signals as a signal set, so that a wait can
// block them except while it sleeps.
#pragma once

#include <signal.h>

namespace morvanel {

// The signals caught now (kCaughtSignals and the real-time signals, once installed) as a set.
sigset_t caught_signal_set();

}  // namespace morvanel
