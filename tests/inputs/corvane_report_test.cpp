/*
 * Checks the pure conversions behind the Corvane link, with no device or thread involved. Input
 * bytes become a value and two state flags, those flags select the bits of the next command, and a
 * serial number becomes a name made unique among those taken. Each test is a table of inputs and
 * expected results, so a new case is a new row.
 */
#include "inputs/corvane_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

struct ReportCase {
  std::vector<std::uint8_t> bytes;
  // Bytes 2 and 3, high byte first and unsigned: 0x12, 0x34 gives 0x12 * 256 + 0x34 = 4660, and
  // 0xFF, 0xFF gives 65535, not -1.
  std::int32_t raw;
  // Bit 7 (0x80) of byte 1; blackout is bit 5 (0x20), so 0xA0 sets both.
  bool blink;
  bool blackout;
};

TEST(CorvaneReport, InputReportsGiveValueAndStateBits) {
  const ReportCase cases[] = {
      {{0x00, 0xA0, 0x12, 0x34}, 4660, true, true},
      {{0x00, 0x80, 0xFF, 0xFF}, 65535, true, false},
      {{0x00, 0x20, 0x00, 0x01}, 1, false, true},
      {{0x00, 0x5F, 0x01, 0x00}, 256, false, false},   // bits 0-4 and 6 mean nothing
      {{0xFF, 0x00, 0x00, 0x00, 0x99}, 0, false, false},  // byte 0 and anything past byte 3 ignored
      {{0x00, 0xA0, 0x12}, 4608, true, true},          // a short report: missing bytes count as 0
      {{}, 0, false, false},
  };
  for (const ReportCase& c : cases) {
    // For the empty row data() may be null, so the parser must check the size before it reads.
    CorvaneReading r = parseCorvaneReport(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(r.rawValue, c.raw) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.blinkState, c.blink) << testing::PrintToString(c.bytes);
    EXPECT_EQ(r.blackoutState, c.blackout) << testing::PrintToString(c.bytes);
  }
}

TEST(CorvaneReport, CommandsInvertTheReportedState) {
  struct Case {
    bool blink, blackout;
    std::uint8_t blinkBits, blackoutBits;
  };
  // A blink command flips bit 7 and carries the current blackout bit along: blink off with
  // blackout on gives 0x80 | 0x20 = 0xA0. A blackout command depends on the blackout state alone
  // and leaves bit 7 clear, even while blink is on.
  const Case cases[] = {
      {false, false, 0x80, 0x20},
      {true, false, 0x00, 0x20},
      {false, true, 0xA0, 0x00},
      {true, true, 0x20, 0x00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(blinkCommandBits(c.blink, c.blackout), c.blinkBits) << c.blink << c.blackout;
    EXPECT_EQ(blackoutCommandBits(c.blackout), c.blackoutBits) << c.blink << c.blackout;
  }
  // The command bits go in byte 2 of five.
  const auto report = corvaneOutputReport(0xA0);
  EXPECT_EQ(std::vector<std::uint8_t>(report.begin(), report.end()), (std::vector<std::uint8_t>{0x00, 0xFF, 0xA0, 0xFF, 0xFF}));
}

TEST(CorvaneReport, NamesFromSerialNumbers) {
  EXPECT_EQ(corvaneNameFromSerial(L""), "Corvane");
  EXPECT_EQ(corvaneNameFromSerial(L"123"), "123");
  // Only the low byte of a wide character survives: 0x141 becomes 0x41, "A".
  EXPECT_EQ(corvaneNameFromSerial(std::wstring(1, static_cast<wchar_t>(0x141)) + L"X"), std::string("\x41X"));

  struct Case {
    std::string base;
    std::vector<std::string> taken;
    std::string expected;
  };
  // The base name wins if free; otherwise the lowest free number from 2 is used, filling gaps.
  // Whole names are compared, so "1234" does not block "123".
  const Case cases[] = {
      {"Corvane", {}, "Corvane"},
      {"Corvane", {"Corvane"}, "Corvane (2)"},
      {"123", {"123"}, "123 (2)"},
      {"123", {"123", "123 (2)"}, "123 (3)"},
      {"123", {"123 (2)"}, "123"},
      {"123", {"123", "123 (3)"}, "123 (2)"},
      {"123", {"1234"}, "123"},
  };
  for (const Case& c : cases) EXPECT_EQ(uniqueCorvaneName(c.base, c.taken), c.expected) << c.base;
}

}  // namespace
}  // namespace tarvo
