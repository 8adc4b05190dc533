// Numbered failures, the one error trap, and the three ends of the program.
//
// Every service operation does its whole job or calls raise_error, which never returns: it throws.
//   - While the trap is set and no recovery is in progress, it throws TrappedFailure, which the
//     utility catches at its recovery point (the one `catch` around the one guarded step).
//   - Otherwise it throws ProgramEnd{failure}; nothing but main catches that, and main hands it
//     to take_end, which writes the failure report and runs the one cleanup path.
// end_program and break_end throw ProgramEnd too, so every end unwinds to main and runs the same
// cleanup: the opening text, every open file closed, the key wait, the console and the break
// handling restored, the exit status returned.
//
// The lower layers register what the ends need of them (EndServices, set_file_closer), so this
// folder includes nothing of theirs.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvanel {

// The place of a call. Service operations take it as a defaulted last argument, so a failure is
// identified by the utility's call that failed. (The compiler builtins give the caller's file and
// line when used as default arguments, with g++ and clang alike.)
class Where {
 public:
  static constexpr Where current(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE()) {
    return Where(file, line);
  }
  constexpr const char* file_name() const { return file_; }
  constexpr unsigned line() const { return line_; }

 private:
  constexpr Where(const char* file, unsigned line) : file_(file), line_(line) {}
  const char* file_;
  unsigned line_;
};

// The error numbers this program raises.
enum ErrorNumber : int {
  kIllegalFunctionCall = 5,
  kOverflow = 6,
  kOutOfMemory = 7,
  kTypeMismatch = 13,
  kOutOfStringSpace = 14,
  kDeviceTimeout = 24,
  kDeviceFault = 25,
  kOutOfPaper = 27,
  kBadFileNameOrNumber = 52,
  kFileNotFound = 53,
  kBadFileMode = 54,
  kFileAlreadyOpen = 55,
  kDeviceIoError = 57,
  kDiskFull = 61,
  kInputPastEndOfFile = 62,
  kBadRecordNumber = 63,
  kBadFileName = 64,
  kTooManyFiles = 67,
  kDeviceUnavailable = 68,
  kPermissionDenied = 70,
  kDiskNotReady = 71,
  kDiskMediaError = 72,
  kPathFileAccessError = 75,
  kPathNotFound = 76,
  kFeatureRemoved = 80,
};

// The message of an error number; "Unprintable error" for a number without one.
std::string_view error_message(int number);

// A stable identification of a call site: the same call always gives the same value.
std::uint32_t address_of(const Where& where);

// The failure report line without its line ends, for example
// "File already open in line 0 of module MORVANEL at address 1A2B:3C4D".
std::string report_line(int number, std::uint32_t address);
// The same line made in `room`, without taking memory: the report of a failure for want of memory
// is written all the same.
using ReportRoom = std::array<char, 96>;
std::string_view report_line(int number, std::uint32_t address, ReportRoom& room);

// Thrown while the trap is set: the utility's recovery point catches it.
struct TrappedFailure {
  int number;
  int host_error = 0;  // a failure the host reported: its own error code (errno), else 0
};

enum class EndKind { normal, failure, break_key, signal };

// Thrown by every end; caught only by main, which passes it to take_end.
struct ProgramEnd {
  EndKind kind = EndKind::normal;
  int number = 0;             // failure: the error number
  std::uint32_t address = 0;  // failure: where it was raised
  int signal = 0;             // signal: the signal that ended the program
  // failure: the host's own error code (errno) when the host reported the failure, else 0. It
  // reaches no screen: it is there for a test or a debugger to read.
  int host_error = 0;
};

[[noreturn]] void raise_error(int number, Where where = Where::current());
// The same for a failure that the host reported as host_error: the number goes to the report, the
// host's code travels beside it.
[[noreturn]] void raise_error_from_host(int number, int host_error, Where where = Where::current());

// The error trap. The recovery point is the `catch (const TrappedFailure&)` around the guarded
// step; set_error_trap makes raise_error throw there.
void set_error_trap();
// Removes the trap. During recovery it raises the current failure again, now untrapped.
void clear_error_trap(Where where = Where::current());
bool error_trap_set();
bool recovery_in_progress();
int current_error_number();

[[noreturn]] void end_program();  // the normal end, exit status 0
[[noreturn]] void break_end();    // Ctrl+C or Ctrl+Break in a field, exit status 0

