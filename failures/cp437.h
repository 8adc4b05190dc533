// Code page 437: the glyph of every byte, and the byte of a typed Unicode character.
//
// Every cell reaches the terminal as the UTF-8 of its byte's glyph, so no byte of a text or of a
// typed name can ever act as a terminal control code. 0x00 shows as a blank, 0x01 to 0x1F and 0x7F
// as their symbols (☺ ... ▼, ⌂), 0xFF as a no-break space.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvanel {

// The Unicode code point of the glyph of `byte`.
char32_t cp437_to_unicode(std::uint8_t byte);

// The UTF-8 bytes of the glyph of `byte` (1 to 3 bytes).
std::string_view cp437_utf8(std::uint8_t byte);

// The byte whose glyph is `code_point`, for a character the user typed; none when code page 437
// cannot hold it. ASCII code points (0x00 to 0x7F) are their own byte.
std::optional<std::uint8_t> cp437_from_unicode(char32_t code_point);

// Appends the UTF-8 encoding of `code_point` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t code_point);

// The code point that starts `text`, and how many bytes it takes; none when the text does not
// start with a well-formed UTF-8 character (a stray continuation byte, a sequence cut short, an
// overlong form, a surrogate, a code point past U+10FFFF) or is empty.
struct Utf8Character {
  char32_t code_point;
  std::size_t length;
};
std::optional<Utf8Character> first_utf8_character(std::string_view text);

// Code page 437 text as UTF-8: each byte becomes the UTF-8 of its glyph, as the screen shows it
// (so 0x20 to 0x7E stay themselves, and 0x7F becomes ⌂). Host file names are made so.
std::string cp437_text_to_utf8(std::string_view bytes);

// UTF-8 text as code page 437: each character becomes its byte (ASCII characters, U+0000 to
// U+007F, their own byte). None when the text is not well-formed UTF-8 or holds a character that
// code page 437 lacks. For every text of bytes 0x20 to 0xFF this undoes cp437_text_to_utf8.
std::optional<std::string> cp437_text_from_utf8(std::string_view utf8);

}  // namespace morvanel
