/*
 * Picks the terminal host afresh at each call, the platform's by default.
 */
#include "console/terminal_host.h"

namespace morvanel {
namespace {

// Already null when global constructors ask for a host.
TerminalHost* installed = nullptr;

}  // namespace

TerminalHost& terminal_host() {
  return installed != nullptr ? *installed : platform_terminal_host();
}

void set_terminal_host(TerminalHost* host) { installed = host; }

}  // namespace morvanel
