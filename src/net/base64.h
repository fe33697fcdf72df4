// Standard base64 (alphabet A-Z a-z 0-9 + /, "=" as fill) for the TARVO 2 device protocol, and the
// leading decimal integer of a text, as devices report encoder counts.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo {

std::string base64Encode(std::string_view bytes);
// Text whose length is not a multiple of 4 is first filled with "=" to the next multiple. Decoding
// stops at the first character outside the alphabet (the fill included); the bytes whole by then are
// kept. The result is never longer than three quarters of the text.
std::string base64Decode(std::string_view text);

// Leading white space skipped, an optional sign, then decimal digits up to the first other character;
// 0 when there are none. Values beyond the 32-bit range are held at its ends.
std::int32_t leadingDecimalInteger(std::string_view text);

}  // namespace tarvo
