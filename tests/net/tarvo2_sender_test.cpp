/*
 * Checks the text the sender puts into its datagrams, the timestamp in it and the handling of the
 * destination list, without opening a socket. A fixed sample and a fixed time go through
 * encoderDataText, and the result is compared byte for byte, so key order and number format count
 * as much as the values. The parameterised cases change only the camera name and the mapped values
 * of that sample.
 */
#include "net/tarvo2_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "common/samples.h"

namespace tarvo {
namespace {

using namespace std::chrono;

// 2024-05-01 12:00:07 UTC
const WallClock::time_point kSendTime = sys_days{year{2024} / May / 1} + hours{12} + seconds{7};

// The timecode is not part of the message.
CameraSample sampleA() {
  return test::makeSample("A", {100, 200, 300}, {1.5f, 2.8f, 35.0f}, test::kNoLensMaps, "12:00:07:00");
}

// The arguments follow the order of the keys in the JSON: focal length, focus, iris. TextCase
// lists focus, iris, zoom, and its zoom is the focal length here, so the order changes between the
// two. Numbers are passed as text to pin down their exact digits, and the name must already be
// JSON-escaped.
std::string message(const std::string& cameraName, const std::string& focalLengthMapped,
                    const std::string& focusMapped, const std::string& irisMapped,
                    const std::string& timestamp = "2024-05-01T12:00:07Z") {
  return R"({"encoder_data":{"cameraName":")" + cameraName + R"(","focalLengthMapped":)" + focalLengthMapped +
         R"(,"focalLengthRaw":300,"focusMapped":)" + focusMapped + R"(,"focusRaw":100,"irisMapped":)" + irisMapped +
         R"(,"irisRaw":200,"timestamp":")" + timestamp + R"(","type":"encoder_data"}})";
}

// 1.5 and 35 are exact in binary, but 2.8f is not: widened to double it reads 2.799999952316284. A
// whole number keeps its ".0", unlike the raw counts, which are integers.
TEST(EncoderDataText, WorkedExampleByteForByte) {
  EXPECT_EQ(encoderDataText(sampleA(), kSendTime),
            R"({"encoder_data":{"cameraName":"A","focalLengthMapped":35.0,"focalLengthRaw":300,"focusMapped":1.5,)"
            R"("focusRaw":100,"irisMapped":2.799999952316284,"irisRaw":200,"timestamp":"2024-05-01T12:00:07Z",)"
            R"("type":"encoder_data"}})");
}

struct TextCase {
  const char* what;
  std::string cameraName;
  float focusMapped, irisMapped, zoomMapped;
  std::string expected;
};

class EncoderDataTextCases : public ::testing::TestWithParam<TextCase> {};

TEST_P(EncoderDataTextCases, Text) {
  const TextCase& c = GetParam();
  CameraSample s = sampleA();
  s.cameraName = c.cameraName;
  s.focusMapped = c.focusMapped;
  s.irisMapped = c.irisMapped;
  s.zoomMapped = c.zoomMapped;
  // The cases have no name generator and are merely numbered, so the description is printed with a
  // failure.
  EXPECT_EQ(encoderDataText(s, kSendTime), c.expected) << c.what;
}

// JSON has no way to write these values, so each must come out as null.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The literal "Cam\xFF" "D" is split on purpose: D is a hex digit, and in one piece it would
// become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderDataTextCases,
    ::testing::Values(
        TextCase{"small value in exponent form", "A", 0.00001f, 2.8f, 35.0f,
                 message("A", "35.0", "9.999999747378752e-06", "2.799999952316284")},
        TextCase{"large and negative values", "A", 1e16f, -0.5f, 0.0f,
                 message("A", "0.0", "1.0000000272564224e+16", "-0.5")},
        TextCase{"not finite is null", "A", kNan, kInf, -kInf, message("A", "null", "null", "null")},
        TextCase{"quote and backslash escaped", "Cam \"B\" \\ 2", 1.5f, 2.8f, 35.0f,
                 message(R"(Cam \"B\" \\ 2)", "35.0", "1.5", "2.799999952316284")},
        TextCase{"control character escaped", "Cam\tC\x01", 1.5f, 2.8f, 35.0f,
                 message(R"(Cam\tC\u0001)", "35.0", "1.5", "2.799999952316284")},
        TextCase{"UTF-8 kept as is", "Kamera \xC3\xBC", 1.5f, 2.8f, 35.0f,
                 message("Kamera \xC3\xBC", "35.0", "1.5", "2.799999952316284")},
        TextCase{"invalid UTF-8 replaced by U+FFFD", "Cam\xFF" "D", 1.5f, 2.8f, 35.0f,
                 message("Cam\xEF\xBF\xBD" "D", "35.0", "1.5", "2.799999952316284")}));

TEST(UtcTimestamp, WholeSecondsInUtc) {
  // The 999 milliseconds are cut off, not rounded up to second 08.
  EXPECT_EQ(utcTimestamp(kSendTime + milliseconds{999}), "2024-05-01T12:00:07Z");
  EXPECT_EQ(utcTimestamp(WallClock::time_point{}), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utcTimestamp(sys_days{year{2024} / February / 29} + hours{23} + minutes{59} + seconds{59}),
            "2024-02-29T23:59:59Z");
}

TEST(Tarvo2Sender, DestinationsKeepOrderAndDuplicates) {
  Tarvo2Sender sender;
  sender.addDestination("127.0.0.1:9000");
  sender.addDestination("127.0.0.1:9000");
  sender.addDestination("");
  sender.addDestination("10.0.0.9");
  // Index 2 is the empty entry, which was accepted like the others. The two equal entries before
  // it stay separate, and the last one moves up.
  sender.removeDestination(2);
  sender.removeDestination(7);  // outside the list: ignored
  EXPECT_EQ(sender.destinations(), (std::vector<OutputDestination>{"127.0.0.1:9000", "127.0.0.1:9000", "10.0.0.9"}));
}

}  // namespace
}  // namespace tarvo
