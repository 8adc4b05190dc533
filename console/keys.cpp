// The key sources: a terminal decoder and a byte stream. The sequences the decoder understands
// are listed, with the keys they give, at the top of console/terminal.h.
#include "console/keys.h"

#include <optional>
#include <vector>

#include "failures/cp437.h"
#include "failures/failures.h"

namespace morvanel {
namespace {

// How long an Esc waits for the rest of a sequence before it counts as the Esc key. Terminals
// send a whole sequence in one write, so its bytes arrive together; a person cannot type the
// next key this fast.
constexpr int kEscapeWaitMs = 40;
// How long the later bytes of a sequence already begun may take.
constexpr int kSequenceWaitMs = 100;
// A sequence longer than this is nothing a keyboard sends; it is read to its end and ignored.
constexpr std::size_t kMaxSequence = 64;

Key byte_key(std::uint8_t b) { return Key{KeyKind::byte, b}; }
Key kind_key(KeyKind kind) { return Key{kind, 0}; }
Key function_key(int n) { return Key{KeyKind::function, static_cast<std::uint8_t>(n)}; }
const Key kOther = kind_key(KeyKind::other);

// The key with the Ctrl modifier (xterm modifier 5), where the keyboard has one.
Key with_ctrl(Key key) {
  switch (key.kind) {
    case KeyKind::left:
      return kind_key(KeyKind::ctrl_left);
    case KeyKind::right:
      return kind_key(KeyKind::ctrl_right);
    case KeyKind::home:
      return kind_key(KeyKind::ctrl_home);
    case KeyKind::end:
      return kind_key(KeyKind::ctrl_end);
    case KeyKind::page_up:
      return kind_key(KeyKind::ctrl_page_up);
    case KeyKind::page_down:
      return kind_key(KeyKind::ctrl_page_down);
    default:
      return kOther;
  }
}

// xterm modifiers: 1 none, 2 Shift, 3 Alt, 4 Shift+Alt, 5 Ctrl, ... Only none and Ctrl name keys
// of their own; every other combination is an extended key without effect.
Key with_modifier(Key key, int modifier) {
  if (key.kind == KeyKind::other) return key;
  if (modifier == 1) return key;
  if (modifier == 5) return with_ctrl(key);
  return kOther;
}

// The key of a final letter of CSI or SS3 (A-D arrows, H/F Home/End, P-S F1-F4).
Key letter_key(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return kind_key(KeyKind::up);
    case 'B':
      return kind_key(KeyKind::down);
    case 'C':
      return kind_key(KeyKind::right);
    case 'D':
      return kind_key(KeyKind::left);
    case 'H':
      return kind_key(KeyKind::home);
    case 'F':
      return kind_key(KeyKind::end);
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return function_key(final_byte - 'P' + 1);
    default:
      return kOther;
  }
}

// The key of CSI n ~ (VT220 editing and function keys; rxvt uses the same numbers with ^ $ @).
Key tilde_key(int code) {
  switch (code) {
    case 1:
    case 7:
      return kind_key(KeyKind::home);
    case 4:
    case 8:
      return kind_key(KeyKind::end);
    case 2:
      return kind_key(KeyKind::insert);
    case 3:
      return kind_key(KeyKind::del);
    case 5:
      return kind_key(KeyKind::page_up);
    case 6:
      return kind_key(KeyKind::page_down);
    default:
      break;
  }
  if (code >= 11 && code <= 15) return function_key(code - 10);  // F1-F5
  if (code >= 17 && code <= 21) return function_key(code - 11);  // F6-F10
  if (code == 23 || code == 24) return function_key(code - 12);  // F11, F12
  return kOther;
}

// The numbers of a parameter string "n;m": empty parameters are 0. None when it holds anything
// but digits and semicolons (private forms that no key sends).
std::optional<std::vector<int>> parse_parameters(const std::string& text) {
  std::vector<int> numbers{0};
  for (char ch : text) {
    if (ch == ';') {
      numbers.push_back(0);
    } else if (ch >= '0' && ch <= '9') {
      if (numbers.back() < 10000) numbers.back() = numbers.back() * 10 + (ch - '0');
    } else {
      return std::nullopt;
    }
  }
  return numbers;
}

// The key of a whole CSI or SS3 sequence: its parameters and its final byte.
Key sequence_key(const std::string& parameters, std::uint8_t final_byte) {
  const auto p = parse_parameters(parameters);
  if (!p) return kOther;
  const int first = (*p)[0];
  const int second = p->size() >= 2 ? (*p)[1] : 0;
  switch (final_byte) {
    case '~':
      return with_modifier(tilde_key(first), second == 0 ? 1 : second);
    case '^':  // rxvt: Ctrl
      return with_modifier(tilde_key(first), 5);
    case '$':  // rxvt: Shift
    case '@':  // rxvt: Ctrl+Shift
      return kOther;
    case 'Z':
      return kind_key(KeyKind::shift_tab);
    default:
      break;
  }
  // Letters: "1;5D" carries the modifier second; old terminals send "5D".
  int modifier = second;
  if (p->size() == 1) modifier = first;
  return with_modifier(letter_key(final_byte), modifier == 0 ? 1 : modifier);
}

KeySource* installed_keyboard = nullptr;

}  // namespace

