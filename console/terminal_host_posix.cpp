// The terminal of a POSIX host: descriptors, termios, poll and the signal mask. The one wait that
// must swap the signal mask atomically is ppoll where the host declares it (Linux, the BSDs) and
// pselect, which POSIX has, elsewhere.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "console/terminal_host.h"
#include "failures/failures.h"
#include "failures/signals.h"

namespace morvanel {
namespace {

int fd_of(HostStream stream) { return static_cast<int>(stream); }

// The signals caught now, as a set, so that a wait can block them except while it sleeps.
sigset_t caught_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : signal_host().caught_now()) sigaddset(&set, sig);
  return set;
}

struct PosixModes : TerminalHost::SavedModes {
  termios saved{};
  termios raw{};
};

// Waits until fd is readable (or writable, `for_writing`), the time limit (none: for ever) passes
// or a signal comes, with `mask` as the signal mask during the wait only: the mask goes in and
// comes back out in one step, so a signal left pending by the check before the wait interrupts
// it. Gives poll's count and errno; `invalid` is set when fd is no open descriptor.
int wait_ready(int fd, bool for_writing, const timespec* limit, const sigset_t& mask,
               bool& invalid) {
#if defined(MORVANEL_HAVE_PPOLL)
  pollfd pfd{fd, static_cast<short>(for_writing ? POLLOUT : POLLIN), 0};
  const int n = ::ppoll(&pfd, 1, limit, &mask);
  invalid = n > 0 && (pfd.revents & POLLNVAL) != 0;
  return n;
#else
  // select watches no descriptor from FD_SETSIZE on: such a one is watched through a copy at
  // the lowest free number, which is below it unless the low numbers are all taken.
  int watched = fd;
  if (fd >= FD_SETSIZE) {
    watched = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (watched < 0 || watched >= FD_SETSIZE) {
      if (watched >= 0) ::close(watched);
      invalid = true;
      return 1;
    }
  }
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(watched, &ready);
  const int n = for_writing ? ::pselect(watched + 1, nullptr, &ready, nullptr, limit, &mask)
                            : ::pselect(watched + 1, &ready, nullptr, nullptr, limit, &mask);
  const int error = errno;
  if (watched != fd) ::close(watched);
  errno = error;
  invalid = n < 0 && error == EBADF;
  return invalid ? 1 : n;
#endif
}

// ---------------------------------------------------------------------------------------------
// Writing
//
// A terminal or a pipe that nobody reads fills up, and a plain write to it then waits until
// somebody reads, deaf to every signal that comes meanwhile (the handler runs, and the write goes
// on waiting). So no write here ever waits inside write(): the bytes go out only as far as the
// output takes them at once, and the waits for room are made as the waits for keys are, with the
// caught signals blocked except inside the wait (an ending signal always wakes it):
// - a terminal is written through a description of its own, opened again by the terminal's name
//   with O_NONBLOCK. The flags of the description the program was given (the shell's) are never
//   changed, so nothing of the kind is left behind by any end, a kill included;
// - a pipe (or FIFO) is written in pieces of at most PIPE_BUF bytes, each once poll calls it
//   writable: a pipe with room for one such piece takes it whole without waiting;
// - anything else (a file, the null device, a terminal that cannot be opened again) is written
//   as it is, on through interruptions until an ending signal has come.
// Once an ending signal has been noted, or while the end writes its last bytes (limit_writes),
// the waits for room last kEndWait in all: what an output has not taken by then is dropped.

// How long the waits for room may last in all once the program is ending.
constexpr long kEndWaitMs = 300;

enum class OutletKind { terminal, pipe, other };

// What a write to one descriptor goes through, known once for each output.
struct Outlet {
  int fd = -1;
  dev_t device = 0;
  ino_t node = 0;
  OutletKind kind = OutletKind::other;
  int own = -1;  // a terminal's own non-blocking description
};

// The outputs written so far: the display and standard output (the same one when standard
// output is the terminal), and room for the odd other one.
Outlet outlets[4];

