// The terminal of a POSIX host: descriptors, termios, poll and the signal mask. The one wait that
// must swap the signal mask atomically is ppoll where the host declares it (Linux, the BSDs) and
// pselect, which POSIX has, elsewhere.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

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

// Waits until fd is readable, the time limit (none: for ever) passes or a signal comes, with
// `mask` as the signal mask during the wait only: the mask goes in and comes back out in one
// step, so a signal left pending by the check before the wait interrupts it. Gives poll's count
// and errno; `invalid` is set when fd is no open descriptor.
int wait_readable(int fd, const timespec* limit, const sigset_t& mask, bool& invalid) {
#if defined(MORVANEL_HAVE_PPOLL)
  pollfd pfd{fd, POLLIN, 0};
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
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(watched, &readable);
  const int n = ::pselect(watched + 1, &readable, nullptr, nullptr, limit, &mask);
  const int error = errno;
  if (watched != fd) ::close(watched);
  errno = error;
  invalid = n < 0 && error == EBADF;
  return invalid ? 1 : n;
#endif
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
int crash_display = -1;
char crash_text[64];
std::size_t crash_text_length = 0;

void restore_for_crash() {
  if (crash_text_in_use != 0) {
    std::atomic_signal_fence(std::memory_order_acquire);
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
  for (const CrashModes& entry : crash_modes) {
    if (entry.in_use == 0) continue;
    std::atomic_signal_fence(std::memory_order_acquire);
    // At once: a terminal that does not drain its output must not hold the end up.
    ::tcsetattr(entry.fd, TCSANOW, &entry.modes);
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

// tcsetattr, again when a signal interrupts it. TCSADRAIN waits for the output and keeps the
// input: keys typed ahead are read after it.
bool set_modes(int fd, const termios& modes) {
  for (;;) {
    if (::tcsetattr(fd, TCSADRAIN, &modes) == 0) return true;
    if (errno != EINTR) return false;
  }
}

class PosixTerminalHost : public TerminalHost {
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
    crash_display = fd_of(display);
    std::memcpy(crash_text, bytes.data(), bytes.size());
    crash_text_length = bytes.size();
    std::atomic_signal_fence(std::memory_order_release);
    crash_text_in_use = 1;
    signal_host().set_crash_restore(restore_for_crash);
  }

  void write_all(HostStream stream, std::string_view bytes) override {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
      const ssize_t n = ::write(fd_of(stream), data, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      data += n;
      size -= static_cast<std::size_t>(n);
    }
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
          wait_readable(fd_of(stream), timeout_ms < 0 ? nullptr : &limit, old_mask, invalid);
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