TerminalKeySource::TerminalKeySource(HostStream terminal, std::function<void()> before_wait)
    : TerminalKeySource(terminal_host(), terminal, std::move(before_wait)) {}

TerminalKeySource::TerminalKeySource(TerminalHost& host, HostStream terminal,
                                     std::function<void()> before_wait)
    : host_(host), terminal_(terminal), before_wait_(std::move(before_wait)) {}

bool TerminalKeySource::next_byte(int timeout_ms, std::uint8_t& byte) {
  if (next_ == bytes_.size()) {
    bytes_.clear();
    next_ = 0;
    if (timeout_ms < 0 && before_wait_) before_wait_();
    switch (host_.wait_for_bytes(terminal_, timeout_ms)) {
      case TerminalHost::Wait::bytes:
        break;
      case TerminalHost::Wait::timed_out:
        return false;
      case TerminalHost::Wait::gone:
        hang_up_end();
    }
    if (!host_.read_bytes(terminal_, bytes_)) hang_up_end();
    for (std::size_t i = 0; i < bytes_.size() && line_mode_bytes_ > 0; ++i, --line_mode_bytes_) {
      if (bytes_[i] == '\n') bytes_[i] = '\r';
    }
  }
  byte = static_cast<std::uint8_t>(bytes_[next_++]);
  return true;
}

Key TerminalKeySource::read_key() {
  // A signal is acted on at every key, also while the terminal has bytes waiting (a paste) and
  // no read waits.
  check_signals();
  if (pending_escape_) {
    pending_escape_ = false;
    return byte_key(27);
  }
  std::uint8_t b = 0;
  next_byte(-1, b);
  if (b == 0x1B) return decode_escape();
  if (b == 0x7F || b == 0x08) return byte_key(8);  // Backspace, whichever the terminal sends
  if (b >= 0x80) return decode_utf8(b);
  return byte_key(b);
}

Key TerminalKeySource::decode_escape() {
  std::uint8_t c = 0;
  if (!next_byte(kEscapeWaitMs, c)) return byte_key(27);  // Esc alone
  if (c == '[') return decode_csi();
  if (c == 'O') return decode_ss3();
  if (c == 0x1B) {
    // Esc Esc [ ... is Alt with an extended key (rxvt); Esc Esc alone is Esc twice.
    std::uint8_t d = 0;
    if (next_byte(kEscapeWaitMs, d)) {
      if (d == '[' || d == 'O') {
        if (d == '[')
          decode_csi();
        else
          decode_ss3();
        return kOther;
      }
      --next_;
    }
    pending_escape_ = true;
    return byte_key(27);
  }
  // Alt with a key: the whole character is consumed, multi-byte UTF-8 included.
  if (c >= 0xC0) {
    std::uint8_t more = 0;
    while (next_ < bytes_.size() && next_byte(0, more)) {
      if (more < 0x80 || more > 0xBF) {
        --next_;
        break;
      }
    }
  }
  return kOther;
}

Key TerminalKeySource::decode_csi() {
  std::uint8_t c = 0;
  if (!next_byte(kSequenceWaitMs, c)) return kOther;
  if (c == '[') {  // Linux console F1-F5: CSI [ A to CSI [ E
    if (!next_byte(kSequenceWaitMs, c)) return kOther;
    if (c >= 'A' && c <= 'E') return function_key(c - 'A' + 1);
    if (c < 0x20 || c > 0x7E) --next_;
    return kOther;
  }
  std::string parameters;
  bool too_long = false;  // nothing a key sends: read on to its end and ignore it
  for (;;) {
    if (c >= 0x40 && c <= 0x7E) break;  // the final byte
    if (c == '$') break;                // rxvt ends Shift sequences with $
    if (c >= 0x20 && c <= 0x3F) {
      if (parameters.size() < kMaxSequence) {
        parameters.push_back(static_cast<char>(c));
      } else {
        too_long = true;
      }
    } else {
      --next_;  // not part of a sequence: the byte is a key of its own
      return kOther;
    }
    if (!next_byte(kSequenceWaitMs, c)) return kOther;
  }
  if (too_long) return kOther;
  return sequence_key(parameters, c);
}

