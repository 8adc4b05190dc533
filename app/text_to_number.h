// text_to_number: the numeric value of a typed text, as the selection prompt reads it.
//
// Leading blanks, tabs and line feeds are skipped; at most 255 characters after them take part.
//
// Decimal form: blanks, tabs, line feeds and carriage returns are skipped anywhere inside the
// number. An optional sign, digits with at most one point, then an optional exponent ("E" or "D",
// either case, an optional sign and digits; no digits means exponent 0). Any other character ends
// the number. At most 19 significant digits take part (leading zeros do not count; later digits
// only set the magnitude), and the result is the double nearest to that decimal number. A number
// without any mantissa digit is +0. A magnitude of 2^1024 - 2^970 or more raises error 6; a number
// too small for a double becomes a subnormal or 0 without error.
//
// Radix form, after a leading "&": "H" for base 16, "O" for base 8, otherwise base-8 digits at
// once; an optional sign and digits, nothing skipped. The result is a 32-bit signed integer, read
// as 16-bit signed when it lies in 0..65535 and no "&" follows.
//
// Type mark, the character after the number once blanks are passed: "!" and "#" are ignored; "%"
// wants an integer in -32768..32767 (-32768..65535 in the radix form); "&" an integer in
// -2^31..2^31-1; the at sign no exponent, at most four decimals and ten thousand times the value
// in -2^63..2^63-1. A number that breaks its mark raises error 13.
#pragma once

#include "failures/byte_string.h"
#include "failures/failures.h"

namespace morvanel {

double text_to_number(const ByteString& text, Where where = Where::current());

}  // namespace morvanel
