// input_field: a prompt, one line typed and edited in place, and the one field it holds.
//
// The prompt (and "? " when asked for) is written with put_char, without the fit rule. The edit
// line (at most 255 bytes) is drawn from the cell where the prompt ended and wraps and scrolls like
// all output; the editor only knows the edit position relative to the cursor, and moves the cursor
// left with cursor_left and right by writing the byte it passes again. Overwrite mode shows an
// underline cursor, insert mode the lower half of the cell. The cursor is shown only while a key is
// awaited. Refused keys ring the bell and leave the line unchanged.
//
// Keys: the one list of the keys that are not characters, what each does and whether it ends
// insert mode, is the key table (kKeyTable in input_field.cpp); a Ctrl+letter or a redirected
// byte of the same code acts the same, and a key without a row does nothing. Every other byte is
// entered as a character, and so is every character typed in the terminal's UTF-8, even one that
// shares its code page 437 byte with a key (§ is 0x15, Ctrl+U): it is stored as that byte.
// Characters typed ahead are gathered, up to 16, and entered and drawn in one step.
//
// Enter moves to the end of the line and makes a new line: one row down from a line whose last
// byte filled the last column, wherever the edit position was. The line must hold exactly one
// field: leading blanks skipped; a quoted field runs to the next double quote (or the end), and
// only blanks may follow it; otherwise the field runs to a comma or the end, trailing blanks
// removed. Anything else gives an empty row, "Redo from start", and the prompt again; so does a
// field that cannot be stored for lack of memory, after "Out of string space".
//
// Redirected streams: when standard input is not the console the keys are its bytes, only 13 ends
// a line, and its end before a carriage return raises error 62. When standard output is not the
// console the prompt and the messages go there, the edit line is drawn on the screen, and the
// finished line is written there once with CR LF. When neither is the console nothing is drawn.
#pragma once

#include <optional>
#include <string_view>

#include "console/console.h"
#include "console/keys.h"
#include "failures/byte_string.h"
#include "failures/failures.h"

namespace morvanel {

// The longest edit line.
inline constexpr std::size_t kMaxFieldLength = 255;

// The one field a finished line holds, as a part of `line`; nothing when the line holds more
// than one field or text after a closing quote.
std::optional<std::string_view> line_field(std::string_view line);

// Reads one field on the program's console and keyboard.
ByteString input_field(const ByteString& prompt, bool show_question_mark,
                       Where where = Where::current());
// The same on a given console and key source.
ByteString input_field(Console& console, KeySource& keys, const ByteString& prompt,
                       bool show_question_mark, Where where = Where::current());

}  // namespace morvanel