Key TerminalKeySource::decode_ss3() {
  std::uint8_t c = 0;
  std::string parameters;
  for (;;) {
    if (!next_byte(kSequenceWaitMs, c)) return kOther;
    if ((c >= '0' && c <= '9') || c == ';') {
      if (parameters.size() < kMaxSequence) parameters.push_back(static_cast<char>(c));
      continue;
    }
    break;
  }
  switch (c) {
    case 'a':  // rxvt Ctrl+Up, Ctrl+Down
    case 'b':
      return kOther;
    case 'c':
      return kind_key(KeyKind::ctrl_right);
    case 'd':
      return kind_key(KeyKind::ctrl_left);
    case 'M':  // the keypad in application mode
      return byte_key(13);
    case 'X':
      return byte_key('=');
    default:
      break;
  }
  if (c >= 'j' && c <= 'y') return byte_key(static_cast<std::uint8_t>(c - 'j' + '*'));
  if (c < 0x20 || c > 0x7E) {
    --next_;
    return kOther;
  }
  return sequence_key(parameters, c);
}

Key TerminalKeySource::decode_utf8(std::uint8_t lead) {
  int continuation = 0;
  char32_t cp = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1, cp = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2, cp = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3, cp = lead & 0x07, least = 0x10000;
  } else {
    return kind_key(KeyKind::unmappable);  // not a lead byte
  }
  for (int i = 0; i < continuation; ++i) {
    std::uint8_t c = 0;
    if (!next_byte(kSequenceWaitMs, c)) return kind_key(KeyKind::unmappable);
    if (c < 0x80 || c > 0xBF) {
      --next_;
      return kind_key(KeyKind::unmappable);
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return kind_key(KeyKind::unmappable);
  }
  if (const auto byte = cp437_from_unicode(cp)) return Key{KeyKind::character, *byte};
  return kind_key(KeyKind::unmappable);
}

void TerminalKeySource::note_line_mode_bytes() {
  if (const std::size_t waiting = host_.bytes_waiting(terminal_); waiting > 0) {
    line_mode_bytes_ = waiting;
  }
}

bool TerminalKeySource::key_waiting() {
  if (pending_escape_ || next_ < bytes_.size()) return true;
  return host_.readable_now(terminal_);
}

void TerminalKeySource::discard_type_ahead() {
  bytes_.clear();
  next_ = 0;
  pending_escape_ = false;
  line_mode_bytes_ = 0;
  host_.discard_type_ahead(terminal_);
}

Key StreamKeySource::read_key() {
  // Redirected input that always has bytes (a pipe from an endless writer, /dev/zero) never
  // makes a read wait, so no read is interrupted: a signal is acted on at every key instead.
  check_signals();
  if (next_ == bytes_.size() && !ended_) {
    bytes_.clear();
    next_ = 0;
    if (!host_.read_bytes(stream_, bytes_)) ended_ = true;
  }
  if (next_ == bytes_.size()) return kind_key(KeyKind::end_of_input);
  return byte_key(static_cast<std::uint8_t>(bytes_[next_++]));
}

bool StreamKeySource::key_waiting() {
  if (next_ < bytes_.size() || ended_) return true;
  return host_.readable_now(stream_);
}

// ---------------------------------------------------------------------------------------------
// Console key presses

namespace {

// Virtual key codes, as Windows numbers them.
enum VirtualKey : std::uint16_t {
  kVkCancel = 0x03,  // Ctrl+Break
  kVkBack = 0x08,
  kVkTab = 0x09,
  kVkShift = 0x10,
  kVkControl = 0x11,
  kVkMenu = 0x12,  // Alt
  kVkPause = 0x13,
  kVkCapital = 0x14,
  kVkSpace = 0x20,
  kVkPrior = 0x21,  // PgUp
  kVkNext = 0x22,   // PgDn
  kVkEnd = 0x23,
  kVkHome = 0x24,
  kVkLeft = 0x25,
  kVkUp = 0x26,
  kVkRight = 0x27,
  kVkDown = 0x28,
  kVkInsert = 0x2D,
  kVkDelete = 0x2E,
  kVkLeftWin = 0x5B,
  kVkRightWin = 0x5C,
  kVkF1 = 0x70,
  kVkF12 = 0x7B,
  kVkNumLock = 0x90,
  kVkScroll = 0x91,
  kVkLeftShift = 0xA0,
  kVkRightMenu = 0xA5,
};

std::optional<Key> extended_console_key(std::uint16_t code) {
  switch (code) {
    case kVkLeft:
      return kind_key(KeyKind::left);
    case kVkRight:
      return kind_key(KeyKind::right);
    case kVkUp:
      return kind_key(KeyKind::up);
    case kVkDown:
      return kind_key(KeyKind::down);
    case kVkHome:
      return kind_key(KeyKind::home);
    case kVkEnd:
      return kind_key(KeyKind::end);
    case kVkInsert:
      return kind_key(KeyKind::insert);
    case kVkDelete:
      return kind_key(KeyKind::del);
    case kVkPrior:
      return kind_key(KeyKind::page_up);
    case kVkNext:
      return kind_key(KeyKind::page_down);
    default:
      break;
  }
  if (code >= kVkF1 && code <= kVkF12) return function_key(code - kVkF1 + 1);
  return std::nullopt;
}

}  // namespace