// A description of the terminal on fd of its own that never waits, or -1.
int open_nonblocking_terminal(int fd, const struct stat& st) {
  char name[256];
  if (::ttyname_r(fd, name, sizeof name) != 0) return -1;
  const int own = ::open(name, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat mine;
  if (::fstat(own, &mine) != 0 || !S_ISCHR(mine.st_mode) || mine.st_rdev != st.st_rdev) {
    ::close(own);
    return -1;
  }
  return own;
}

// The outlet of fd, described again when fd now stands for another file than before.
Outlet& outlet_of(int fd) {
  struct stat st;
  const bool described = ::fstat(fd, &st) == 0;
  Outlet* free_one = nullptr;
  for (Outlet& out : outlets) {
    if (out.fd == fd) {
      if (described && out.device == st.st_dev && out.node == st.st_ino) return out;
      if (out.own >= 0) ::close(out.own);
      out = Outlet{};
    }
    if (out.fd < 0 && free_one == nullptr) free_one = &out;
  }
  static Outlet spare;
  Outlet& out = free_one != nullptr ? *free_one : spare;
  if (out.own >= 0) ::close(out.own);
  out = Outlet{};
  if (!described) return out;  // fd < 0: the writes fail as they would
  out.fd = fd;
  out.device = st.st_dev;
  out.node = st.st_ino;
  if (S_ISFIFO(st.st_mode)) {
    out.kind = OutletKind::pipe;
  } else if (S_ISCHR(st.st_mode) && ::isatty(fd) == 1) {
    out.own = open_nonblocking_terminal(fd, st);
    out.kind = out.own >= 0 ? OutletKind::terminal : OutletKind::other;
  }
  return out;
}

// While the end writes its last bytes.
bool writes_limited = false;
// When the waits of an ending program run out; set by the first of them.
bool end_deadline_set = false;
timespec end_deadline{};

timespec now_monotonic() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// One write that never waits: what the output took (0 when it takes nothing now, with errno
// EAGAIN), or -1 with errno.
ssize_t write_now(const Outlet& out, const char* data, std::size_t size) {
  switch (out.kind) {
    case OutletKind::terminal:
      return ::write(out.own, data, size);
    case OutletKind::pipe: {
      pollfd pfd{out.fd, POLLOUT, 0};
      if (::poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLOUT) == 0) {
        if (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) break;  // the write tells what
        errno = EAGAIN;
        return -1;
      }
      break;
    }
    case OutletKind::other:
      break;
  }
  return ::write(out.fd, data, out.kind == OutletKind::pipe ? std::min<std::size_t>(size, PIPE_BUF)
                                                            : size);
}

// Waits until the output may take more, or a signal comes. False when the program is ending and
// its time for the waits has run out.
bool wait_for_room(const Outlet& out, const sigset_t& caught) {
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &caught, &old_mask);
  const bool ending = writes_limited || ending_signal_noted();
  timespec left{};
  if (ending) {
    const timespec now = now_monotonic();
    if (!end_deadline_set) {
      end_deadline = now;
      end_deadline.tv_sec += kEndWaitMs / 1000;
      end_deadline.tv_nsec += (kEndWaitMs % 1000) * 1000000L;
      if (end_deadline.tv_nsec >= 1000000000L) {
        end_deadline.tv_sec += 1;
        end_deadline.tv_nsec -= 1000000000L;
      }
      end_deadline_set = true;
    }
    left.tv_sec = end_deadline.tv_sec - now.tv_sec;
    left.tv_nsec = end_deadline.tv_nsec - now.tv_nsec;
    if (left.tv_nsec < 0) {
      left.tv_sec -= 1;
      left.tv_nsec += 1000000000L;
    }
    if (left.tv_sec < 0) {
      pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
      return false;
    }
  } else {
    end_deadline_set = false;
  }
  bool invalid = false;
  const int fd = out.kind == OutletKind::terminal ? out.own : out.fd;
  const int n = wait_ready(fd, true, ending ? &left : nullptr, old_mask, invalid);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  return !(ending && n == 0);
}

// What a crash gives back, read by the crash handler (restore_for_crash), which may interrupt the
// program anywhere, also while these are changed: each entry is filled in before it is marked in
// use, and marked unused before it changes.
struct CrashModes {
  volatile sig_atomic_t in_use = 0;
  int fd = -1;
  termios modes{};
};
// The terminals in raw mode: the display and, when it is another one, the keyboard.
CrashModes crash_modes[2];
volatile sig_atomic_t crash_text_in_use = 0;
int crash_display = -1;           // a descriptor whose writes never wait
volatile sig_atomic_t crash_text_pipe = 0;  // crash_display is a pipe: written only with room
char crash_text[64];
std::size_t crash_text_length = 0;

