/*
 * Checks the FreeD message builder and the sender's destination list without sending anything.
 * Messages are read back by a small decoder that shares no code with the builder, and one message
 * is also compared byte by byte, so a mistake in the decoder cannot hide one in the layout. The
 * remaining tests cover which destination texts parse, and how the list treats unusable entries
 * and bad indices.
 */
#include "net/freed_sender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/samples.h"

namespace tarvo {

namespace {

// A D1 message read back field by field, written from the published layout alone: big-endian,
// type, camera id, pan, tilt, roll (24-bit signed), X, Y, Z (24-bit signed), zoom, focus (24-bit
// unsigned), 16 spare bits, checksum.
struct DecodedD1 {
  int type = 0;
  int cameraId = 0;
  std::int32_t pan = 0, tilt = 0, roll = 0, x = 0, y = 0, z = 0;
  std::uint32_t zoom = 0, focus = 0;
  std::uint32_t spare = 0;
  int checksum = 0;
  bool checksumValid = false;
};

// Big-endian: each step moves the value up one byte and adds the next, so 12 34 56 gives 0x12,
// 0x1234, 0x123456. The caller keeps the range inside the vector, and at most four bytes fit the
// result.
std::uint32_t unsignedAt(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | b[at + i];
  return value;
}

// Bit 23 is the sign. Subtracting 2^24 when it is set extends it to 32 bits: FF FF FF is 16777215
// - 16777216 = -1, and 80 00 00 is -8388608.
std::int32_t signed24At(const std::vector<std::uint8_t>& b, std::size_t at) {
  const std::uint32_t value = unsignedAt(b, at, 3);
  return (value & 0x800000u) ? static_cast<std::int32_t>(value) - 0x1000000 : static_cast<std::int32_t>(value);
}

// Reads up to index 28 without a bounds check, so the input must have at least 29 bytes.
DecodedD1 decode(const std::vector<std::uint8_t>& b) {
  DecodedD1 d;
  d.type = b[0];
  d.cameraId = b[1];
  d.pan = signed24At(b, 2);
  d.tilt = signed24At(b, 5);
  d.roll = signed24At(b, 8);
  d.x = signed24At(b, 11);
  d.y = signed24At(b, 14);
  d.z = signed24At(b, 17);
  d.zoom = unsignedAt(b, 20, 3);
  d.focus = unsignedAt(b, 23, 3);
  d.spare = unsignedAt(b, 26, 2);
  d.checksum = b[28];
  int sum = 0;
  for (std::size_t i = 0; i < 28; ++i) sum += b[i];
  // The remainder of a negative number is negative in C++, hence the second step. For a sum of
  // 812, 64 - 812 = -748, the remainder is -236, and adding 256 gives 20 (0x14). The last modulo
  // brings a remainder that was already 0 or more back below 256.
  d.checksumValid = d.checksum == ((0x40 - sum) % 256 + 256) % 256;
  return d;
}

std::vector<std::uint8_t> bytesOf(const FreeDMessage& message) { return {message.begin(), message.end()}; }

// The raw counts go in as focus, iris, zoom, but the message has zoom before focus and carries the
// iris in the spare bits.
struct LayoutCase {
  const char* title;
  std::int32_t cameraId;
  test::RawCounts raw;  // focus, iris, zoom
  int id;               // expected fields
  std::uint32_t zoom, focus, spare;
};

// Out-of-range values are clamped, not cut to their low bits: 0x1000000 would otherwise become 0,
// and id 256 camera 0. The last row sets the top bit of focus and iris, which must still read as
// unsigned, and uses different bytes so that a swap shows.
const LayoutCase kLayoutCases[] = {
    {"all zero", 0, {0, 0, 0}, 0, 0, 0, 0},
    {"typical lens", 7, {5120, 200, 300}, 7, 300, 5120, 200},
    {"highest id", 255, {1, 2, 3}, 255, 3, 1, 2},
    {"id above 255 is clamped", 256, {1, 2, 3}, 255, 3, 1, 2},
    {"negative id is clamped", -3, {1, 2, 3}, 0, 3, 1, 2},
    {"negative raw counts become 0", 1, {-1, -5, INT32_MIN}, 1, 0, 0, 0},
    {"largest values that fit", 2, {0xFFFFFF, 0xFFFF, 0xFFFFFF}, 2, 0xFFFFFF, 0xFFFFFF, 0xFFFF},
    {"one past the field", 3, {0x1000000, 0x10000, 0x1000000}, 3, 0xFFFFFF, 0xFFFFFF, 0xFFFF},
    {"far past the field", 4, {INT32_MAX, INT32_MAX, INT32_MAX}, 4, 0xFFFFFF, 0xFFFFFF, 0xFFFF},
    {"every byte of the fields in use", 0x5A, {0xABCDEF, 0x8001, 0x123456}, 0x5A, 0x123456, 0xABCDEF, 0x8001},
};

TEST(FreeDMessage, LayoutOfATableOfSamples) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.title);
    // Mapped values, names and timecode are not part of the message.
    const CameraSample sample = test::makeSample("Cam", c.raw, {381.0f, 2.8f, 35.0f}, test::kAllLensMaps, "10:00:00:00");
    const std::vector<std::uint8_t> bytes = bytesOf(freeDMessage(sample, c.cameraId));
    // An assertion that stops the test, since decode would read past the end of a shorter message.
    ASSERT_EQ(bytes.size(), 29u);
    const DecodedD1 d = decode(bytes);
    EXPECT_EQ(d.type, 0xD1);
    EXPECT_EQ(d.cameraId, c.id);
    EXPECT_EQ(d.pan, 0);
    EXPECT_EQ(d.tilt, 0);
    EXPECT_EQ(d.roll, 0);
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.z, 0);
    EXPECT_EQ(d.zoom, c.zoom);
    EXPECT_EQ(d.focus, c.focus);
    EXPECT_EQ(d.spare, c.spare);
    EXPECT_TRUE(d.checksumValid) << "checksum " << d.checksum;
  }
}

