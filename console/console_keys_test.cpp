// Console key presses (a Windows console's input records) and the keys they give.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/keys.h"

namespace morvanel {
namespace {

// One row of the table. An empty `key` means the press must give no key at all, which differs from
// KeyKind::other, where a key is still reported.
struct PressCase {
  std::string what;
  ConsoleKey press;
  std::optional<Key> key;
};

// A unit of 0 stands for a press that types no character, so the result must come from the code
// and the modifiers. The modifier flags keep their defaults until a wrapper below sets one.
ConsoleKey vk(std::uint16_t code, char16_t unit = 0) { return ConsoleKey{code, unit}; }
// Takes its press by value and returns the changed copy, so the wrappers nest: ctrl(alt(vk('Q',
// u'@'))) has both flags set, the form in which the table writes AltGr.
ConsoleKey ctrl(ConsoleKey p) { p.ctrl = true; return p; }
ConsoleKey alt(ConsoleKey p) { p.alt = true; return p; }
ConsoleKey shift(ConsoleKey p) { p.shift = true; return p; }
// The number is the function key's (10 for F10) or the code page 437 byte of a typed character; it
// stays 0 for the other kinds.
Key kind(KeyKind k, std::uint8_t b = 0) { return Key{k, b}; }
// Kept apart from KeyKind::character because the same number can mean two things: 0x15 as a byte
// is Ctrl+U, while a typed § is the character 0x15.
Key byte(std::uint8_t b) { return Key{KeyKind::byte, b}; }

// Neighbouring rows fix the limits. Codes 0x70 to 0x7B are F1 to F12, so 0x7C already gives
// `other`. Of the two halves of a character beyond the basic plane, the first gives `unmappable`
// and the second nothing, so one character never counts as two keys.
TEST(ConsoleKeyTest, EachPressGivesItsKey) {
  const std::vector<PressCase> cases = {
      {"Left", vk(0x25), kind(KeyKind::left)},
      {"Up", vk(0x26), kind(KeyKind::up)},
      {"Right", vk(0x27), kind(KeyKind::right)},
      {"Down", vk(0x28), kind(KeyKind::down)},
      {"Home", vk(0x24), kind(KeyKind::home)},
      {"End", vk(0x23), kind(KeyKind::end)},
      {"Ins", vk(0x2D), kind(KeyKind::insert)},
      {"Del", vk(0x2E), kind(KeyKind::del)},
      {"PgUp", vk(0x21), kind(KeyKind::page_up)},
      {"PgDn", vk(0x22), kind(KeyKind::page_down)},
      {"Ctrl+Left", ctrl(vk(0x25)), kind(KeyKind::ctrl_left)},
      {"Ctrl+Right", ctrl(vk(0x27)), kind(KeyKind::ctrl_right)},
      {"Ctrl+Home", ctrl(vk(0x24)), kind(KeyKind::ctrl_home)},
      {"Ctrl+End", ctrl(vk(0x23)), kind(KeyKind::ctrl_end)},
      {"Ctrl+PgUp", ctrl(vk(0x21)), kind(KeyKind::ctrl_page_up)},
      {"Ctrl+PgDn", ctrl(vk(0x22)), kind(KeyKind::ctrl_page_down)},
      {"Ctrl+Up has no key of its own", ctrl(vk(0x26)), kind(KeyKind::other)},
      {"Shift+Left", shift(vk(0x25)), kind(KeyKind::other)},
      {"Alt+Home", alt(vk(0x24)), kind(KeyKind::other)},
      {"F1", vk(0x70), kind(KeyKind::function, 1)},
      {"F10", vk(0x79), kind(KeyKind::function, 10)},
      {"F12", vk(0x7B), kind(KeyKind::function, 12)},
      {"Ctrl+F1", ctrl(vk(0x70)), kind(KeyKind::other)},
      {"F13", vk(0x7C), kind(KeyKind::other)},
      {"Ctrl+Break", ctrl(vk(0x03)), kind(KeyKind::ctrl_break)},
      {"Ctrl+C is the byte 3, the break key of a field", ctrl(vk('C', 3)), byte(3)},
      {"Ctrl+T", ctrl(vk('T', 20)), byte(20)},
      {"Enter", vk(0x0D, 13), byte(13)},
      {"Esc", vk(0x1B, 27), byte(27)},
      {"Tab", vk(0x09, 9), byte(9)},
      {"Shift+Tab", shift(vk(0x09, 9)), kind(KeyKind::shift_tab)},
      {"Backspace", vk(0x08, 8), byte(8)},
      {"Ctrl+Backspace types DEL, read as Backspace", ctrl(vk(0x08, 0x7F)), byte(8)},
      {"Ctrl+Space types NUL", ctrl(vk(0x20)), byte(0)},
      {"a", vk('A', 'a'), byte('a')},
      {"Shift+A", shift(vk('A', 'A')), byte('A')},
      {"é is its code page 437 byte", vk(0xDE, u'é'), kind(KeyKind::character, 0x82)},
      {"§ shares 0x15 with Ctrl+U and stays a character", vk(0xDE, u'§'),
       kind(KeyKind::character, 0x15)},
      {"AltGr types its character", ctrl(alt(vk('Q', u'@'))), byte('@')},
      {"AltGr+E types the box glyph's neighbour ═", ctrl(alt(vk('E', u'═'))),
       kind(KeyKind::character, 0xCD)},
      {"Alt+x", alt(vk('X', 'x')), kind(KeyKind::other)},
      {"€ is not in the code page", vk('E', u'€'), kind(KeyKind::unmappable)},
      {"the first half of a character beyond the basic plane", vk(0, 0xD83D),
       kind(KeyKind::unmappable)},
      {"its second half is no key", vk(0, 0xDE00), std::nullopt},
      {"Shift alone", shift(vk(0x10)), std::nullopt},
      {"Ctrl alone", ctrl(vk(0x11)), std::nullopt},
      {"Alt alone", alt(vk(0x12)), std::nullopt},
      {"right Alt alone", alt(vk(0xA5)), std::nullopt},
      {"Caps Lock", vk(0x14), std::nullopt},
      {"Num Lock", vk(0x90), std::nullopt},
      {"Pause", vk(0x13), kind(KeyKind::other)},
      {"the keypad's 5 with Num Lock", vk(0x65, '5'), byte('5')},
  };
  for (const PressCase& c : cases) {
    // Both sides are compared as optionals, so a key where none is due fails just as a missing one
    // does. EXPECT lets the remaining rows run after a failure.
    EXPECT_EQ(console_key(c.press), c.key) << c.what;
  }
}

}  // namespace
}  // namespace morvanel
