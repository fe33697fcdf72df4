// Numbers read from the start of a text, as typed by operators and sent by devices: settings values,
// destination ports, encoder counts, lens-map cells. Whatever follows the number is ignored, and a
// text without one reads as 0; nothing here fails. Always the '.' decimal point, whatever the locale.
//
// Leading blanks are those of the C locale's isspace (space, \t, \n, \v, \f, \r).
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace tarvo {

// Blanks, an optional sign, then decimal digits up to the first other character ("0x10" is 0, "12ft"
// is 12); 0 without digits. Beyond the type's range the value is held at the nearest end, as a 32-bit
// atoi does.
std::int32_t leadingInteger(std::string_view text);
std::int64_t leadingInteger64(std::string_view text);

// Whether "inf", "infinity" and "nan" (any case, after blanks and sign) are read as such or as no
// number at all.
enum class NonFiniteText { Zero, Read };

// As strtod reads a decimal number: blanks, sign, digits, point, fraction, exponent, stopping at the
// first character that cannot continue the number ("5e" is 5, ".5" is 0.5, "-" is 0, "0x10" is 0).
// Too large for a double: infinity with its sign; too small: 0 with its sign.
double leadingReal(std::string_view text, NonFiniteText nonFinite = NonFiniteText::Zero);

}  // namespace tarvo