// What the ends need from the console layer. The console registers one at start; without one
// (unit tests), the report text goes nowhere and there is no key wait.
class EndServices {
 public:
  virtual ~EndServices() = default;
  // Writes bytes at the cursor: on the screen, or to standard output when it is redirected.
  virtual void write_text(std::string_view bytes) = 0;
  // One line end: new_line on the screen, or 0x0D 0x0A when standard output is redirected.
  virtual void line_end() = 0;
  // True when both standard input and standard output are the console.
  virtual bool both_console() = 0;
  virtual void discard_type_ahead() = 0;
  // Waits for one key, which is not shown.
  virtual void wait_key() = 0;
  // A short pause before the key wait.
  virtual void pause() = 0;
  // Returns the console to its state before the program started.
  virtual void restore() = 0;
  // True when both standard streams are a console window of the program's own, which closes the
  // moment the program ends (a program started from the desktop on Windows).
  virtual bool own_window() { return false; }
  // True when the cursor stands at the start of a line.
  virtual bool at_line_start() { return true; }
};
void set_end_services(EndServices* services);

// Closes every open file at an end. Registered by the file layer.
void set_file_closer(void (*close_all)(EndKind kind));

// Runs the steps of an end and returns the exit status: 0, 255, or 128 + the signal.
int take_end(const ProgramEnd& end);

// Break handling and the signals of the run. install_break_handling switches off the host's
// reaction to Ctrl+C (SIGINT is ignored for the run: Ctrl+C acts only inside a field, where the
// terminal gives it as a key) and catches the signals below without restarting system calls, so
// a blocked read returns. A caught signal is only noted; the next check_signals acts on it:
//   the ending signals, the real-time ones among them: every signal whose own action would end the
//                             process (SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, ...)
//                             ends the program through the cleanup of every end: check_signals
//                             throws ProgramEnd{signal}, and the exit status is 128 + its number;
//   SIGTSTP                   the terminal is given back as at every end, the program stops (the
//                             signal's own default action), and once continued takes the terminal
//                             again and draws the whole screen;
//   SIGCONT                   the terminal is taken again and the whole screen drawn (after a
//                             SIGSTOP, which nobody can catch, the shell has changed its modes);
//   SIGWINCH                  the whole screen is drawn again at the terminal's new size.
// Every key read (console/keys.h), every wait and every transfer of the file layer calls
// check_signals, so a signal is acted on within one key or one block, whatever the input: a pipe
// that always has bytes never makes a read wait. A wait blocks the caught signals except while it
// sleeps, so a signal caught just before it still wakes it.
// The signals of a crash cannot wait for a check: the program's own state may be broken. Their
// handler gives the terminal back with what is safe inside a signal handler (what the terminal's
// host prepared for it, set_crash_restore in failures/signals.h), and the program then dies by
// the same signal, as it would without the handler. The files stay as the host has them: bytes
// still held back in a write buffer are not written, and space reserved ahead of the output may
// stay reserved.
// SIGPIPE and SIGXFSZ are ignored, so a closed pipe or a file size limit shows up as a failed
// write instead of killing the program. SIGTTIN and SIGTTOU keep their own action: they stop a
// job in the background that uses its terminal.
//
// The numbers of these signals are the host's (SignalNumbers, failures/signals.h). A host may
// have others of its own that mean the same: on Windows the console's control events end the
// program (a closed console, a log-off, a shutdown, with the event's number) or are noted for
// the keyboard (Ctrl+Break), and a change of the console's size is the resize signal
// (failures/signals_windows.cpp).
void install_break_handling();
void restore_break_handling();
void check_signals();
// True from the moment an ending signal is noted until the handling is restored at the end, also
// once check_signals has acted on it: the program is ending, and an output that nobody reads gets
// only what it takes without a long wait (the terminal's host asks this before it waits to write).
bool ending_signal_noted();
// True once for each Ctrl+Break the host reported as a signal of its own (Windows); a field
// reads it as the break key. Always false on a host without one.
bool take_noted_break();
// The end of a terminal that has gone away (its input cannot be read any more): the end of the
// host's hang-up signal, ProgramEnd{signal}.
[[noreturn]] void hang_up_end();

// What the terminal layer does when the program is stopped, continued or resized. It registers
// one at start; without one a stop still stops, and the other two do nothing.
class TerminalSignals {
 public:
  virtual ~TerminalSignals() = default;
  // Right before the program stops: the terminal as at every end (modes, cursor shown in its own
  // shape), the screen model kept.
  virtual void give_back() = 0;
  // After the program continues: the terminal as at the start, every cell drawn from the model,
  // the cursor as it was.
  virtual void take_again() = 0;
  // The terminal has changed its size: every cell that fits drawn from the model.
  virtual void resized() = 0;
};
void set_terminal_signals(TerminalSignals* handler);

}  // namespace morvanel
