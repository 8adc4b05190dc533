// Keys and where they come from.
//
// A key is a byte (every code 0 to 255, control codes included: 13 is Enter, 8 Backspace, 3 Ctrl+C,
// 27 Esc, ...), one of the extended keys of the keyboard, or a typed character. A terminal source
// decodes the escape sequences a terminal sends into keys and the UTF-8 of a typed character into
// a character of code page 437; a stream source turns each byte of redirected standard input into
// the key of that code; tests use a scripted source.
//
// A byte key and a character share their code where code page 437 puts a glyph on a control code
// (0x15 is Ctrl+U and also §), and they stay apart: the byte is the key the terminal sends for that
// code, the character is the glyph typed, stored as its code whatever key shares it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/terminal_host.h"

namespace morvanel {

enum class KeyKind : std::uint8_t {
  byte,       // Key::byte holds the code
  character,  // a character typed in the terminal's UTF-8; Key::byte holds its code page 437 byte
  left,
  right,
  up,
  down,
  home,
  end,
  insert,
  del,
  page_up,
  page_down,
  ctrl_left,
  ctrl_right,
  ctrl_home,
  ctrl_end,
  ctrl_page_up,
  ctrl_page_down,
  shift_tab,
  function,  // Key::byte holds 1 to 12
  ctrl_break,
  other,         // any other extended key or Alt combination: no effect
  unmappable,    // a typed character that code page 437 cannot hold: the bell, nothing else
  end_of_input,  // the source has ended (redirected input at its end)
};

struct Key {
  KeyKind kind = KeyKind::byte;
  std::uint8_t byte = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Blocks until a key is there. Each read acts first on the signals noted meanwhile
  // (check_signals), whether or not it then waits. A terminal that goes away (end of input, an
  // error, a hang-up) ends the program through the cleanup; a stream source gives end_of_input at
  // its end.
  virtual Key read_key() = 0;
  // True when a key can be read without waiting.
  virtual bool key_waiting() = 0;
  // Drops every key typed so far.
  virtual void discard_type_ahead() = 0;
  // True when the keys come from the console, not from redirected standard input.
  virtual bool is_console() const = 0;
};

// Keys from a terminal (in raw mode): escape sequences of xterm-compatible terminals, VT220, rxvt
// and the Linux console become extended keys, UTF-8 becomes characters of code page 437. The
// byte sequences it understands are listed in console/terminal.h. The keys follow from the bytes
// the host gives and the pauses between them alone. A terminal that goes away (end of input, a
// read error, a hang-up) throws ProgramEnd{signal, SIGHUP}.
class TerminalKeySource : public KeySource {
 public:
  // `before_wait` runs each time the source is about to block for a key (the terminal layer
  // brings the display up to date there).
  explicit TerminalKeySource(HostStream terminal, std::function<void()> before_wait = {});
  // The bytes from `host` (tests give a script of bytes and pauses).
  TerminalKeySource(TerminalHost& host, HostStream terminal, std::function<void()> before_wait = {});
  Key read_key() override;
  bool key_waiting() override;
  void discard_type_ahead() override;
  bool is_console() const override { return true; }
  // Called right after the terminal is put into raw mode (at the start, and again after a stop):
  // the bytes already waiting were typed while it was in line mode, which turned each Enter into
  // a line feed, so in those bytes a line feed is read as Enter.
  void note_line_mode_bytes();

 private:
  // The next byte: from the bytes read so far, else from the terminal, waiting at most
  // `timeout_ms` (-1: no limit). None when the time ran out.
  bool next_byte(int timeout_ms, std::uint8_t& byte);
  Key decode_escape();
  Key decode_csi();
  Key decode_ss3();
  Key decode_utf8(std::uint8_t lead);

  TerminalHost& host_;
  HostStream terminal_;
  std::function<void()> before_wait_;
  std::string bytes_;  // read from the terminal, not decoded yet
  std::size_t next_ = 0;
  bool pending_escape_ = false;      // a second Esc of Esc Esc, to be given as its own key
  std::size_t line_mode_bytes_ = 0;  // bytes still to read that were typed in line mode
};

// The key of one console key press (virtual key codes as Windows numbers them): the arrows, Home,
// End, Ins, Del, PgUp, PgDn and F1 to F12 by their codes, with Ctrl as the Ctrl keys of the
// keyboard; Shift+Tab; Ctrl+Break (VK_CANCEL) as the break key; a typed code unit below 0x80 as
// the key of that code (0x7F as Backspace, Ctrl+Space as key 0), one above as the character of
// its code page 437 byte, or the unmappable key. Alt with a key, another modifier with an
// extended key, and keys of no meaning here are extended keys without effect. None for the
// modifier keys themselves and the second half of a character outside the basic plane.
std::optional<Key> console_key(const ConsoleKey& press);

// Keys from a console that reports key presses (a Windows console): console_key of each. A
// Ctrl+Break that the host reported as a signal is read as the break key, in its turn among the
// keys typed. A console that goes away ends the program as its hang-up does (hang_up_end).
class ConsoleKeySource : public KeySource {
 public:
  ConsoleKeySource(TerminalHost& host, HostStream console, std::function<void()> before_wait = {});
  Key read_key() override;
  bool key_waiting() override;
  void discard_type_ahead() override;
  bool is_console() const override { return true; }

 private:
  // Takes what is waiting, waiting at most timeout_ms (-1: no limit) when nothing is.
  void fill(int timeout_ms);

  TerminalHost& host_;
  HostStream console_;
  std::function<void()> before_wait_;
  std::vector<Key> keys_;  // decoded, not read yet
  std::size_t next_ = 0;
};

// Keys from redirected standard input: each byte is the key of that code; at the end of the
// stream (or a read error) every read gives end_of_input.
class StreamKeySource : public KeySource {
 public:
  explicit StreamKeySource(HostStream stream, TerminalHost& host = terminal_host())
      : host_(host), stream_(stream) {}
  Key read_key() override;
  bool key_waiting() override;
  // Redirected input has no type-ahead to drop: its bytes are the user's script, read in order.
  void discard_type_ahead() override {}
  bool is_console() const override { return false; }

 private:
  TerminalHost& host_;
  HostStream stream_;
  std::string bytes_;
  std::size_t next_ = 0;
  bool ended_ = false;
};

// The program's keyboard, set up by the terminal layer at start. Until then it is a stream source
// on standard input.
KeySource& keyboard();
// Makes `source` the program's keyboard (not owned); nullptr puts the stream source back.
void install_keyboard(KeySource* source);

}  // namespace morvanel
