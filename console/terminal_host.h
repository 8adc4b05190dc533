// What the terminal layer needs of the host: its standard streams, the terminal's modes, bytes
// written and read, the size, a pause. The display, the key decoders and the start-up above it
// name no host call.
//
// The host in use is the platform's own (console/terminal_host_posix.cpp,
// console/terminal_host_windows.cpp, chosen by the build) unless another one is installed with
// set_terminal_host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvanel {

// A stream of the host, as the host names it (a descriptor, a handle).
using HostStream = std::intptr_t;
inline constexpr HostStream kNoStream = -1;

struct TerminalSize {
  int rows = 0;
  int columns = 0;
};

// A key press as a console that reports keys rather than bytes gives it (a Windows console's
// input records): the host's virtual key code, the UTF-16 code unit it typed (0 for none), and
// the modifiers held.
struct ConsoleKey {
  std::uint16_t virtual_key = 0;
  char16_t unit = 0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
};

class TerminalHost {
 public:
  // What enter_raw_mode keeps of a terminal: its own modes and the raw modes made from them.
  // Only the host that made it reads it.
  class SavedModes {
   public:
    virtual ~SavedModes() = default;
  };

  // How a wait for bytes ended.
  enum class Wait { bytes, timed_out, gone };

  // Makes each standard stream that is closed (input, output, error) a stream that reads as
  // empty and swallows what is written, before anything else is opened: a file opened later
  // could otherwise take its place and receive the screen output or a failure report.
  virtual void claim_standard_streams() = 0;
  virtual HostStream standard_input() = 0;
  virtual HostStream standard_output() = 0;
  virtual bool is_terminal(HostStream stream) = 0;
  // The controlling terminal, opened for reading and writing; kNoStream when there is none.
  virtual HostStream open_controlling_terminal() = 0;
  // True when both streams are the same terminal.
  virtual bool same_terminal(HostStream a, HostStream b) = 0;
  // True when `input` and `output` are both the console and it is the program's own: a window
  // opened for the program alone (a double-click, the Run dialog), which closes the moment the
  // program ends, taking its last lines with it. Not a console that another process shares (a
  // Command Prompt, PowerShell, Windows Terminal's shell), nor one without a window, which nobody
  // sees. A host whose terminals outlive the program says false.
  virtual bool console_of_its_own(HostStream input, HostStream output) {
    static_cast<void>(input);
    static_cast<void>(output);
    return false;
  }

  // Raw mode: no echo, no line editing, no signal keys (Ctrl+C, Ctrl+\ and Ctrl+Z are bytes),
  // no flow control (Ctrl+S, Ctrl+Q are bytes), CR stays CR; output processing stays. The keys
  // typed ahead stay to be read. Returns what it takes to give the modes back; null when the
  // stream is no terminal or its modes cannot be set.
  virtual std::unique_ptr<SavedModes> enter_raw_mode(HostStream terminal) = 0;
  // The terminal's own modes again, as they were before enter_raw_mode.
  virtual void leave_raw_mode(HostStream terminal, const SavedModes& modes) = 0;
  // Raw mode again, whatever the modes are now (after a stop the shell has put its own).
  virtual void take_raw_mode_again(HostStream terminal, const SavedModes& modes) = 0;

  // What a crash gives back (a signal of a program error, after which nothing of the program can
  // be trusted to run): `bytes` written to `display`, then the modes saved by enter_raw_mode set
  // again on every terminal still in raw mode. Prepared here in advance, since the crash handler
  // can do no more than write bytes and set modes. kNoStream takes the bytes away. A host whose
  // crashes run no handler of this program keeps nothing.
  virtual void prepare_crash_restore(HostStream display, std::string_view bytes) {
    static_cast<void>(display);
    static_cast<void>(bytes);
  }

  // Writes every byte; errors are ignored (a terminal that has gone, a closed pipe). An output
  // that takes nothing for a while (a terminal or a pipe that nobody reads) is waited for as a key
  // is, with the signals caught meanwhile noted and the wait woken by them; once an ending signal
  // has been noted (ending_signal_noted), or while writes are limited, the waits of the whole end
  // last a fraction of a second, and what the output has not taken then is dropped.
  virtual void write_all(HostStream stream, std::string_view bytes) = 0;
  // Limits the writes while the end gives the terminal back: the end must not wait for ever on an
  // output that nobody reads. A host whose writes never wait for a reader does nothing.
  virtual void limit_writes(bool limited) { static_cast<void>(limited); }
  // Waits until bytes can be read or timeout_ms has passed (-1: no limit), acting on the signals
  // caught meanwhile (check_signals: an end, a stop, a resize). A signal caught just before the
  // wait still interrupts it. A hang-up counts as bytes: the read tells which.
  virtual Wait wait_for_bytes(HostStream stream, int timeout_ms) = 0;
  // True when a read would not wait (bytes there, or the end); never waits.
  virtual bool readable_now(HostStream stream) = 0;
  // One read of whatever is there, appended to `into`, acting on a signal that interrupts it;
  // false at the end or on an error.
  virtual bool read_bytes(HostStream stream, std::string& into) = 0;
  // How many bytes wait to be read.
  virtual std::size_t bytes_waiting(HostStream stream) = 0;
  // Drops every byte typed and not read yet, without waiting.
  virtual void discard_type_ahead(HostStream stream) = 0;
  // The terminal's size; none when it cannot tell.
  virtual std::optional<TerminalSize> size(HostStream terminal) = 0;
  // Sleeps for `milliseconds`, on through the signals that interrupt it.
  virtual void pause(int milliseconds) = 0;

  // Consoles that report key presses instead of bytes (Windows). Whether the stream is one:
  virtual bool gives_console_keys(HostStream stream) {
    static_cast<void>(stream);
    return false;
  }
  // Waits up to timeout_ms (-1: no limit) for key presses, acting on the signals caught meanwhile,
  // and appends every one waiting, a held key once for each repeat. It also returns `bytes`, with
  // no key, when a signal was noted since the last such return (Ctrl+Break, or Ctrl+C as a
  // console's control event, noted for the keyboard), however the wait went meanwhile: a signal
  // noted just before the wait, or while it read records that hold no key, wakes it all the same.
  // Key releases and other records are not keys; a change of the console's size is reported as
  // the resize signal.
  virtual Wait read_console_keys(HostStream stream, std::vector<ConsoleKey>& into,
                                 int timeout_ms) {
    static_cast<void>(stream);
    static_cast<void>(into);
    static_cast<void>(timeout_ms);
    return Wait::gone;
  }

 protected:
  // Not deleted through this interface: the host's own lives as long as the process, including
  // the handlers that run at exit.
  ~TerminalHost() = default;
};

// The terminal's host in use.
TerminalHost& terminal_host();
// Installs a host in place of the platform's own (not owned); nullptr puts the platform's own
// back. What was made with the host in use before (a display, a key source) keeps that one.
void set_terminal_host(TerminalHost* host);
// The platform's own terminal host.
TerminalHost& platform_terminal_host();

}  // namespace morvanel
