// FreeD in, without sockets: the D1 reader's checks as a table, the encoders a message makes, and our
// own FreeD output's bytes read back.
#include "inputs/freed_listener.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/samples.h"
#include "net/freed_sender.h"

namespace tarvo {
namespace {

// A D1 message with this id, zoom, focus and spare bytes, checksum made right.
std::vector<std::uint8_t> d1(std::uint8_t id, std::uint32_t zoom, std::uint32_t focus, std::uint16_t spare) {
  std::vector<std::uint8_t> m(29, 0);
  m[0] = 0xD1;
  m[1] = id;
  for (int i = 0; i < 3; ++i) m[20 + i] = static_cast<std::uint8_t>(zoom >> (8 * (2 - i)));
  for (int i = 0; i < 3; ++i) m[23 + i] = static_cast<std::uint8_t>(focus >> (8 * (2 - i)));
  m[26] = static_cast<std::uint8_t>(spare >> 8);
  m[27] = static_cast<std::uint8_t>(spare);
  unsigned sum = 0;
  for (int i = 0; i < 28; ++i) sum += m[i];
  m[28] = static_cast<std::uint8_t>(0x40u - sum);
  return m;
}

struct ReaderCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* refusal;  // nullptr: accepted
};

TEST(FreeDReader, LengthTypeAndChecksumTable) {
  std::vector<std::uint8_t> badSum = d1(1, 100, 200, 0);
  badSum[28] ^= 0x01;
  std::vector<std::uint8_t> badType = d1(1, 100, 200, 0);
  badType[0] = 0xD0;  // also wrong checksum now; the type is looked at first
  std::vector<std::uint8_t> longer = d1(1, 100, 200, 0);
  longer.push_back(0);
  std::vector<std::uint8_t> shorter = d1(1, 100, 200, 0);
  shorter.pop_back();
  std::vector<std::uint8_t> pose = d1(7, 0xFFFFFF, 0, 0xFFFF);
  pose[2] = 0x12;  // pan and the rest count in the checksum, and are not used
  unsigned sum = 0;
  for (int i = 0; i < 28; ++i) sum += pose[i];
  pose[28] = static_cast<std::uint8_t>(0x40u - sum);
  const ReaderCase cases[] = {
      {"good", d1(1, 100, 200, 0), nullptr},
      {"good, full scale with pose", pose, nullptr},
      {"checksum off by one", badSum, "bad checksum"},
      {"not D1", badType, "not a D1 message"},
      {"30 bytes", longer, "length is not 29 bytes"},
      {"28 bytes", shorter, "length is not 29 bytes"},
      {"empty", {}, "length is not 29 bytes"},
      {"zeros", std::vector<std::uint8_t>(29, 0), "not a D1 message"},
  };
  for (const ReaderCase& c : cases) {
    FreeDD1 message;
    const char* refusal = parseFreeDD1(c.bytes.data(), c.bytes.size(), message);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refusal, nullptr) << c.name;
    } else {
      ASSERT_NE(refusal, nullptr) << c.name;
      EXPECT_STREQ(refusal, c.refusal) << c.name;
    }
  }
  FreeDD1 message;
  ASSERT_EQ(parseFreeDD1(pose.data(), pose.size(), message), nullptr);
  EXPECT_EQ(message.cameraId, 7);
  EXPECT_EQ(message.zoom, 0xFFFFFFu);
  EXPECT_EQ(message.focus, 0u);
  EXPECT_EQ(message.spare, 0xFFFF);
}

// What our FreeD output sends, read by our FreeD input: the same counts come back.
TEST(FreeDReader, ReadsOurOwnOutput) {
  const CameraSample sample = test::makeSample("Camera 1", {5120, 812, 300}, {});
  const FreeDMessage sent = freeDMessage(sample, 42);
  FreeDD1 message;
  ASSERT_EQ(parseFreeDD1(sent.data(), sent.size(), message), nullptr);
  EXPECT_EQ(message.cameraId, 42);
  EXPECT_EQ(message.focus, 5120u);
  EXPECT_EQ(message.zoom, 300u);
  EXPECT_EQ(message.spare, 812);
}

std::vector<std::string> namesOf(const EncoderList& encoders) {
  std::vector<std::string> names;
  for (const auto& e : encoders) names.push_back(e->name);
  return names;
}

// Zoom and focus for every id; iris only once the spare bytes were non-zero, then always.
TEST(FreeDListener, MessagesMakeZoomFocusAndIrisEncoders) {
  FreeDListener listener;
  EncoderList engine;
  auto m = d1(3, 1000, 2000, 0);
  EXPECT_EQ(listener.handleBytes(m.data(), m.size(), 1), nullptr);
  listener.adoptNewEncoders(engine);
  EXPECT_EQ(namesOf(engine), (std::vector<std::string>{"FreeD 3 Zoom", "FreeD 3 Focus"}));
  EXPECT_EQ(engine[0]->rawValue.get(), 1000);
  EXPECT_EQ(engine[1]->rawValue.get(), 2000);
  EXPECT_STREQ(statusText(engine[0]->status()), "Receiving");

  m = d1(3, 1001, 2001, 77);
  EXPECT_EQ(listener.handleBytes(m.data(), m.size(), 2), nullptr);
  listener.adoptNewEncoders(engine);
  ASSERT_EQ(engine.size(), 3u);
  EXPECT_EQ(engine[2]->name, "FreeD 3 Iris");
  EXPECT_EQ(engine[2]->rawValue.get(), 77);
  EXPECT_EQ(engine[0]->rawValue.get(), 1001);  // the engine's copy shares the value

  m = d1(3, 1002, 2002, 0);
  listener.handleBytes(m.data(), m.size(), 3);
  EXPECT_EQ(engine[2]->rawValue.get(), 0);

  // A refused datagram changes nothing.
  m = d1(3, 5, 5, 5);
  m[28] ^= 0xFF;
  EXPECT_STREQ(listener.handleBytes(m.data(), m.size(), 4), "bad checksum");
  EXPECT_EQ(engine[0]->rawValue.get(), 1002);

  // Silent after 2 s without data, receiving again with the next message.
  listener.inputEncoders().markSilent(3 + NetworkInputEncoders::kSilentMicros + 1);
  EXPECT_STREQ(statusText(engine[0]->status()), "Silent");
  m = d1(3, 1, 2, 0);
  listener.handleBytes(m.data(), m.size(), 3 + NetworkInputEncoders::kSilentMicros + 2);
  EXPECT_STREQ(statusText(engine[0]->status()), "Receiving");
}

TEST(FreeDListener, PortList) {
  FreeDListener listener;
  EXPECT_TRUE(listener.addPort(40000));
  EXPECT_FALSE(listener.addPort(40000));
  EXPECT_FALSE(listener.addPort(0));
  EXPECT_TRUE(listener.addPort(40001));
  EXPECT_EQ(listener.ports(), (std::vector<std::uint16_t>{40000, 40001}));
  EXPECT_TRUE(listener.removePort(40000));
  EXPECT_FALSE(listener.removePort(40000));
  for (std::uint16_t p = 1; p < 100; ++p) listener.addPort(p);
  EXPECT_EQ(listener.ports().size(), FreeDListener::kMaxPorts);
}

}  // namespace
}  // namespace tarvo
