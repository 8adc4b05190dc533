// Code page 437: the glyph of every byte, and the byte of a typed Unicode character.
//
// Every cell reaches the terminal as the UTF-8 of its byte's glyph, so no byte of a text or of a
// typed name can ever act as a terminal control code. 0x00 shows as a blank, 0x01 to 0x1F and 0x7F
// as their symbols (☺ ... ▼, ⌂), 0xFF as a no-break space.
#pragma once

#include <cstdint>
#include <optional>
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

}  // namespace morvanel