TEST(FreeDMessage, BytesOfOneMessage) {
  const CameraSample sample = test::makeSample("Cam", {0x00ABCD, 0x1234, 0x123456}, {});
  // D1, id 1, 18 zero bytes of pose, zoom 12 34 56, focus 00 AB CD, spare 12 34, checksum:
  // 0x40 - (D1 + 01 + 12 + 34 + 56 + AB + CD + 12 + 34) = 0x40 - 0x32C = 0x14 modulo 256.
  const std::vector<std::uint8_t> expected = {0xD1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0,    0,    0, 0, 0, 0x12, 0x34, 0x56, 0x00, 0xAB, 0xCD,
                                              0x12, 0x34, 0x14};
  EXPECT_EQ(bytesOf(freeDMessage(sample, 1)), expected);
}

TEST(FreeDMessage, ChecksumOverEveryByteValue) {
  // Sweeping the id through 0..255 walks the checksum through every value modulo 256.
  std::vector<bool> seen(256, false);
  // The other bytes stay fixed, so each id adds one to the sum and takes one from the checksum: id
  // 0 gives 64 - 233, which is 87 modulo 256, id 1 gives 86, and so on through 256 different
  // values.
  for (int id = 0; id <= 255; ++id) {
    const std::vector<std::uint8_t> bytes = bytesOf(freeDMessage(test::makeSample("Cam", {9, 8, 7}, {}), id));
    EXPECT_TRUE(decode(bytes).checksumValid) << id;
    seen[bytes[28]] = true;
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
}

TEST(FreeDDestinations, TheOscRuleLessEntriesThatCannotBeSentTo) {
  using Expect = std::optional<DestinationAddress>;
  // An entry needs one colon with a host before it and a nonzero port after it. Blanks around the
  // host are kept as part of it, while one before the port is accepted. Port 70000 becomes 70000 -
  // 65536 = 4464.
  const struct {
    const char* text;
    Expect target;
  } cases[] = {
      {"127.0.0.1:40000", DestinationAddress{"127.0.0.1", 40000}},
      {"render-1:6301", DestinationAddress{"render-1", 6301}},
      {"10.0.0.9:70000", DestinationAddress{"10.0.0.9", 4464}},  // low 16 bits, as OSC
      {" 10.0.0.9 : 6301", DestinationAddress{" 10.0.0.9 ", 6301}},
      {"10.0.0.9:0", std::nullopt},
      {"10.0.0.9:", std::nullopt},
      {":6301", std::nullopt},
      {"10.0.0.9", std::nullopt},
      {"10.0.0.9::6301", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFreeDDestination(c.text), c.target) << "'" << c.text << "'";
}

TEST(FreeDDestinations, ListKeepsEveryTextAndLogsTheUnusableOnes) {
  FreeDSender sender;
  test::LogCapture log;
  for (const char* text : {"127.0.0.1:40000", ":6301", "10.0.0.9:0", "10.0.0.9", "127.0.0.1:40000"})
    sender.addDestination(text);
  EXPECT_EQ(sender.destinations(),
            (std::vector<std::string>{"127.0.0.1:40000", ":6301", "10.0.0.9:0", "10.0.0.9", "127.0.0.1:40000"}));
  EXPECT_TRUE(log.contains(LogLevel::Error, "FreeDSender", "Cannot send FreeD to \":6301\": no host"));
  EXPECT_TRUE(log.contains(LogLevel::Error, "FreeDSender", "Cannot send FreeD to \"10.0.0.9:0\": no port"));
  // Five entries but two errors: the text without a colon stays in the list and is not logged as
  // an error.
  EXPECT_EQ(log.count(LogLevel::Error, "FreeDSender"), 2u);

  // Four entries are left after this, so -1 and 4 lie just outside the valid indices 0 to 3 and
  // must change nothing.
  sender.removeDestination(1);
  sender.removeDestination(-1);
  sender.removeDestination(4);
  EXPECT_EQ(sender.destinations(), (std::vector<std::string>{"127.0.0.1:40000", "10.0.0.9:0", "10.0.0.9", "127.0.0.1:40000"}));
}

}  // namespace
}  // namespace tarvo
