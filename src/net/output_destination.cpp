/*
 * Turns destination text into host and port by two rules that share splitAtColons() and
 * leadingInteger() but differ in cleaning the fields before they are counted and in treating a
 * port out of range.
 */
#include "net/output_destination.h"

namespace tarvo {
namespace {

// The blanks of the C locale's isspace.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// N colons give N + 1 fields: an empty text gives one empty field, and "a::1" gives "a", "" and
// "1". The views point into the caller's text.
std::vector<std::string_view> splitAtColons(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    std::size_t colon = text.find(':', start);
    if (colon == std::string_view::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, colon - start));
    start = colon + 1;
  }
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<DestinationAddress> parseTarvo2Destination(std::string_view text) {
  std::vector<std::string_view> fields = splitAtColons(text);
  if (fields.size() != 2) return std::nullopt;
  // The low 16 bits of the number: 70000 -> 4464, -1 -> 65535.
  auto port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(leadingInteger(fields[1])));
  return DestinationAddress{std::string(fields[0]), port};
}

std::optional<DestinationAddress> parseOscDestination(std::string_view text) {
  return parseTarvo2Destination(text);
}

std::optional<DestinationAddress> parseOpenTrackIODestination(std::string_view text) {
  std::vector<std::string_view> fields;
  for (std::string_view field : splitAtColons(text)) {
    field = trimmed(field);
    // Dropped before the count, so ":studio: 6301" has two fields here but three for
    // parseTarvo2Destination().
    if (!field.empty()) fields.push_back(field);
  }
  if (fields.size() != 2) return std::nullopt;
  std::int32_t port = leadingInteger(fields[1]);
  // Tested at full width, because after the cast 70000 would pass as 4464.
  if (port < 1 || port > 65535) return std::nullopt;
  return DestinationAddress{std::string(fields[0]), static_cast<std::uint16_t>(port)};
}

}  // namespace tarvo
