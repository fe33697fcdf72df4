// The capture's sample handling: each format a sound system delivers, converted to the reader's 16-bit
// samples of one channel; and the shape of the system's device list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/audio_samples.h"
#include "platform/utf8.h"

namespace tarvo {
namespace {

// Packs the values end to end as raw bytes in the machine's own order, four per value. memcpy
// keeps the bit pattern, so a NaN reaches the converter as a NaN.
std::vector<std::uint8_t> floats(std::initializer_list<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * 4);
  std::size_t at = 0;
  for (float v : values) {
    std::memcpy(bytes.data() + at, &v, 4);
    at += 4;
  }
  return bytes;
}

// bytes holds interleaved frames, and channel counts from 0. An empty expected means that nothing
// is converted, as for a channel the layout lacks.
struct ConversionCase {
  const char* name;
  SampleLayout layout;
  unsigned channel;
  std::vector<std::uint8_t> bytes;
  std::vector<std::int16_t> expected;
};

class ChannelToInt16Test : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ChannelToInt16Test, ConvertsTheChosenChannelOfWholeFrames) {
  const ConversionCase& c = GetParam();
  // The fill value shows a wrong count: after the resize to got, a count that is too high leaves
  // 0x5555 in the comparison, and one that is too low shortens it.
  std::vector<std::int16_t> out(16, 0x5555);
  const std::size_t got = channelToInt16(c.bytes.data(), c.bytes.size(), c.layout, c.channel, out.data(), out.size());
  out.resize(got);
  EXPECT_EQ(out, c.expected);
}

// Samples are little-endian. In Int24Stereo a frame is 6 bytes and channel 0 starts with AA 34 12,
// which is 0x1234AA and gives 0x1234. In Int32ThirdOfThree channel 2 starts at byte 8 of a 12-byte
// frame. Floats end at 32767 and -32767, so -1.0 does not give -32768. In
// OddSizeKeepsWholeFramesOnly the 6 bytes hold one 4-byte frame and a half: the 9 is a complete
// sample of channel 0, but its frame is not complete, so only the 7 comes out.
INSTANTIATE_TEST_SUITE_P(
    Formats, ChannelToInt16Test,
    ::testing::Values(
        ConversionCase{"Int16Mono", {SampleEncoding::Int16, 1}, 0, {0x01, 0x00, 0xFF, 0x7F, 0x00, 0x80, 0xFF, 0xFF},
                       {1, 32767, -32768, -1}},
        ConversionCase{"Int16StereoSecond", {SampleEncoding::Int16, 2}, 1, {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0xFE, 0xFF},
                       {2, -2}},
        // Packed 24-bit: the high 16 bits.
        ConversionCase{"Int24Stereo", {SampleEncoding::Int24, 2}, 0,
                       {0xAA, 0x34, 0x12, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x00, 0x00, 0x80, 0, 0, 0},
                       {0x1234, -1, -32768}},
        // 32-bit containers (also 24 valid bits, left-justified): the high 16 bits.
        ConversionCase{"Int32ThirdOfThree", {SampleEncoding::Int32, 3}, 2,
                       {0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0xCD, 0x78, 0x56,
                        0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x00, 0x00, 0x80},
                       {0x5678, -32768}},
        ConversionCase{"Float32ClippedAndRounded", {SampleEncoding::Float32, 1}, 0,
                       floats({0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -3.0f, 1e-6f}),
                       {0, 16384, -16384, 32767, -32767, 32767, -32767, 0}},
        ConversionCase{"Float32NaNIsSilence", {SampleEncoding::Float32, 2}, 1,
                       floats({0.25f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.25f}), {0, 8192}},
        // A trailing part of a frame (a short packet) is left alone.
        ConversionCase{"OddSizeKeepsWholeFramesOnly", {SampleEncoding::Int16, 2}, 0, {0x07, 0x00, 0x08, 0x00, 0x09, 0x00},
                       {7}},
        ConversionCase{"ChannelBeyondTheLayout", {SampleEncoding::Int16, 2}, 2, {1, 0, 2, 0}, {}},
        ConversionCase{"NoBytes", {SampleEncoding::Float32, 2}, 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The result counts the samples written, not those available: four mono frames go in, but out has
// room for two, so 3 and 4 are left out.
TEST(ChannelToInt16, StopsAtTheRoomGiven) {
  const std::vector<std::uint8_t> bytes{1, 0, 2, 0, 3, 0, 4, 0};
  std::vector<std::int16_t> out(2);
  EXPECT_EQ(channelToInt16(bytes.data(), bytes.size(), {SampleEncoding::Int16, 1}, 0, out.data(), 2), 2u);
  EXPECT_EQ(out, (std::vector<std::int16_t>{1, 2}));
}

// encoding and frameBytes are compared only when usable is true; the refused formats carry fillers
// there.
struct LayoutCase {
  bool isFloat;
  unsigned bits, channels;
  bool usable;
  SampleEncoding encoding;
  unsigned frameBytes;
};

TEST(SampleLayout, TheFormatsASoundSystemDescribes) {
  // A frame is the channel count times the bytes of a sample, so 24-bit stereo takes 6 and eight
  // 32-bit channels take 32. Zero channels are refused even at a width that is otherwise usable.
  const LayoutCase cases[] = {
      {true, 32, 2, true, SampleEncoding::Float32, 8},  {false, 16, 1, true, SampleEncoding::Int16, 2},
      {false, 24, 2, true, SampleEncoding::Int24, 6},   {false, 32, 8, true, SampleEncoding::Int32, 32},
      {true, 64, 2, false, {}, 0},                      {false, 8, 2, false, {}, 0},
      {false, 16, 0, false, {}, 0},                     {true, 16, 2, false, {}, 0},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.isFloat ? " float x " : " int x ") + std::to_string(c.channels));
    const auto layout = sampleLayoutOf(c.isFloat, c.bits, c.channels);
    // A mismatch ends the test here, so the checks below read only a layout that exists.
    ASSERT_EQ(layout.has_value(), c.usable);
    if (!layout) continue;
    EXPECT_EQ(layout->encoding, c.encoding);
    EXPECT_EQ(layout->channels, c.channels);
    EXPECT_EQ(layout->bytesPerFrame(), c.frameBytes);
  }
}

// Whatever the machine has: "default" first, each name once, UTF-8, none empty.
TEST(CaptureDevices, TheListStartsWithTheDefaultAndNamesEachDeviceOnce) {
  const std::vector<std::string> names = listCaptureDevices();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "default");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  for (const std::string& name : names) {
    EXPECT_FALSE(name.empty());
    EXPECT_TRUE(isValidUtf8(name)) << name;
  }
}

TEST(CaptureDevices, AnUnknownDeviceFailsWithAReasonAndReadsNothing) {
  AudioCapture capture;
  // The last three bytes are one character in UTF-8, so the failure is tried with a name outside
  // ASCII.
  EXPECT_FALSE(capture.open("no such device \xE6\x97\xA5", 1));
  EXPECT_FALSE(capture.isOpen());
  std::int16_t samples[8];
  EXPECT_EQ(capture.read(samples, 8, 10), -1);
}

}  // namespace
}  // namespace tarvo
