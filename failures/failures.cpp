#include "failures/failures.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <vector>

#include "failures/signals.h"

namespace morvanel {
namespace {

struct Message {
  int number;
  std::string_view text;
};

constexpr std::array kMessages{
    Message{kIllegalFunctionCall, "Illegal function call"},
    Message{kOverflow, "Overflow"},
    Message{kOutOfMemory, "Out of memory"},
    Message{kTypeMismatch, "Type mismatch"},
    Message{kOutOfStringSpace, "Out of string space"},
    Message{kDeviceTimeout, "Device timeout"},
    Message{kDeviceFault, "Device fault"},
    Message{kOutOfPaper, "Out of paper"},
    Message{kBadFileNameOrNumber, "Bad file name or number"},
    Message{kFileNotFound, "File not found"},
    Message{kBadFileMode, "Bad file mode"},
    Message{kFileAlreadyOpen, "File already open"},
    Message{kDeviceIoError, "Device I/O error"},
    Message{kDiskFull, "Disk full"},
    Message{kInputPastEndOfFile, "Input past end of file"},
    Message{kBadRecordNumber, "Bad record number"},
    Message{kBadFileName, "Bad file name"},
    Message{kTooManyFiles, "Too many files"},
    Message{kDeviceUnavailable, "Device unavailable"},
    Message{kPermissionDenied, "Permission denied"},
    Message{kDiskNotReady, "Disk not ready"},
    Message{kDiskMediaError, "Disk-media error"},
    Message{kPathFileAccessError, "Path/File access error"},
    Message{kPathNotFound, "Path not found"},
    Message{kFeatureRemoved, "Feature removed"},
};

// The one error trap of the program.
struct Trap {
  bool set = false;
  bool recovering = false;
  int current = 0;
  int current_host_error = 0;
};
Trap trap;

EndServices* services = nullptr;
void (*file_closer)(EndKind) = nullptr;

// Signals noted by the handler and acted on at the next check_signals.
volatile sig_atomic_t ending_signal = 0;   // one of the ending signals: the program ends
volatile sig_atomic_t ending_seen = 0;     // an ending signal has come in this run
volatile sig_atomic_t stop_noted = 0;      // SIGTSTP
volatile sig_atomic_t continue_noted = 0;  // SIGCONT
volatile sig_atomic_t resize_noted = 0;    // SIGWINCH
volatile sig_atomic_t break_noted = 0;     // Ctrl+Break, where the host reports it apart
TerminalSignals* terminal_signals = nullptr;

// The host the handlers are installed with, and its numbers, which the handler reads: both set
// before the first handler is, and kept until the last is taken away.
SignalHost* installed_with = nullptr;
SignalNumbers numbers;

// The host of the run's signals: the one the handlers are installed with, else the one in use.
SignalHost& run_signal_host() {
  return installed_with != nullptr ? *installed_with : signal_host();
}

void note_signal(int sig) {
  if (sig == numbers.stop) {
    stop_noted = 1;
  } else if (sig == numbers.resume) {
    continue_noted = 1;
  } else if (sig == numbers.resize) {
    resize_noted = 1;
  } else if (std::find(numbers.break_key.begin(), numbers.break_key.end(), sig) !=
             numbers.break_key.end()) {
    break_noted = 1;
  } else if (ending_seen == 0) {
    // The first ending signal ends the run; one that comes behind it, while that end is under
    // way, changes nothing.
    ending_signal = sig;
    ending_seen = 1;
  }
}

// What the handlers are installed for: the ending signals, the stop, the continue, the resize
// and the break key's signals of the host.
std::vector<int> signals_to_catch(const SignalNumbers& n) {
  std::vector<int> all(n.ending.begin(), n.ending.end());
  for (const int sig : {n.stop, n.resume, n.resize}) {
    if (sig != kNoSignal) all.push_back(sig);
  }
  all.insert(all.end(), n.break_key.begin(), n.break_key.end());
  return all;
}

// SIGTSTP: the terminal is given back, then the process stops by the signal's own default action
// (so the shell sees a job stopped by SIGTSTP), and takes the terminal again once continued. A
// process group without a shell to continue it (an orphaned one) is not stopped by the host: the
// terminal is then taken again at once.
void stop_here() {
  if (terminal_signals != nullptr) terminal_signals->give_back();
  run_signal_host().stop_by_default_action();
  continue_noted = 0;  // the SIGCONT that continued the stop is answered here
  if (terminal_signals != nullptr) terminal_signals->take_again();
}

// Runs one step of an end; a failure inside it must not stop the rest of the cleanup.
template <class Step>
void guarded(Step step, int& status) {
  try {
    step();
  } catch (const ProgramEnd& later) {
    if (later.kind == EndKind::signal) status = 128 + later.signal;
  } catch (...) {
  }
}

}  // namespace

std::string_view error_message(int number) {
  for (const Message& m : kMessages) {
    if (m.number == number) return m.text;
  }
  return "Unprintable error";
}

std::uint32_t address_of(const Where& where) {
  // FNV-1a over the file's base name and the line: independent of the build folder.
  std::string_view file = where.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  std::uint32_t h = 2166136261u;
  auto mix = [&h](std::uint32_t byte) {
    h ^= byte;
    h *= 16777619u;
  };
  for (char c : file) mix(static_cast<unsigned char>(c));
  for (int shift = 0; shift < 32; shift += 8) mix((where.line() >> shift) & 0xFFu);
  return h;
}

std::string_view report_line(int number, std::uint32_t address, ReportRoom& room) {
  const std::string_view message = error_message(number);
  const int length = std::snprintf(
      room.data(), room.size(), "%.*s in line 0 of module MORVANEL at address %04X:%04X",
      static_cast<int>(message.size()), message.data(), static_cast<unsigned>(address >> 16),
      static_cast<unsigned>(address & 0xFFFFu));
  // Every message fits; a cut line would still be a line.
  const int kept = std::clamp(length, 0, static_cast<int>(room.size()) - 1);
  return std::string_view(room.data(), static_cast<std::size_t>(kept));
}

std::string report_line(int number, std::uint32_t address) {
  ReportRoom room;
  return std::string(report_line(number, address, room));
}

void raise_error(int number, Where where) { raise_error_from_host(number, 0, where); }

void raise_error_from_host(int number, int host_error, Where where) {
  trap.current = number;
  trap.current_host_error = host_error;
  if (trap.set && !trap.recovering) {
    trap.recovering = true;
    throw TrappedFailure{number, host_error};
  }
  throw ProgramEnd{EndKind::failure, number, address_of(where), 0, host_error};
}

void set_error_trap() {
  trap.set = true;
  trap.current = 0;
  trap.current_host_error = 0;
}

void clear_error_trap(Where where) {
  trap.set = false;
  if (trap.recovering) raise_error_from_host(trap.current, trap.current_host_error, where);
  trap.current = 0;
  trap.current_host_error = 0;
}

bool error_trap_set() { return trap.set; }
bool recovery_in_progress() { return trap.recovering; }
int current_error_number() { return trap.current; }

void end_program() { throw ProgramEnd{EndKind::normal}; }
void break_end() { throw ProgramEnd{EndKind::break_key}; }

void set_end_services(EndServices* s) { services = s; }
void set_file_closer(void (*close_all)(EndKind)) { file_closer = close_all; }

int take_end(const ProgramEnd& end) {
  int status = 0;
  switch (end.kind) {
    case EndKind::normal:
    case EndKind::break_key:
      status = 0;
      break;
    case EndKind::failure:
      status = 255;
      break;
    case EndKind::signal:
      status = 128 + end.signal;
      break;
  }

  // The opening text.
  if (services != nullptr) {
    if (end.kind == EndKind::failure) {
      guarded(
          [&] {
            ReportRoom room;
            services->line_end();
            services->write_text(report_line(end.number, end.address, room));
            services->line_end();
          },
          status);
    } else if (end.kind == EndKind::break_key) {
      guarded(
          [&] {
            services->discard_type_ahead();
            services->write_text("*Break*");
          },
          status);
    }
  }

  if (file_closer != nullptr) guarded([&] { file_closer(end.kind); }, status);

  // A text, then one key read after the keys typed ahead are dropped.
  const auto wait_for_a_key = [](std::string_view text) {
    services->write_text(text);
    services->pause();
    services->discard_type_ahead();
    services->wait_key();
    services->discard_type_ahead();
    services->line_end();
  };
  const bool waits = end.kind == EndKind::failure || end.kind == EndKind::break_key;
  if (services != nullptr && waits) {
    guarded(
        [&] {
          if (!services->both_console()) return;
          services->line_end();
          wait_for_a_key("Hit any key to return to system");
        },
        status);
  }
  // A console window of the program's own closes the moment the program ends: what the end wrote
  // stays on it until a key is pressed. Not after an end that has waited for a key already, nor at
  // an end by an ending signal (the window closed, a log-off, a shutdown), which takes the window
  // away anyway.
  if (services != nullptr && !waits && !ending_signal_noted()) {
    guarded(
        [&] {
          if (!services->own_window()) return;
          if (!services->at_line_start()) services->line_end();
          wait_for_a_key("Hit any key to close this window");
        },
        status);
  }

  if (services != nullptr) guarded([&] { services->restore(); }, status);
  restore_break_handling();
  return status;
}

void set_terminal_signals(TerminalSignals* handler) { terminal_signals = handler; }

void install_break_handling() {
  if (installed_with != nullptr) return;
  SignalHost& host = signal_host();
  installed_with = &host;
  numbers = host.numbers();
  host.install_signal_actions(signals_to_catch(numbers), numbers.ignored, note_signal);
  host.install_crash_actions(numbers.crash);
}

void restore_break_handling() {
  if (installed_with == nullptr) return;
  installed_with->restore_signal_actions();
  // A signal noted and not acted on belongs to the run that has ended.
  ending_signal = 0;
  ending_seen = 0;
  stop_noted = 0;
  continue_noted = 0;
  resize_noted = 0;
  break_noted = 0;
  installed_with = nullptr;
}

void check_signals() {
  if (const int sig = ending_signal; sig != 0) {
    ending_signal = 0;
    throw ProgramEnd{EndKind::signal, 0, 0, sig};
  }
  if (stop_noted != 0) {
    stop_noted = 0;
    stop_here();
  }
  if (continue_noted != 0) {
    continue_noted = 0;
    if (terminal_signals != nullptr) terminal_signals->take_again();
  }
  if (resize_noted != 0) {
    resize_noted = 0;
    if (terminal_signals != nullptr) terminal_signals->resized();
  }
}

bool ending_signal_noted() { return ending_seen != 0; }

void hang_up_end() { throw ProgramEnd{EndKind::signal, 0, 0, run_signal_host().numbers().hang_up}; }

bool take_noted_break() {
  if (break_noted == 0) return false;
  break_noted = 0;
  return true;
}

}  // namespace morvanel
