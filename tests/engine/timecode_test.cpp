/*
 * Checks free-run timecode text, frame rate and drop-frame state against a table of fixed times,
 * then checks the rate names and the shape of text made from the running clock. Each table row
 * becomes one parameterized test, which builds a time in 100-ns units from kMidnight and passes it
 * through the conversion with the UTC clock function. The rows share no state, so their order
 * matters only for the test names.
 */
#include "engine/timecode.h"

#include <gtest/gtest.h>

#include <regex>

namespace tarvo {
namespace {

// A midnight UTC (2024-03-05); the UTC conversion keeps the cases independent of the machine's zone.
constexpr std::uint64_t kMidnight = 19787ull * 86400ull;

struct TimecodeCase {
  const char* what;
  // Index into the eight rates, 0 to 7; the rows with -3 and 9 expect the nearest end of that
  // range.
  std::int32_t rateValue;
  bool dropFrame;
  int hour, minute, second;
  std::uint64_t fraction100ns;  // within the second
  const char* text;
  std::int32_t numerator, denominator;
  bool dropInEffect;
};

// Frames are cut down, not rounded: half a second at 23.976 is 11.988 frames, so the text ends in
// 11. For 59.94 drop-frame, 0.04 s is 2.397 frames, so frame 2, which minute 7 relabels as 4.
const TimecodeCase kCases[] = {
    {"25 fps half a second", 2, false, 14, 5, 7, 5'000'000, "14:05:07:12", 25, 1, false},
    {"29.97 DF minute 1 raises frame 0 to 2", 3, true, 10, 1, 0, 100'000, "10:01:00;02", 30000, 1001, true},
    {"29.97 DF tenth minute keeps frame 0", 3, true, 10, 10, 0, 100'000, "10:10:00;00", 30000, 1001, true},
    {"29.97 DF past second 0 is not relabelled", 3, true, 10, 1, 1, 100'000, "10:01:01;00", 30000, 1001, true},
    {"59.94 DF raises frame 2 to 4", 6, true, 9, 7, 0, 400'000, "09:07:00;04", 60000, 1001, true},
    {"30 with drop asked stays non-drop", 4, true, 10, 1, 0, 100'000, "10:01:00:00", 30, 1, false},
    {"23.976 with drop asked stays non-drop", 0, true, 10, 1, 0, 100'000, "10:01:00:00", 24000, 1001, false},
    {"23.976 at 0.9995 s", 0, false, 23, 59, 59, 9'995'000, "23:59:59:23", 24000, 1001, false},
    {"index 9 uses the 60 row", 9, false, 0, 0, 0, 5'000'000, "00:00:00:30", 60, 1, false},
    {"index -3 uses the 23.976 row", -3, false, 0, 0, 0, 5'000'000, "00:00:00:11", 24000, 1001, false},
};

class TimecodeTable : public ::testing::TestWithParam<TimecodeCase> {};

TEST_P(TimecodeTable, TextRateAndDropFrame) {
  const TimecodeCase& c = GetParam();
  std::uint64_t seconds = kMidnight + static_cast<std::uint64_t>(c.hour * 3600 + c.minute * 60 + c.second);
  std::uint64_t t100ns = seconds * 10'000'000ull + c.fraction100ns;
  EXPECT_EQ(freeRunTimecode(c.rateValue, c.dropFrame, t100ns, &utcClockTime), c.text);
  EXPECT_EQ(frameRateFor(c.rateValue).numerator, c.numerator);
  EXPECT_EQ(frameRateFor(c.rateValue).denominator, c.denominator);
  EXPECT_EQ(dropFrameInEffect(c.rateValue, c.dropFrame), c.dropInEffect);
}

// Named by index because gtest names can't hold the spaces and dots in the descriptions.
INSTANTIATE_TEST_SUITE_P(Cases, TimecodeTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Timecode, NamesAndSystemClock) {
  // ASSERT, so that a short list ends the test before element 6 is read.
  ASSERT_EQ(frameRateNames().size(), 8u);
  EXPECT_EQ(frameRateNames().front(), "23.976");
  EXPECT_EQ(frameRateNames()[6], "59.94");
  // The time is now, so only the pattern can be checked, with ; before the frames for drop-frame.
  EXPECT_TRUE(std::regex_match(freeRunTimecode(3, true), std::regex(R"(\d\d:\d\d:\d\d;\d\d)")));
  EXPECT_TRUE(std::regex_match(freeRunTimecode(2, false), std::regex(R"(\d\d:\d\d:\d\d:\d\d)")));
}

}  // namespace
}  // namespace tarvo
