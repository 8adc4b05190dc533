// Keys and where they come from.
//
// A key is either a byte (every code 0 to 255, control codes included: 13 is Enter, 8 Backspace,
// 3 Ctrl+C, 27 Esc, ...) or one of the extended keys of the keyboard. A terminal source decodes
// the escape sequences a terminal sends into keys; a stream source turns each byte of redirected
// standard input into the key of that code; tests use a scripted source.
#pragma once

#include <cstdint>
#include <memory>

namespace morvanel {

enum class KeyKind : std::uint8_t {
  byte,  // Key::byte holds the code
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
  function,   // Key::byte holds 1 to 12
  ctrl_break,
  other,      // any other extended key or Alt combination: no effect
  unmappable,  // a typed character that code page 437 cannot hold: the bell, nothing else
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
  // Blocks until a key is there. A terminal that goes away (end of input, an error, a hang-up)
  // ends the program through the cleanup; a stream source gives end_of_input at its end.
  virtual Key read_key() = 0;
  // True when a key can be read without waiting.
  virtual bool key_waiting() = 0;
  // Drops every key typed so far.
  virtual void discard_type_ahead() = 0;
  // True when the keys come from the console, not from redirected standard input.
  virtual bool is_console() const = 0;
};

// The program's keyboard, set up by the terminal layer at start.
KeySource& keyboard();

}  // namespace morvanel
