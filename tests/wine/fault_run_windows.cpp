// The handles of morvanel-fault-run (tests/fault_run_main.cpp) on Windows.
#include <windows.h>

int open_descriptors();

// Handles open in this process.
int open_descriptors() {
  DWORD count = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return -1;
  return static_cast<int>(count);
}
