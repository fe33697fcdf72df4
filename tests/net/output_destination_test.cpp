/*
 * Runs each destination text through the three parsers and compares host and port, or the refusal,
 * with a table. TARVO 2 and OSC are held to the same expected column, so a change to one of them
 * alone fails here. The last test covers leadingInteger() by itself, with the sign, blank and
 * overflow cases that also appear as ports in the table.
 */
#include "net/output_destination.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace tarvo {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands in tarvo and not in the
// unnamed namespace below.
void PrintTo(const DestinationAddress& a, std::ostream* os) { *os << "{\"" << a.host << "\", " << a.port << "}"; }

namespace {

using Expect = std::optional<DestinationAddress>;
const Expect kSkipped = std::nullopt;

Expect at(const char* host, std::uint16_t port) { return DestinationAddress{host, port}; }

struct DestinationCase {
  const char* text;
  Expect tarvo2;  // TARVO 2 unicast and OSC share one rule
  Expect openTrackIO;
};

class DestinationParsing : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(DestinationParsing, EachOutputByItsRule) {
  const DestinationCase& c = GetParam();
  EXPECT_EQ(parseTarvo2Destination(c.text), c.tarvo2) << "TARVO 2: '" << c.text << "'";
  EXPECT_EQ(parseOscDestination(c.text), c.tarvo2) << "OSC: '" << c.text << "'";
  EXPECT_EQ(parseOpenTrackIODestination(c.text), c.openTrackIO) << "OpenTrackIO: '" << c.text << "'";
}

// The first rule keeps the low 16 bits of the port: 70000 - 65536 = 4464, and -1 becomes 65535.
// 99999999999 first saturates to 2147483647, whose low 16 bits are again 65535. OpenTrackIO skips
// ports outside 1 to 65535 instead, trims blanks around the host and accepts a doubled colon.
INSTANTIATE_TEST_SUITE_P(
    Texts, DestinationParsing,
    ::testing::Values(
        DestinationCase{"10.0.0.9:8000", at("10.0.0.9", 8000), at("10.0.0.9", 8000)},
        DestinationCase{"10.0.0.9:", at("10.0.0.9", 0), kSkipped},
        DestinationCase{"10.0.0.9: 8000", at("10.0.0.9", 8000), at("10.0.0.9", 8000)},
        DestinationCase{"10.0.0.9", kSkipped, kSkipped},
        DestinationCase{"a:b:c", kSkipped, kSkipped},
        DestinationCase{"10.0.0.9:70000", at("10.0.0.9", 4464), kSkipped},
        DestinationCase{":0", at("", 0), kSkipped},
        DestinationCase{"10.0.0.9:0", at("10.0.0.9", 0), kSkipped},
        DestinationCase{"10.0.0.9:65535", at("10.0.0.9", 65535), at("10.0.0.9", 65535)},
        DestinationCase{"10.0.0.9:65536", at("10.0.0.9", 0), kSkipped},
        DestinationCase{"10.0.0.9:-1", at("10.0.0.9", 65535), kSkipped},
        DestinationCase{"10.0.0.9:+8000", at("10.0.0.9", 8000), at("10.0.0.9", 8000)},
        DestinationCase{"10.0.0.9:8000abc", at("10.0.0.9", 8000), at("10.0.0.9", 8000)},
        DestinationCase{"10.0.0.9:abc", at("10.0.0.9", 0), kSkipped},
        DestinationCase{"10.0.0.9:99999999999", at("10.0.0.9", 65535), kSkipped},
        DestinationCase{" 10.0.0.9 : 8000 ", at(" 10.0.0.9 ", 8000), at("10.0.0.9", 8000)},
        DestinationCase{"10.0.0.9::8000", kSkipped, at("10.0.0.9", 8000)},
        DestinationCase{"", kSkipped, kSkipped},
        DestinationCase{"localhost:9000", at("localhost", 9000), at("localhost", 9000)}));

// Unlike atoi, whose overflow is undefined, values past the int32 range stop at its limits. A
// digit must follow the sign directly, so "- 1" gives 0. The minimum is written as -2147483647 - 1
// because 2147483648 does not fit an int.
TEST(LeadingInteger, ReadsLikeAtoi) {
  struct Case {
    const char* text;
    std::int32_t value;
  } cases[] = {{"42", 42},        {"  \t42x", 42},         {"-7", -7},           {"+", 0},
               {"", 0},           {"x1", 0},               {"- 1", 0},           {"2147483647", 2147483647},
               {"2147483648", 2147483647}, {"-2147483648", -2147483647 - 1}, {"-99999999999", -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(leadingInteger(c.text), c.value) << "'" << c.text << "'";
}

}  // namespace
}  // namespace tarvo
