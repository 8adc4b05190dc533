// The descriptors of morvanel-fault-run (tests/fault_run_main.cpp) on a POSIX host.
#include <fcntl.h>
#include <unistd.h>

int open_descriptors();

// Descriptors open in this process, counted the portable way.
int open_descriptors() {
  long limit = sysconf(_SC_OPEN_MAX);
  if (limit < 0 || limit > 65536) limit = 65536;
  int count = 0;
  for (int fd = 0; fd < limit; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++count;
  }
  return count;
}
