// The signals of a POSIX host: sigaction, the thread's signal mask, the alternate signal stack
// and raise.
#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "failures/signals.h"

namespace morvanel {
namespace {

// The signals whose own action ends the process, but for those of a crash, SIGINT and those
// ignored for the run. The ones that not every POSIX host has are taken where the host has them;
// the real-time signals follow at run time (ending_signals).
constexpr auto kEndingSignals = std::to_array<int>({
    SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
#if defined(SIGVTALRM)
    SIGVTALRM,
#endif
#if defined(SIGPROF)
    SIGPROF,
#endif
#if defined(SIGXCPU)
    SIGXCPU,
#endif
#if defined(SIGSYS)
    SIGSYS,
#endif
#if defined(SIGPOLL)
    SIGPOLL,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
#if defined(SIGLOST)
    SIGLOST,
#endif
});
constexpr std::array kIgnoredSignals{SIGINT, SIGPIPE, SIGXFSZ};
constexpr auto kCrashSignals = std::to_array<int>({
    SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT,
#if defined(SIGTRAP)
    SIGTRAP,
#endif
#if defined(SIGEMT)
    SIGEMT,
#endif
});

// Room for every signal a host numbers (Linux has 64).
constexpr std::size_t kMaxSignals = 128;

// A list of signals that grows up to kMaxSignals.
struct SignalList {
  std::array<int, kMaxSignals> list{};
  std::size_t count = 0;
  void add(int sig) {
    if (count < list.size()) list[count++] = sig;
  }
  std::span<const int> view() const { return std::span<const int>(list.data(), count); }
};

// The ending signals and after them the host's real-time signals (SIGRTMIN to SIGRTMAX), whose
// own action ends the process too. SIGRTMIN and SIGRTMAX are calls into the C library on some
// hosts: asked once.
const SignalList& ending_signals() {
  static const SignalList ending = [] {
    SignalList all;
    for (const int sig : kEndingSignals) all.add(sig);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) all.add(sig);
#endif
    return all;
  }();
  return ending;
}

// The actions in place before install_signal_actions and install_crash_actions, for
// restore_signal_actions.
struct Kept {
  int signal;
  struct sigaction action;
};
std::array<Kept, kMaxSignals> kept{};
std::size_t kept_count = 0;

// The signals that have the noter as their handler now, for the waits to block.
SignalList caught;

// Sets the action, keeping the one before; false (and nothing set) when there is no room to keep
// it, or the host refuses the signal.
bool keep_and_set(int sig, const struct sigaction& act) {
  if (kept_count == kept.size()) return false;
  Kept& k = kept[kept_count];
  if (sigaction(sig, &act, &k.action) != 0) return false;
  k.signal = sig;
  ++kept_count;
  return true;
}

// The crash handler's data: set before a crash can need it, read only inside the handler.
std::atomic<CrashRestore> crash_restore{nullptr};
static_assert(std::atomic<CrashRestore>::is_always_lock_free,
              "the crash handler reads the restore without a lock");

// The stack the crash handler runs on: a stack overflow leaves no room on the program's own.
// (SIGSTKSZ is no constant in every C library; this is well above what the handler needs.)
alignas(16) char crash_stack[64 * 1024];
stack_t stack_before{};
bool crash_stack_set = false;

void on_crash(int sig) {
  const int saved_errno = errno;
  if (const CrashRestore restore = crash_restore.load(std::memory_order_relaxed)) restore();
  // The signal's own action, then the signal again: it is blocked until this handler returns,
  // and then ends the process. A fault of an instruction would meet the default action again
  // anyway when the instruction runs again.
  struct sigaction own;
  std::memset(&own, 0, sizeof own);
  sigemptyset(&own.sa_mask);
  own.sa_handler = SIG_DFL;
  sigaction(sig, &own, nullptr);
  raise(sig);
  errno = saved_errno;
}

// The handler of the caught signals, while they are installed.
SignalNoter installed_noter = nullptr;

// The caught signals that the end of a run blocked, and that were not blocked before it.
sigset_t held;
bool holding = false;

void hold_caught() {
  sigset_t set, before;
  sigemptyset(&set);
  for (const int sig : caught.view()) sigaddset(&set, sig);
  if (pthread_sigmask(SIG_BLOCK, &set, &before) != 0) return;
  if (!holding) sigemptyset(&held);
  for (const int sig : caught.view()) {
    if (sigismember(&before, sig) == 0) sigaddset(&held, sig);
  }
  holding = true;
}

// A new run in the same process (the tests make many) starts without what the last one held:
// each held signal that came meanwhile is dropped (ignoring a pending signal discards it), then
// unblocked.
void release_held() {
  if (!holding) return;
  holding = false;
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  for (int sig = 1; sig < static_cast<int>(kMaxSignals); ++sig) {
    if (sigismember(&held, sig) != 1 || sigismember(&pending, sig) != 1) continue;
    struct sigaction ignore, own;
    std::memset(&ignore, 0, sizeof ignore);
    sigemptyset(&ignore.sa_mask);
    ignore.sa_handler = SIG_IGN;
    if (sigaction(sig, &ignore, &own) == 0) sigaction(sig, &own, nullptr);
  }
  pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

class PosixSignals final : public SignalHost {
 public:
  const SignalNumbers& numbers() override {
    static const SignalNumbers posix{
        .ending = ending_signals().view(),
        .stop = SIGTSTP,
        .resume = SIGCONT,
        .resize = SIGWINCH,
        .hang_up = SIGHUP,
        .break_key = {},
        .ignored = kIgnoredSignals,
        .crash = kCrashSignals,
    };
    return posix;
  }

  void install_signal_actions(std::span<const int> to_catch, std::span<const int> ignored,
                              SignalNoter noter) override {
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    sigemptyset(&act.sa_mask);
    act.sa_handler = noter;
    act.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
    installed_noter = noter;
    for (int sig : to_catch) {
      if (keep_and_set(sig, act)) caught.add(sig);
    }
    act.sa_handler = SIG_IGN;
    for (int sig : ignored) keep_and_set(sig, act);
    release_held();
  }

  void install_crash_actions(std::span<const int> crash) override {
    if (!crash_stack_set) {
      stack_t own{};
      own.ss_sp = crash_stack;
      own.ss_size = sizeof crash_stack;
      own.ss_flags = 0;
      crash_stack_set = sigaltstack(&own, &stack_before) == 0;
    }
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    // Nothing else runs while the terminal is given back.
    sigfillset(&act.sa_mask);
    act.sa_handler = on_crash;
    act.sa_flags = crash_stack_set ? SA_ONSTACK : 0;
    for (int sig : crash) keep_and_set(sig, act);
  }

  void set_crash_restore(CrashRestore restore) override {
    crash_restore.store(restore, std::memory_order_relaxed);
  }

  void restore_signal_actions() override {
    // The run has ended: a caught signal that comes from now on would only cut its exit short,
    // by its own action once that is back. Each stays blocked, and dies with the process.
    hold_caught();
    // The last kept first: a signal kept twice gets the action it had before the first.
    while (kept_count > 0) {
      const Kept& k = kept[--kept_count];
      sigaction(k.signal, &k.action, nullptr);
    }
    caught.count = 0;
    installed_noter = nullptr;
    if (crash_stack_set) {
      // The stack that was there before, or none.
      stack_t before = stack_before;
      before.ss_flags &= SS_DISABLE;
      sigaltstack(&before, nullptr);
      crash_stack_set = false;
    }
  }

  void stop_by_default_action() override {
    struct sigaction own_action;
    struct sigaction stop_action;
    std::memset(&stop_action, 0, sizeof stop_action);
    sigemptyset(&stop_action.sa_mask);
    stop_action.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &stop_action, &own_action);
    // The waits block the caught signals around their checks: let the stop and the SIGCONT that
    // ends it through here.
    sigset_t stop_and_continue, mask;
    sigemptyset(&stop_and_continue);
    sigaddset(&stop_and_continue, SIGTSTP);
    sigaddset(&stop_and_continue, SIGCONT);
    pthread_sigmask(SIG_UNBLOCK, &stop_and_continue, &mask);
    raise(SIGTSTP);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGTSTP, &own_action, nullptr);
  }

  std::span<const int> caught_now() override { return caught.view(); }

  void note(int signal) override {
    if (installed_noter != nullptr) installed_noter(signal);
  }
};

}  // namespace

SignalHost& platform_signal_host() {
  static PosixSignals posix;
  return posix;
}

}  // namespace morvanel
