// Unicast output targets. An OutputDestination is the text the operator typed ("IP:PORT", or a host
// name in place of the address); it is stored and persisted as typed, and each output takes host and
// port from it by its own rule every time it uses it:
//
//   TARVO 2 unicast and OSC: every ":" splits, empty fields are kept, nothing is trimmed; exactly two
//   fields; the port is the leading decimal integer of the second field (leading blanks skipped,
//   optional sign, 0 without digits), of which the low 16 bits are used (70000 -> 4464).
//   OpenTrackIO: every ":" splits, empty fields are dropped, blanks trimmed from both ends of each
//   field; exactly two fields; the same leading integer, and the entry is skipped unless 1..65535.
//
// A text that does not fit its rule is skipped without any message. There is no default port.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/number_text.h"  // leadingInteger, the ports' reader

namespace tarvo {

using OutputDestination = std::string;

struct DestinationAddress {
  std::string host;  // dotted IPv4 text or a host name, resolved by the caller
  std::uint16_t port = 0;
  bool operator==(const DestinationAddress&) const = default;
};

std::optional<DestinationAddress> parseTarvo2Destination(std::string_view text);
std::optional<DestinationAddress> parseOscDestination(std::string_view text);
std::optional<DestinationAddress> parseOpenTrackIODestination(std::string_view text);

}  // namespace tarvo
