// Standard base64 (alphabet A-Z a-z 0-9 + /, "=" as fill) for the TARVO 2 device protocol. Devices
// report an encoder count as base64 of decimal text, read with leadingInteger (number_text.h).
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/number_text.h"

namespace tarvo {

std::string base64Encode(std::string_view bytes);
// Text whose length is not a multiple of 4 is first filled with "=" to the next multiple. Decoding
// stops at the first character outside the alphabet (the fill included); the bytes whole by then are
// kept. The result is never longer than three quarters of the text.
std::string base64Decode(std::string_view text);

}  // namespace tarvo
