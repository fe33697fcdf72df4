/*
 * Compares whole OSC bundles byte for byte with hand-written hex, then checks the scaling to
 * integers and the rules of the destination list. The expected text passes through bytesFromHex(),
 * and both sides through hexOf(), so a mismatch prints as readable bytes. No test here reads a
 * datagram back: the bundles are compared in memory, and the list tests look only at the list, the
 * open targets and the log.
 */
#include "net/osc_sender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "common/log_capture.h"
#include "common/samples.h"

namespace tarvo {
namespace {

// "4f 54 ..." -> bytes; blanks and "|" are only there to show the fields.
std::string bytesFromHex(const std::string& hex) {
  std::string bytes;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  // Two digits make one byte: "4f" gives 0x4f. A lone last digit is dropped. Letters a to f in a
  // label would count as digits too, so labels belong in C++ comments outside the string.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string hex;
  // Unsigned matters: 0xc0 as a signed char would be negative and index before the table. Here it
  // gives digits[12] and digits[0], "c0".
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
    hex += ' ';
  }
  return hex;
}

CameraSample cam1Sample() { return test::makeSample("Cam 1", {100, 200, 300}, {1.5f, 2.8f, 35.0f}); }

// "#bundle" with its terminating zero, then the 64-bit OSC time tag 1, which means "immediately".
const std::string kBundleHead = "23 62 75 6e 64 6c 65 00 | 00 00 00 00 00 00 00 01";

TEST(OscBundles, RawCountsAsDoublesUnderTheCameraAddress) {
  // The size 0x34 is 52: address 20, type tags 8, three doubles 24. The address has 16 characters
  // but takes 20 bytes, because an OSC string ends in at least one zero and is padded to a
  // multiple of 4.
  const std::string expected = bytesFromHex(kBundleHead + "| 00 00 00 34" +
                                            "| 2f 74 61 72 76 6f 2f 43 61 6d 20 31 2f 72 61 77 00 00 00 00"  // /tarvo/Cam 1/raw
                                            "| 2c 64 64 64 00 00 00 00"                                      // ,ddd
                                            "| 40 59 00 00 00 00 00 00 | 40 69 00 00 00 00 00 00"            // 100, 200
                                            "| 40 72 c0 00 00 00 00 00");                                    // 300
  EXPECT_EQ(hexOf(oscRawBundle(cam1Sample())), hexOf(expected));
}

TEST(OscBundles, MappedValuesAsFloats) {
  // 0x28 is 40: 19 address characters and one zero make 20, then 8 for the tags and 12 for three
  // floats.
  const std::string expected = bytesFromHex(kBundleHead + "| 00 00 00 28" +
                                            "| 2f 74 61 72 76 6f 2f 43 61 6d 20 31 2f 6d 61 70 70 65 64 00"  // /tarvo/Cam 1/mapped
                                            "| 2c 66 66 66 00 00 00 00"                                      // ,fff
                                            "| 3f c0 00 00 | 40 33 33 33 | 42 0c 00 00");                    // 1.5, 2.8, 35
  EXPECT_EQ(hexOf(oscMappedBundle(cam1Sample(), false)), hexOf(expected));
}

TEST(OscBundles, MappedValuesAsIntegersTimesHundred) {
  // Same size as with floats, since an int32 also takes 4 bytes; only the tags and arguments
  // differ.
  const std::string expected = bytesFromHex(kBundleHead + "| 00 00 00 28" +
                                            "| 2f 74 61 72 76 6f 2f 43 61 6d 20 31 2f 6d 61 70 70 65 64 00"
                                            "| 2c 69 69 69 00 00 00 00"                  // ,iii
                                            "| 00 00 00 96 | 00 00 01 18 | 00 00 0d ac");  // 150, 280, 3500
  EXPECT_EQ(hexOf(oscMappedBundle(cam1Sample(), true)), hexOf(expected));
}

TEST(OscBundles, LongCameraNameFitsItsBundle) {
  CameraSample sample = cam1Sample();
  sample.cameraName = std::string(3000, 'x');
  const std::string bundle = oscMappedBundle(sample, false);
  // 16 bundle head, 4 size, address padded to 4, 8 type tags, 12 arguments.
  const std::size_t address = ("/tarvo/" + sample.cameraName + "/mapped").size() + 1;
  // With 3000 characters the address is 7 + 3000 + 7 + 1 = 3015 bytes, padded to 3016, so the
  // bundle has 3056.
  EXPECT_EQ(bundle.size(), 16 + 4 + (address + 3) / 4 * 4 + 8 + 12);
}

struct ScaledCase {
  float mapped;
  std::int32_t expected;
};

TEST(OscScaledInteger, TruncatesTowardZeroInSinglePrecisionAndSaturates) {
  const float inf = std::numeric_limits<float>::infinity();
  // Truncation shows at -1.239: times 100 is about -123.9, which gives -123 where rounding down
  // would give -124. NaN and values beyond the range need their own handling, because C++ leaves
  // converting them to an integer undefined.
  const ScaledCase cases[] = {
      {1.5f, 150},
      {2.8f, 280},
      {35.0f, 3500},
      {0.53f, 52},  // 52.999996 in single precision
      {-1.239f, -123},
      {0.0f, 0},
      {std::nanf(""), 0},
      {inf, std::numeric_limits<std::int32_t>::max()},
      {-inf, std::numeric_limits<std::int32_t>::min()},
      {1e30f, std::numeric_limits<std::int32_t>::max()},
      {-1e30f, std::numeric_limits<std::int32_t>::min()},
      {21474836.0f, std::numeric_limits<std::int32_t>::max()},   // x100 rounds to 2^31
      {-21474836.48f, std::numeric_limits<std::int32_t>::min()},  // exactly -2^31 in float
      {20000000.0f, 2000000000},                                  // still in range
  };
  for (const ScaledCase& c : cases) {
    EXPECT_EQ(oscScaledInteger(c.mapped), c.expected) << "mapped " << c.mapped;
  }
}

TEST(OscSenderList, EmptyListOpensNothingAndOnlyValidPositionsAreRemoved) {
  OscSender sender;
  EXPECT_EQ(sender.sendAsInteger.name(), "Send as integer");
  EXPECT_FALSE(sender.sendAsInteger.get());
  sender.send(cam1Sample());
  EXPECT_TRUE(sender.openTargets().empty());

  sender.addDestination("a:1");
  sender.addDestination("a:1");
  sender.addDestination("");
  // Unlike the OpenTrackIO list, this one keeps duplicates and the empty text, so positions 0 to 2
  // are valid and 5 and -1 change nothing.
  EXPECT_EQ(sender.destinations().size(), 3u);
  sender.removeDestination(5);
  sender.removeDestination(-1);
  EXPECT_EQ(sender.destinations().size(), 3u);
  sender.removeDestination(2);
  EXPECT_EQ(sender.destinations(), (std::vector<std::string>{"a:1", "a:1"}));
}

// oscpack takes 255.255.255.255 for "any address", which would send to this machine: refused with a
// message; a network's own broadcast address is fine. Opening a target sends nothing.
TEST(OscSenderList, LimitedBroadcastAddressIsRefusedWithAMessage) {
  test::LogCapture log;
  OscSender sender;
  sender.addDestination("255.255.255.255:9000");
  sender.addDestination("127.255.255.255:9000");
  // Opens the targets without a send. Both addresses are numeric, and the result is read at once
  // with no wait for lookups.
  sender.syncDestinations();
  EXPECT_EQ(sender.openTargets(), (std::vector<std::string>{"127.255.255.255:9000"}));
  EXPECT_EQ(log.count(LogLevel::Error, "OscSender", "Cannot open OSC destination \"255.255.255.255:9000\""), 1u);
}

}  // namespace
}  // namespace tarvo
