// The direct JSON writers against the DOM writer they replace (tests/common/dom_messages.h): the same
// keys, order, escapes and number layout; numbers may differ only where the DOM writer's digits are
// not the shortest (or not the nearest of two equally short) that read back as the same double.
#include "net/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/dom_messages.h"
#include "common/samples.h"
#include "net/json_text.h"
#include "net/opentrackio_message.h"
#include "net/tarvo2_sender.h"

namespace tarvo {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

std::string written(double value) {
  std::string out;
  appendJsonNumber(out, value);
  return out;
}

bool startsNumber(char c) { return c == '-' || (c >= '0' && c <= '9'); }
bool inNumber(char c) { return startsNumber(c) || c == '.' || c == 'e' || c == 'E' || c == '+'; }

// Empty when `ours` is `reference` but for numbers that read back as the same double and are no
// longer; otherwise what differs. Numbers are only looked for outside strings.
std::string differenceBesidesShorterNumbers(const std::string& ours, const std::string& reference) {
  std::size_t i = 0, j = 0;
  bool inString = false;
  while (i < ours.size() && j < reference.size()) {
    if (!inString && startsNumber(ours[i]) && startsNumber(reference[j])) {
      std::size_t a = i, b = j;
      while (a < ours.size() && inNumber(ours[a])) ++a;
      while (b < reference.size() && inNumber(reference[b])) ++b;
      const std::string x = ours.substr(i, a - i), y = reference.substr(j, b - j);
      if (x != y && (std::strtod(x.c_str(), nullptr) != std::strtod(y.c_str(), nullptr) || x.size() > y.size()))
        return "number " + x + " against " + y;
      i = a, j = b;
      continue;
    }
    if (ours[i] != reference[j]) return "byte " + std::to_string(i) + ": " + ours.substr(i, 20) + " against " + reference.substr(j, 20);
    if (ours[i] == '\\' && inString) {  // an escape: the next byte too
      ++i, ++j;
      if (i < ours.size() && j < reference.size() && ours[i] != reference[j]) return "escape at " + std::to_string(i);
    } else if (ours[i] == '"') {
      inString = !inString;
    }
    ++i, ++j;
  }
  if (i != ours.size() || j != reference.size()) return "length " + std::to_string(ours.size()) + " against " + std::to_string(reference.size());
  return "";
}

TEST(JsonNumbers, ShortestRoundTripInTheFixedLayout) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {35.0, "35.0"},
      {2.8f, "2.799999952316284"},
      {1.5, "1.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-1.0, "-1.0"},
      {381.0f, "381.0"},
      {0.00001f, "9.999999747378752e-06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456789012345.0, "123456789012345.0"},
      {1e15, "1e+15"},
      {1e16, "1e+16"},
      {3.4028234663852886e38, "3.4028234663852886e+38"},
      {1.401298464324817e-45, "1.401298464324817e-45"},
      {1e100, "1e+100"},
      {1e-100, "1e-100"},
      {2147483647.0, "2147483647.0"},
      {16777216.0f, "16777216.0"},
      {0.1f, "0.10000000149011612"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(written(c.value), c.text) << c.text;
}

TEST(JsonNumbers, EveryKindOfFloatReadsBackAndMatchesTheDomLayout) {
  // Pseudo-random single-precision values of every exponent, widened as the mapped values are.
  std::mt19937 random(14);
  int shorterOrNearer = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t bits = random();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const double value = f;
    const std::string ours = written(value);
    const std::string dom = compactJson(nlohmann::json(value));
    if (!std::isfinite(value)) {
      EXPECT_EQ(ours, "null");
      continue;
    }
    EXPECT_EQ(std::strtod(ours.c_str(), nullptr), value) << ours;
    ASSERT_EQ(differenceBesidesShorterNumbers(ours, dom), "") << ours << " " << dom;
    // Same layout: exponent form exactly when the DOM writer uses it.
    EXPECT_EQ(ours.find('e') != std::string::npos, dom.find('e') != std::string::npos) << ours << " " << dom;
    if (ours != dom) ++shorterOrNearer;
  }
  EXPECT_LT(shorterOrNearer, 200000 / 50);  // now and then, not often
}

// The JSON library's own writer, with its own reading of UTF-8 (compactJson repairs texts first, with
// the same validator as the direct writer, so it would not be a second opinion).
std::string libraryJson(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(JsonStrings, EscapesAndInvalidUtf8AsTheDomWriter) {
  const std::string cases[] = {
      "Camera 1",
      "",
      "quote \" backslash \\ slash /",
      std::string("controls \b\f\n\r\t \x01\x1f\x7f end"),
      std::string("nul \0 inside", 12),
      "Kamera Süd – 東京 🎥",
      "\xC3",                  // cut short
      "\xE2\x82",              // cut short
      "\xE2\x28\xA1",          // broken at the second byte
      "\xF0\x28\x8C\x28",      // broken, then ASCII and a stray continuation
      "\x80\xBF\xC0\xC1\xF5\xFF",  // bytes that start nothing
      "\xED\xA0\x80",          // a surrogate
      "\xF4\x90\x80\x80",      // past U+10FFFF
      "\xE0\x80\xAF",          // overlong
      "ok\xF0\x9F\x8E",        // an emoji cut short at the end
  };
  for (const std::string& text : cases) {
    std::string ours;
    appendJsonString(ours, text);
    EXPECT_EQ(ours, libraryJson(text)) << text;
    EXPECT_EQ(compactJson(nlohmann::json(text)), libraryJson(text)) << text;
  }
  // Random bytes, heavy on lead and continuation bytes.
  std::mt19937 random(41);
  for (int i = 0; i < 100000; ++i) {
    std::string text;
    for (std::size_t n = random() % 10; n > 0; --n) {
      const std::uint32_t r = random();
      text.push_back(static_cast<char>((r & 0x300) != 0 ? 0x80 + (r & 0x7F) : r & 0xFF));
    }
    std::string ours;
    appendJsonString(ours, text);
    ASSERT_EQ(ours, libraryJson(text));
  }
}

// Samples that exercise every member: names, numbers of every kind, lens maps and timecodes.
std::vector<CameraSample> tableOfSamples() {
  std::vector<CameraSample> samples;
  auto add = [&](const std::string& name, test::RawCounts raw, test::LensValues mapped, test::MappedChannels maps,
                 const std::string& timecode) { samples.push_back(test::makeSample(name, raw, mapped, maps, timecode)); };
  add("A", {100, 200, 300}, {1.5f, 2.8f, 35.0f}, test::kAllLensMaps, "10:00:07:12");
  add("Camera 1", {5120, 1000, 300}, {381.0f, 2.8f, 35.0f}, test::kAllLensMaps, "10:00:07;12");
  add("Kamera Süd – 東京 🎥", {0, 0, 0}, {0.0f, 0.0f, 0.0f}, test::kNoLensMaps, "");
  add("bad \xC3\x28 utf-8 \xFF", {-1, -2147483647 - 1, 2147483647}, {-0.0f, -1.25f, 1e-7f}, test::kAllLensMaps,
      "23:59:59:29");
  add("quote\"back\\slash\ttab\x01", {1, 2, 3}, {kNaN, kInf, -kInf}, test::kAllLensMaps, "1:2:3");
  add("big", {65535, 1 << 20, 7}, {3.4028235e38f, 1e15f, 123456789.0f}, test::kAllLensMaps, " 01 : 02 :: 03 ; 04x");
  add("tiny", {3, 2, 1}, {1.17549435e-38f, 1.4e-45f, 0.00001f}, test::kAllLensMaps, "00:60:00:00");
  add("fractions", {42, 43, 44}, {0.53f, 1234.5677f, 0.1f}, test::kFocusMapOnly, "10:00:07:12:99");
  add("integral", {10, 20, 30}, {100.0f, 16777216.0f, 2.0f}, test::kAllLensMaps, "00:00:00:00");
  add(std::string(1100, 'n') + "\xE2\x82", {1, 1, 1}, {1.0f, 1.0f, 1.0f}, test::kAllLensMaps, "10:00:07:12");
  return samples;
}

TEST(EncoderDataWriter, SameTextAsTheDomForATableOfSamples) {
  const auto sendTime = WallClock::time_point(std::chrono::seconds(1714564807));
  for (const CameraSample& sample : tableOfSamples()) {
    const std::string ours = encoderDataText(sample, sendTime);
    const std::string dom = test::domEncoderDataText(sample, sendTime);
    EXPECT_EQ(differenceBesidesShorterNumbers(ours, dom), "") << ours << "\n" << dom;
    EXPECT_EQ(nlohmann::json::parse(ours), nlohmann::json::parse(dom)) << ours;
  }
}

TEST(OpenTrackIOWriter, SameTextAsTheDomForATableOfSamples) {
  TickTiming timings[3];
  timings[1].externalTiming = true;
  timings[1].dropFrame = true;
  timings[1].frameRateNumerator = 30000;
  timings[1].frameRateDenominator = 1001;
  timings[1].sampleRateNumerator = 30000;
  timings[1].sampleRateDenominator = 1001;
  timings[2].frameRateNumerator = 0;  // no rate the protocol carries: no timecode
  timings[2].sampleRateNumerator = 1000;
  const OpenTrackIOTime times[] = {{1714564807, 123456789}, {0, 0}, {std::uint64_t{1} << 50, 2000000000u}};
  const OpenTrackIOSampleCount counts[] = {{0, false, 0}, {4294967295u, true, 19}};
  for (const CameraSample& sample : tableOfSamples()) {
    for (int t = 0; t < 3; ++t) {
      for (std::int32_t source : {1, 200, 0, 999}) {
        const OpenTrackIOSampleCount* count = source == 200 ? &counts[t % 2] : nullptr;
        const std::string ours = openTrackIOMessage(sample, source, timings[t], times[t], count);
        const std::string dom = test::domOpenTrackIOMessage(sample, source, timings[t], times[t], count);
        EXPECT_EQ(differenceBesidesShorterNumbers(ours, dom), "") << ours << "\n" << dom;
        EXPECT_EQ(nlohmann::json::parse(ours), nlohmann::json::parse(dom)) << ours;
      }
    }
  }
}

TEST(OpenTrackIOWriter, WriterReusedAcrossMessagesWritesEachAfresh) {
  JsonWriter writer;
  const auto samples = tableOfSamples();
  for (const CameraSample& sample : samples) {
    writeOpenTrackIOMessage(writer, sample, 3, TickTiming{}, {5, 6});
    EXPECT_EQ(writer.text(), openTrackIOMessage(sample, 3, TickTiming{}, {5, 6}));
  }
}

}  // namespace
}  // namespace tarvo
