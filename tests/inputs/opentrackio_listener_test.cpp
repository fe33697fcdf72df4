// OpenTrackIO in, without sockets: segments put together (one datagram, several, a missing middle
// one, a bad checksum), bounded JSON, encoders from "rawEncoders" or scaled "encoders", labels, and
// this server's own messages left out.
#include "inputs/opentrackio_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/samples.h"
#include "net/opentrackio_message.h"

namespace tarvo {
namespace {

constexpr Ipv4Endpoint kSender{0x0A000015, 55555};  // 10.0.0.21
constexpr OpenTrackIOTime kNow{1714564807, 0};

std::vector<std::string> datagramsOf(std::string_view json, std::uint16_t first = 1) {
  std::uint16_t sequence = first;
  return openTrackIODatagrams(json, sequence);
}

const char* feed(OpenTrackIOListener& listener, const std::string& datagram, std::uint64_t now = 1000,
                 bool multicast = false, Ipv4Endpoint from = kSender) {
  return listener.handleBytes(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size(), from, multicast,
                              now);
}

struct Adopted {
  EncoderList list;
  std::string text() const {
    std::string out;
    for (const auto& e : list) out += e->name + "=" + std::to_string(e->rawValue.get()) + ";";
    return out;
  }
};

std::string adopt(OpenTrackIOListener& listener, Adopted& engine) {
  listener.adoptNewEncoders(engine.list);
  return engine.text();
}

// Our own output's message for a camera with all three encoders.
std::string ourMessage(const std::string& camera, std::int32_t source = 3) {
  const CameraSample sample = test::makeSample(camera, {5120, 812, 300}, {381.0f, 2.8f, 35.0f}, test::kAllLensMaps);
  return openTrackIOMessage(sample, source, TickTiming{}, kNow);
}

TEST(OpenTrackIOListener, SingleDatagramMessageMakesTheThreeEncoders) {
  OpenTrackIOListener listener;
  Adopted engine;
  for (const std::string& d : datagramsOf(ourMessage("Cam A"))) EXPECT_EQ(feed(listener, d), nullptr);
  EXPECT_EQ(adopt(listener, engine), "OTIO Cam A Focus=5120;OTIO Cam A Iris=812;OTIO Cam A Zoom=300;");
}

// A message longer than one segment: our own output numbers each datagram, other senders number the
// message; both are put together. A missing middle segment drops the whole message.
TEST(OpenTrackIOListener, SegmentsArePutTogetherAndAMissingOneDropsTheMessage) {
  const std::string longLabel(100, 'L');
  std::string json = R"({"lens":{"rawEncoders":{"focus":7,"zoom":9}},"static":{"camera":{"label":")" + longLabel +
                     R"("}},"padding":")" + std::string(3000, 'x') + R"("})";
  const std::vector<std::string> numbered = datagramsOf(json);
  ASSERT_EQ(numbered.size(), 3u);

  {
    OpenTrackIOListener listener;
    Adopted engine;
    for (const std::string& d : numbered) EXPECT_EQ(feed(listener, d), nullptr);
    EXPECT_EQ(adopt(listener, engine), "OTIO " + longLabel + " Focus=7;OTIO " + longLabel + " Zoom=9;");
  }
  {
    // One number for the whole message.
    OpenTrackIOListener listener;
    Adopted engine;
    for (std::size_t offset = 0; offset < json.size(); offset += kOpenTrackIOMaxSegment) {
      std::string d(kOpenTrackIOHeaderSize + kOpenTrackIOMaxSegment, '\0');
      d.resize(writeOpenTrackIODatagram(d.data(), json, offset, 500));
      EXPECT_EQ(feed(listener, d), nullptr);
    }
    EXPECT_EQ(adopt(listener, engine), "OTIO " + longLabel + " Focus=7;OTIO " + longLabel + " Zoom=9;");
  }
  {
    OpenTrackIOListener listener;
    Adopted engine;
    EXPECT_EQ(feed(listener, numbered[0]), nullptr);
    EXPECT_STREQ(feed(listener, numbered[2]), "segment out of order (one is missing)");
    EXPECT_EQ(adopt(listener, engine), "");
  }
  {
    // Too slow: the rest of the message comes after the reassembly time.
    OpenTrackIOListener listener;
    Adopted engine;
    EXPECT_EQ(feed(listener, numbered[0], 1000), nullptr);
    EXPECT_EQ(feed(listener, numbered[1], 1000 + 50'000), nullptr);
    EXPECT_NE(feed(listener, numbered[2], 1000 + OpenTrackIOListener::kReassemblyMicros + 1), nullptr);
    EXPECT_EQ(adopt(listener, engine), "");
  }
}

struct RefusalCase {
  const char* name;
  std::string datagram;
  const char* refusal;
};

TEST(OpenTrackIOListener, BrokenDatagramsAndJsonAreRefused) {
  const std::string good = datagramsOf(ourMessage("Cam A"))[0];
  std::string badSum = good;
  badSum[15] = static_cast<char>(badSum[15] ^ 0x01);
  std::string badPayload = good;
  badPayload[20] = static_cast<char>(badPayload[20] ^ 0x20);  // the checksum covers the payload
  std::string wrongLength = good;
  wrongLength.pop_back();
  std::string notOurs = good;
  notOurs[0] = 'X';
  std::string deep = std::string(40, '[') + std::string(40, ']');
  std::string tooLong = R"({"lens":{},"p":")" + std::string(OpenTrackIOListener::kMaxMessageBytes, 'x') + R"("})";
  std::vector<RefusalCase> cases = {
      {"bad checksum", badSum, "bad checksum"},
      {"payload changed", badPayload, "bad checksum"},
      {"length field does not match", wrongLength, "payload length does not match the datagram"},
      {"not OTrk", notOurs, "not an OpenTrackIO datagram"},
      {"header cut short", good.substr(0, 10), "shorter than its header"},
      {"too deep", datagramsOf(deep)[0], "JSON nested too deep"},
      {"not JSON", datagramsOf("{\"lens\":")[0], "not a JSON object"},
      {"an array", datagramsOf("[1,2]")[0], "not a JSON object"},
      {"raw encoders of the wrong type", datagramsOf(R"({"lens":{"rawEncoders":{"focus":"12"}},"sourceNumber":1})")[0],
       "a raw encoder is not an integer"},
      {"label not a string", datagramsOf(R"({"lens":{},"static":{"camera":{"label":5}}})")[0],
       "\"label\" is not a string"},
      {"no label and no source", datagramsOf(R"({"lens":{"rawEncoders":{"focus":1}}})")[0],
       "no camera label and no source number"},
  };
  for (const RefusalCase& c : cases) {
    OpenTrackIOListener listener;
    const char* refusal = feed(listener, c.datagram);
    ASSERT_NE(refusal, nullptr) << c.name;
    EXPECT_STREQ(refusal, c.refusal) << c.name;
    EXPECT_EQ(listener.inputEncoders().count(), 0u) << c.name;
  }
  // Too long, whole: refused before the JSON reader sees it; as segments: at the offset past the limit.
  OpenTrackIOListener listener;
  EXPECT_STREQ(listener.handleMessage(tooLong, false, 1), "message too long");
  const char* last = nullptr;
  for (const std::string& d : datagramsOf(tooLong)) last = feed(listener, d);
  EXPECT_STREQ(last, "message too long");
  EXPECT_EQ(listener.inputEncoders().count(), 0u);
}

TEST(OpenTrackIOListener, NormalisedEncodersAreScaledAndTheSourceNumberLabelsUnnamedSenders) {
  OpenTrackIOListener listener;
  Adopted engine;
  EXPECT_EQ(listener.handleMessage(R"({"lens":{"encoders":{"focus":0.5,"iris":0,"zoom":1}},"sourceNumber":9})", false, 1),
            nullptr);
  EXPECT_EQ(adopt(listener, engine), "OTIO 9 Focus=32768;OTIO 9 Iris=0;OTIO 9 Zoom=65535;");
  // Raw encoders win over normalised ones.
  EXPECT_EQ(listener.handleMessage(R"({"lens":{"encoders":{"focus":0.5},"rawEncoders":{"focus":11}},"sourceNumber":9})",
                                   false, 2),
            nullptr);
  EXPECT_EQ(engine.list[0]->rawValue.get(), 11);
}

// Messages whose sourceId is one this server sends are left out: our output never comes back in.
TEST(OpenTrackIOListener, OurOwnSourceIdsAreIgnored) {
  OpenTrackIOListener listener;
  listener.setOwnSourceIds({openTrackIOSourceId(3, "Cam A")});
  Adopted engine;
  for (const std::string& d : datagramsOf(ourMessage("Cam A", 3))) EXPECT_EQ(feed(listener, d), nullptr);
  EXPECT_EQ(adopt(listener, engine), "");
  EXPECT_EQ(listener.ownMessagesIgnored(), 1u);
  // The same camera name from another source number is someone else's.
  for (const std::string& d : datagramsOf(ourMessage("Cam A", 4))) EXPECT_EQ(feed(listener, d), nullptr);
  EXPECT_EQ(adopt(listener, engine), "OTIO Cam A Focus=5120;OTIO Cam A Iris=812;OTIO Cam A Zoom=300;");
}

// On the groups' socket, only the listed source numbers count.
TEST(OpenTrackIOListener, MulticastTakesOnlyListedSources) {
  OpenTrackIOListener listener;
  EXPECT_TRUE(listener.addSourceNumber(3));
  EXPECT_FALSE(listener.addSourceNumber(3));
  EXPECT_FALSE(listener.addSourceNumber(0));
  EXPECT_FALSE(listener.addSourceNumber(201));
  Adopted engine;
  for (const std::string& d : datagramsOf(ourMessage("Cam B", 5))) EXPECT_EQ(feed(listener, d, 1000, true), nullptr);
  EXPECT_EQ(adopt(listener, engine), "");
  for (const std::string& d : datagramsOf(ourMessage("Cam B", 3))) EXPECT_EQ(feed(listener, d, 1000, true), nullptr);
  EXPECT_EQ(adopt(listener, engine), "OTIO Cam B Focus=5120;OTIO Cam B Iris=812;OTIO Cam B Zoom=300;");
}

// Every sourceId of the form our output writes for our source number is ours, whichever camera name
// (a playing take's) it was made from.
TEST(OpenTrackIOListener, OurSourceNumbersIdsAreIgnoredWhateverTheCamera) {
  OpenTrackIOListener listener;
  listener.setOwnSourceIds({openTrackIOSourceId(3, "Cam A")}, openTrackIOSourceIdPrefix(3));
  Adopted engine;
  for (const std::string& d : datagramsOf(ourMessage("Take camera", 3))) EXPECT_EQ(feed(listener, d), nullptr);
  EXPECT_EQ(adopt(listener, engine), "");
  EXPECT_EQ(listener.ownMessagesIgnored(), 1u);
  for (const std::string& d : datagramsOf(ourMessage("Take camera", 13))) EXPECT_EQ(feed(listener, d), nullptr);
  EXPECT_EQ(adopt(listener, engine), "OTIO Take camera Focus=5120;OTIO Take camera Iris=812;OTIO Take camera Zoom=300;");
}

}  // namespace
}  // namespace tarvo
