// The Windows signal host's handler of the console's control events, the one it registers with
// SetConsoleCtrlHandler; declared for its tests, which deliver each event through it.
#pragma once

#include <windows.h>

namespace morvanel {

// Takes one event as the host delivers it, on a thread of the host's: it notes the events the run
// catches and, for those that end the program, does not return (the host would end the process
// before the cleanup). An event not caught goes on to the next handler, but for Ctrl+C and
// Ctrl+Break, which have no effect then.
BOOL WINAPI console_control_handler(DWORD event);

}  // namespace morvanel
