/*
 * Selects the signal host in use through one replaceable pointer.
 */
#include "failures/signals.h"

namespace morvanel {
namespace {

SignalHost* installed = nullptr;

}  // namespace

// Chosen afresh on each call; a reference obtained earlier keeps naming the previous host.
SignalHost& signal_host() { return installed != nullptr ? *installed : platform_signal_host(); }

void set_signal_host(SignalHost* host) { installed = host; }

}  // namespace morvanel