std::optional<Key> console_key(const ConsoleKey& press) {
  const std::uint16_t code = press.virtual_key;
  if (code == kVkCancel) return kind_key(KeyKind::ctrl_break);
  switch (code) {
    case kVkShift:
    case kVkControl:
    case kVkMenu:
    case kVkCapital:
    case kVkNumLock:
    case kVkScroll:
    case kVkLeftWin:
    case kVkRightWin:
      return std::nullopt;
    default:
      if (code >= kVkLeftShift && code <= kVkRightMenu) return std::nullopt;
      break;
  }
  // AltGr is reported as Ctrl and Alt together: what it types is a character like any other.
  const bool alt_gr = press.ctrl && press.alt;
  if (press.unit != 0 && extended_console_key(code) == std::nullopt) {
    const char16_t unit = press.unit;
    if (press.alt && !alt_gr) return kOther;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;  // the second half of a pair
    if (unit >= 0xD800 && unit <= 0xDBFF) return kind_key(KeyKind::unmappable);
    if (unit == 0x7F) return byte_key(8);
    if (unit == u'\t' && press.shift) return kind_key(KeyKind::shift_tab);
    if (unit < 0x80) return byte_key(static_cast<std::uint8_t>(unit));
    if (const auto byte = cp437_from_unicode(unit)) return Key{KeyKind::character, *byte};
    return kind_key(KeyKind::unmappable);
  }
  if (const std::optional<Key> key = extended_console_key(code)) {
    if (press.alt || press.shift) return kOther;
    return press.ctrl ? with_ctrl(*key) : *key;
  }
  if (code == kVkSpace && press.ctrl) return byte_key(0);  // Ctrl+Space types NUL
  if (code == kVkTab && press.shift) return kind_key(KeyKind::shift_tab);
  if (code == kVkBack) return byte_key(8);
  return kOther;  // Pause, the Windows menu key, F13 and above: no effect
}

ConsoleKeySource::ConsoleKeySource(TerminalHost& host, HostStream console,
                                   std::function<void()> before_wait)
    : host_(host), console_(console), before_wait_(std::move(before_wait)) {}

void ConsoleKeySource::fill(int timeout_ms) {
  std::vector<ConsoleKey> presses;
  const TerminalHost::Wait wait = host_.read_console_keys(console_, presses, timeout_ms);
  if (wait == TerminalHost::Wait::gone) hang_up_end();
  if (next_ == keys_.size()) {
    keys_.clear();
    next_ = 0;
  }
  // The keys read with a break were typed before it, or at the same time.
  for (const ConsoleKey& press : presses) {
    if (const std::optional<Key> key = console_key(press)) keys_.push_back(*key);
  }
  if (take_noted_break()) keys_.push_back(kind_key(KeyKind::ctrl_break));
}

Key ConsoleKeySource::read_key() {
  check_signals();  // at every key, as the other sources
  if (next_ == keys_.size()) fill(0);
  while (next_ == keys_.size()) {
    if (before_wait_) before_wait_();
    fill(-1);
  }
  return keys_[next_++];
}

bool ConsoleKeySource::key_waiting() {
  if (next_ == keys_.size()) fill(0);
  return next_ < keys_.size();
}

void ConsoleKeySource::discard_type_ahead() {
  keys_.clear();
  next_ = 0;
  static_cast<void>(take_noted_break());
  host_.discard_type_ahead(console_);
}

KeySource& keyboard() {
  static StreamKeySource standard_input(terminal_host().standard_input());
  return installed_keyboard != nullptr ? *installed_keyboard : standard_input;
}

void install_keyboard(KeySource* source) { installed_keyboard = source; }

}  // namespace morvanel
