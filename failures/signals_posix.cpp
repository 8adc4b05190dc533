// The signals of a POSIX host: sigaction, the thread's signal mask and raise.
#include <signal.h>

#include <array>
#include <cstring>

#include "failures/failures.h"
#include "failures/signals.h"
#include "failures/signals_posix.h"

namespace morvanel {
namespace {

// The actions in place before install_signal_actions, for restore_signal_actions: room for more
// signals than failures.cpp catches and ignores together.
struct Kept {
  int signal;
  struct sigaction action;
};
std::array<Kept, 16> kept{};
std::size_t kept_count = 0;

void keep_and_set(int sig, const struct sigaction& act) {
  if (kept_count == kept.size()) return;
  Kept& k = kept[kept_count++];
  k.signal = sig;
  sigaction(sig, &act, &k.action);
}

}  // namespace

sigset_t caught_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kCaughtSignals) sigaddset(&set, sig);
  return set;
}

void install_signal_actions(std::span<const int> caught, std::span<const int> ignored,
                            SignalNoter noter) {
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  sigemptyset(&act.sa_mask);
  act.sa_handler = noter;
  act.sa_flags = 0;  // no SA_RESTART: a blocked read returns with EINTR
  for (int sig : caught) keep_and_set(sig, act);
  act.sa_handler = SIG_IGN;
  for (int sig : ignored) keep_and_set(sig, act);
}

void restore_signal_actions() {
  for (std::size_t i = 0; i < kept_count; ++i) sigaction(kept[i].signal, &kept[i].action, nullptr);
  kept_count = 0;
}

void stop_by_default_action() {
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

}  // namespace morvanel