void restore_for_crash() {
  // The modes first: they need nobody to read the terminal.
  for (const CrashModes& entry : crash_modes) {
    if (entry.in_use == 0) continue;
    std::atomic_signal_fence(std::memory_order_acquire);
    ::tcsetattr(entry.fd, TCSANOW, &entry.modes);
  }
  if (crash_text_in_use == 0) return;
  std::atomic_signal_fence(std::memory_order_acquire);
  // Then the bytes, as far as they go without waiting: through the terminal's own non-blocking
  // description, or into a pipe that has room for them whole; nothing on an output that might
  // make the handler wait.
  if (crash_text_pipe != 0) {
    pollfd pfd{crash_display, POLLOUT, 0};
    if (::poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLOUT) == 0) return;
  }
  const char* data = crash_text;
  std::size_t left = crash_text_length;
  while (left > 0) {
    const ssize_t n = ::write(crash_display, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The modes a crash sets again on fd; the entry of fd is replaced.
void keep_modes_for_crash(int fd, const termios& modes) {
  CrashModes* free_entry = nullptr;
  for (CrashModes& entry : crash_modes) {
    if (entry.in_use != 0 && entry.fd == fd) entry.in_use = 0;
    if (entry.in_use == 0 && free_entry == nullptr) free_entry = &entry;
  }
  if (free_entry == nullptr) return;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  free_entry->fd = fd;
  free_entry->modes = modes;
  std::atomic_signal_fence(std::memory_order_release);
  free_entry->in_use = 1;
  signal_host().set_crash_restore(restore_for_crash);
}

void forget_modes_for_crash(int fd) {
  for (CrashModes& entry : crash_modes) {
    if (entry.in_use != 0 && entry.fd == fd) entry.in_use = 0;
  }
}

// tcsetattr, again when a signal interrupts it. At once (TCSANOW), and never waiting for the
// output to drain, which a terminal that nobody reads never does: the output modes are the same
// in both, so bytes still on their way look the same either way. The input stays: keys typed
// ahead are read after it.
bool set_modes(int fd, const termios& modes) {
  for (;;) {
    if (::tcsetattr(fd, TCSANOW, &modes) == 0) return true;
    if (errno != EINTR) return false;
  }
}

class PosixTerminalHost final : public TerminalHost {
 public:
  void claim_standard_streams() override {
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
      // The lowest free descriptor is fd itself, since the ones below it are open by now. Where
      // the null device is missing (a bare chroot), the root folder holds the place: it can be
      // neither read nor written as a stream.
      int placeholder = ::open("/dev/null", O_RDWR);
      if (placeholder < 0) placeholder = ::open("/", O_RDONLY | O_DIRECTORY);
      if (placeholder >= 0 && placeholder != fd) {
        ::dup2(placeholder, fd);
        ::close(placeholder);
      }
    }
  }

  HostStream standard_input() override { return 0; }
  HostStream standard_output() override { return 1; }

  bool is_terminal(HostStream stream) override { return ::isatty(fd_of(stream)) == 1; }

  HostStream open_controlling_terminal() override {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    return fd >= 0 ? fd : kNoStream;
  }

  bool same_terminal(HostStream a, HostStream b) override {
    struct stat sa, sb;
    return ::fstat(fd_of(a), &sa) == 0 && ::fstat(fd_of(b), &sb) == 0 && sa.st_rdev == sb.st_rdev;
  }

  std::unique_ptr<SavedModes> enter_raw_mode(HostStream terminal) override {
    const int fd = fd_of(terminal);
    termios t;
    if (::tcgetattr(fd, &t) != 0) return nullptr;
    auto modes = std::make_unique<PosixModes>();
    modes->saved = t;
    keep_modes_for_crash(fd, modes->saved);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (!set_modes(fd, t)) {
      forget_modes_for_crash(fd);
      return nullptr;
    }
    modes->raw = t;
    return modes;
  }

  void leave_raw_mode(HostStream terminal, const SavedModes& modes) override {
    set_modes(fd_of(terminal), static_cast<const PosixModes&>(modes).saved);
    forget_modes_for_crash(fd_of(terminal));
  }

  void take_raw_mode_again(HostStream terminal, const SavedModes& modes) override {
    const auto& posix = static_cast<const PosixModes&>(modes);
    keep_modes_for_crash(fd_of(terminal), posix.saved);
    set_modes(fd_of(terminal), posix.raw);
  }

  void prepare_crash_restore(HostStream display, std::string_view bytes) override {
    crash_text_in_use = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (display == kNoStream || bytes.empty() || bytes.size() > sizeof crash_text) return;
    const Outlet& out = outlet_of(fd_of(display));
    if (out.fd < 0 || out.kind == OutletKind::other) return;  // its write might wait
    crash_display = out.kind == OutletKind::terminal ? out.own : out.fd;
    crash_text_pipe = out.kind == OutletKind::pipe ? 1 : 0;
    std::memcpy(crash_text, bytes.data(), bytes.size());
    crash_text_length = bytes.size();
    std::atomic_signal_fence(std::memory_order_release);
    crash_text_in_use = 1;
    signal_host().set_crash_restore(restore_for_crash);
  }

  void write_all(HostStream stream, std::string_view bytes) override {
    const Outlet& out = outlet_of(fd_of(stream));
    const sigset_t caught = caught_signal_set();
    while (!bytes.empty()) {
      const ssize_t n = write_now(out, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) {
        if (writes_limited || ending_signal_noted()) return;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
      if (!wait_for_room(out, caught)) return;
    }
  }

  void limit_writes(bool limited) override {
    writes_limited = limited;
    if (!limited && !ending_signal_noted()) end_deadline_set = false;
  }

  // The caught signals are blocked except inside the wait, so one that arrives between the check
  // and the wait still interrupts the wait.
  Wait wait_for_bytes(HostStream stream, int timeout_ms) override {
    const sigset_t caught = caught_signal_set();
    sigset_t old_mask;
    for (;;) {
      pthread_sigmask(SIG_BLOCK, &caught, &old_mask);
      try {
        check_signals();
      } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        throw;
      }
      timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1000000L};
      bool invalid = false;
      const int n =
          wait_ready(fd_of(stream), false, timeout_ms < 0 ? nullptr : &limit, old_mask, invalid);
      const int saved_errno = errno;
      pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
      if (n > 0) return invalid ? Wait::gone : Wait::bytes;
      if (n == 0) return Wait::timed_out;
      if (saved_errno != EINTR) return Wait::gone;
      check_signals();
    }
  }

  bool readable_now(HostStream stream) override {
    pollfd pfd{fd_of(stream), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
  }

  bool read_bytes(HostStream stream, std::string& into) override {
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::read(fd_of(stream), chunk, sizeof chunk);
      if (n > 0) {
        into.append(chunk, static_cast<std::size_t>(n));
        return true;
      }
      if (n < 0 && errno == EINTR) {
        check_signals();
        continue;
      }
      return false;
    }
  }

  std::size_t bytes_waiting(HostStream stream) override {
    int waiting = 0;
    if (::ioctl(fd_of(stream), FIONREAD, &waiting) == 0 && waiting > 0) {
      return static_cast<std::size_t>(waiting);
    }
    return 0;
  }

  void discard_type_ahead(HostStream stream) override {
    const int fd = fd_of(stream);
    ::tcflush(fd, TCIFLUSH);  // fails harmlessly on a descriptor that is no terminal
    // Bytes that already left the terminal's queue: read whatever is there without waiting.
    for (;;) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN)) break;
      char chunk[4096];
      if (::read(fd, chunk, sizeof chunk) <= 0) break;
      check_signals();  // a terminal that never stops sending must not hold the program here
    }
  }

  std::optional<TerminalSize> size(HostStream terminal) override {
    winsize ws{};
    if (terminal < 0 || ::ioctl(fd_of(terminal), TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 ||
        ws.ws_col == 0) {
      return std::nullopt;
    }
    return TerminalSize{ws.ws_row, ws.ws_col};
  }

  void pause(int milliseconds) override {
    timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

PosixTerminalHost posix_host;  // nothing to destroy: it serves the handlers that run at exit

}  // namespace

TerminalHost& platform_terminal_host() { return posix_host; }

}  // namespace morvanel
