// Destination texts as the operator types them ("IP:PORT", or a host name), read by the TARVO 2, OSC,
// OpenTrackIO and FreeD rules.
//
// Checks beyond "does not crash": a destination that is taken has a host without ":" and, for
// OpenTrackIO, a port from 1 to 65535 and a host without blanks at either end; FreeD takes what OSC
// takes, less an empty host or port 0; the leading integer
// agrees with a plain saturating reading.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_check.h"
#include "net/freed_sender.h"
#include "net/output_destination.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::int64_t referenceLeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > std::int64_t{1} << 40) value = std::int64_t{1} << 40;
  }
  value = negative ? -value : value;
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(tarvo::leadingInteger(text) == referenceLeadingInteger(text));

  if (auto tarvo2 = tarvo::parseTarvo2Destination(text)) {
    FUZZ_CHECK(tarvo2->host.find(':') == std::string::npos);
  }
  if (auto osc = tarvo::parseOscDestination(text)) {
    FUZZ_CHECK(osc->host.find(':') == std::string::npos);
  }
  const auto freed = tarvo::parseFreeDDestination(text);
  if (freed) {
    const auto osc = tarvo::parseOscDestination(text);
    FUZZ_CHECK(osc && *osc == *freed);
    FUZZ_CHECK(!freed->host.empty() && freed->port != 0);
  }
  if (auto otio = tarvo::parseOpenTrackIODestination(text)) {
    FUZZ_CHECK(otio->port >= 1);
    FUZZ_CHECK(!otio->host.empty());
    FUZZ_CHECK(otio->host.find(':') == std::string::npos);
    FUZZ_CHECK(!isBlank(otio->host.front()) && !isBlank(otio->host.back()));
  }
  return 0;
}
