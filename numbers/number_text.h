// The display text of a number: the only way numbers reach the screen.
#pragma once

#include <string>

namespace morvanel {

// The text of a finite single: a blank or "-" in the sign position, then the exact decimal value
// of the magnitude rounded to 7 significant digits (an exact half away from zero), without
// trailing zeros and without a zero before the point, in fixed form when it needs at most 7
// digits after the point and at most 7 before it, and in exponent form ("1E+07",
// "5.078125E-02") otherwise. Zero of either sign gives " 0". The text has 2 to 13 characters.
std::string number_to_text(float value);

}  // namespace morvanel
