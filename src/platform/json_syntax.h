// A quick check that a text could be one JSON value (RFC 8259), without building anything.
//
// Reading a malformed text with the JSON library costs several microseconds, most of it spent
// composing an error message nobody reads; a flood of malformed datagrams would spend that on every
// one. The check runs first and turns most malformed texts away in a fraction of that. It accepts
// every text the library accepts (white space around one value; strings of well-formed UTF-8 without
// control characters; a leading UTF-8 byte-order mark); the few it passes that the library refuses (an
// unpaired \u surrogate escape) are refused by the library afterwards.
//
// Threads: a pure function, any thread. Allocates only to follow nested containers.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvo {

bool maybeJsonValue(std::string_view text);

}  // namespace tarvo
