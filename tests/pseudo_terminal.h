// Pseudo-terminals and pipes for the tests, with POSIX calls alone: posix_openpt in place of
// openpty (<pty.h> on Linux, <util.h> on macOS and <libutil.h> on FreeBSD), pipe and FD_CLOEXEC
// in place of pipe2.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace morvanel::testing_support {

// Both ends of a pipe, closed on exec. Returns false with errno set when there is none.
inline bool open_pipe(int (&fds)[2]) {
  if (::pipe(fds) != 0) return false;
  for (int fd : fds) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
  }
  return true;
}

// A new pseudo-terminal: the master and the slave, neither becoming the caller's controlling
// terminal, the slave's window size set when one is given. Returns false with errno set when
// there is none.
inline bool open_pseudo_terminal(int& master, int& slave, const winsize* size = nullptr) {
  master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return false;
  const char* name = nullptr;
  if (::grantpt(master) == 0 && ::unlockpt(master) == 0) name = ::ptsname(master);
  slave = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
  if (slave >= 0 && (size == nullptr || ::ioctl(slave, TIOCSWINSZ, size) == 0)) return true;
  if (slave >= 0) ::close(slave);
  ::close(master);
  master = slave = -1;
  return false;
}

}  // namespace morvanel::testing_support
