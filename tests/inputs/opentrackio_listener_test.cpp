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

// The datagrams of `json` with one number for every segment of the message.
std::vector<std::string> numberedPerMessage(std::string_view json, std::uint16_t number) {
  std::vector<std::string> out;
  for (std::size_t offset = 0; offset < json.size(); offset += kOpenTrackIOMaxSegment) {
    std::string d(kOpenTrackIOHeaderSize + kOpenTrackIOMaxSegment, '\0');
    d.resize(writeOpenTrackIODatagram(d.data(), json, offset, number));
    out.push_back(std::move(d));
  }
  return out;
}

// A message whose focus lies in its first segment and its zoom in its second (three digits each, so
// that the segments of two messages line up).
std::string splitMessage(int focus, int zoom, std::size_t padding = 1300) {
  return R"({"lens":{"rawEncoders":{"focus":)" + std::to_string(focus) + R"(,"pad":")" + std::string(padding, 'p') +
         R"(","zoom":)" + std::to_string(zoom) + R"(}},"static":{"camera":{"label":"S"}}})";
}

// Segments that go missing or come twice never join parts of two messages, and a repeat does not
// cost a complete message.
TEST(OpenTrackIOListener, SegmentsOfTwoMessagesAreNeverJoined) {
  const std::vector<std::string> m1 = numberedPerMessage(splitMessage(101, 201), 11);
  const std::vector<std::string> m2 = numberedPerMessage(splitMessage(102, 202), 12);
  const std::vector<std::string> m3 = numberedPerMessage(splitMessage(103, 203), 13);
  ASSERT_EQ(m1.size(), 2u);
  const std::vector<std::string> long1 = numberedPerMessage(splitMessage(104, 204, 2600), 14);
  ASSERT_EQ(long1.size(), 3u);
  std::uint16_t eachSegment = 20;
  const std::vector<std::string> own1 = openTrackIODatagrams(splitMessage(105, 205), eachSegment);
  const std::vector<std::string> own2 = openTrackIODatagrams(splitMessage(106, 206), eachSegment);
  const std::vector<std::string> ownLong = openTrackIODatagrams(splitMessage(107, 207, 2600), eachSegment);
  struct Case {
    const char* name;
    std::vector<std::string> datagrams;
    const char* encoders;  // what the engine adopts at the end
  };
  const std::vector<Case> cases = {
      {"one number per message: a lost end and a lost start after a whole message",
       {m1[0], m1[1], m2[0], m3[1]},
       "OTIO S Focus=101;OTIO S Zoom=201;"},
      {"one number per message: a lost end and a lost start after two message starts", {m1[0], m2[0], m3[1]}, ""},
      {"one number per message: a middle segment twice", {long1[0], long1[1], long1[1], long1[2]},
       "OTIO S Focus=104;OTIO S Zoom=204;"},
      {"one number per message: the first segment twice", {m1[0], m1[0], m1[1]}, "OTIO S Focus=101;OTIO S Zoom=201;"},
      {"one number per segment: messages put together", {own1[0], own1[1], own2[0], own2[1]},
       "OTIO S Focus=106;OTIO S Zoom=206;"},
      {"one number per segment: a middle segment twice", {ownLong[0], ownLong[1], ownLong[1], ownLong[2]},
       "OTIO S Focus=107;OTIO S Zoom=207;"},
      {"one number per segment: a lost end and a lost start", {own1[0], own2[1]}, ""},
  };
  for (const Case& c : cases) {
    OpenTrackIOListener listener;
    std::uint64_t now = 1000;
    for (const std::string& d : c.datagrams) feed(listener, d, now += 1000);
    Adopted engine;
    EXPECT_EQ(adopt(listener, engine), c.encoders) << c.name;
  }
}

// Senders that start messages and never finish them take the oldest places in turn, at most
// kMaxSendersPerAddress from one address: a real sender's messages still get through.
TEST(OpenTrackIOListener, HalfSentMessagesDoNotBlockOtherSenders) {
  const std::string stub = numberedPerMessage(splitMessage(100, 200), 7)[0];
  struct Flood {
    const char* name;
    bool portsOfOneAddress;  // else one port on each of as many addresses
  };
  for (const Flood flood : {Flood{"16 ports of one address", true}, Flood{"16 addresses", false}}) {
    OpenTrackIOListener listener;
    Adopted engine;
    int used = 0;
    for (int round = 0; round < 20; ++round) {
      const std::uint64_t now = 1'000'000 + static_cast<std::uint64_t>(round) * 50'000;
      for (std::uint16_t i = 0; i < 16; ++i) {
        const Ipv4Endpoint junk = flood.portsOfOneAddress ? Ipv4Endpoint{0x0A000063, static_cast<std::uint16_t>(40000 + i)}
                                                          : Ipv4Endpoint{0x0A000100u + i, 40000};
        feed(listener, stub, now, false, junk);
      }
      std::uint16_t sequence = static_cast<std::uint16_t>(100 + round * 2);
      for (const std::string& d : openTrackIODatagrams(splitMessage(300 + round, 400 + round), sequence))
        feed(listener, d, now + 1000);
      adopt(listener, engine);
      for (const auto& e : engine.list)
        if (e->name == "OTIO S Focus" && e->rawValue.get() == 300 + round) ++used;
    }
    EXPECT_EQ(used, 20) << flood.name;
  }
}

// One OpenTrackIO message from `from` with this sourceId and camera label.
const char* feedLabel(OpenTrackIOListener& listener, std::uint32_t address, const std::string& sourceId,
                      const std::string& label, int focus, std::uint64_t now) {
  const std::string json = R"({"lens":{"rawEncoders":{"focus":)" + std::to_string(focus) + R"(,"iris":1,"zoom":2}},)" +
                           R"("sourceId":")" + sourceId + R"(","static":{"camera":{"label":")" + label + R"("}}})";
  return feed(listener, datagramsOf(json)[0], now, false, Ipv4Endpoint{address, 40000});
}

// Free-text labels cannot use up the encoders: a sender feeds the encoders of one label while it
// sends, an address makes a bounded share, and a camera that comes much later still gets its own.
TEST(OpenTrackIOListener, JunkLabelsDoNotUseUpTheEncoders) {
  constexpr std::uint64_t kSilent = NetworkInputEncoders::kSilentMicros;
  constexpr std::size_t kShare = OpenTrackIOListener::kMaxEncodersPerAddress;
  struct Flood {
    const char* name;
    std::uint64_t gap;      // between the junk messages
    bool newSourceIds;      // each junk message with another sourceId
    bool newAddresses;      // each junk message from another address
    std::size_t junkEncoders;  // encoders the junk may have made
  };
  const std::vector<Flood> floods = {
      {"one sender, 64 labels in a row", 20'000, false, false, 3},
      {"one sender, 64 labels, each after it fell silent", kSilent + 1, false, false, kShare},
      {"one address, 64 sourceIds and labels", 20'000, true, false, kShare},
      {"seven addresses, 64 sourceIds and labels", 20'000, true, true, 7 * kShare},
  };
  for (const Flood& f : floods) {
    OpenTrackIOListener listener;
    std::uint64_t now = 1'000'000;
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t address = 0x0A000063u + (f.newAddresses ? static_cast<std::uint32_t>(i % 7) : 0u);
      feedLabel(listener, address, f.newSourceIds ? "junk " + std::to_string(i) : "junk", "Junk " + std::to_string(i), i,
                now += f.gap);
    }
    EXPECT_LE(listener.inputEncoders().count(), f.junkEncoders) << f.name;
    // Ten minutes later a real camera.
    now += 600'000'000;
    EXPECT_EQ(feedLabel(listener, 0x0A000015, "urn:uuid:real", "Real", 500, now), nullptr) << f.name;
    Adopted engine;
    const std::string adopted = adopt(listener, engine);
    EXPECT_NE(adopted.find("OTIO Real Focus=500;OTIO Real Iris=1;OTIO Real Zoom=2;"), std::string::npos)
        << f.name << ": " << adopted;
  }
}

// A sender that renames its camera while it sends stays on its encoders (cameras assigned to them
// keep their values); once it has been silent, the new label gets encoders of its own. Encoders are
// never renamed: a label seen before feeds its old encoders.
TEST(OpenTrackIOListener, ALabelChangeWhileSendingStaysOnTheSendersEncoders) {
  OpenTrackIOListener listener;
  Adopted engine;
  const std::uint32_t a = 0x0A000015;
  EXPECT_EQ(feedLabel(listener, a, "cam", "Cam A", 10, 1'000'000), nullptr);
  EXPECT_EQ(feedLabel(listener, a, "cam", "Cam B", 11, 1'020'000), nullptr);
  EXPECT_EQ(adopt(listener, engine), "OTIO Cam A Focus=11;OTIO Cam A Iris=1;OTIO Cam A Zoom=2;");
  // Another sender may use that label; it feeds the same encoders.
  EXPECT_EQ(feedLabel(listener, a, "other", "Cam B", 20, 1'040'000), nullptr);
  EXPECT_EQ(listener.inputEncoders().count(), 6u);
  const std::uint64_t later = 1'040'000 + NetworkInputEncoders::kSilentMicros + 1;
  EXPECT_EQ(feedLabel(listener, a, "cam", "Cam C", 12, later), nullptr);
  EXPECT_EQ(feedLabel(listener, a, "cam", "Cam A", 13, later + NetworkInputEncoders::kSilentMicros + 1), nullptr);
  EXPECT_EQ(adopt(listener, engine),
            "OTIO Cam A Focus=13;OTIO Cam A Iris=1;OTIO Cam A Zoom=2;OTIO Cam B Focus=20;OTIO Cam B Iris=1;"
            "OTIO Cam B Zoom=2;OTIO Cam C Focus=12;OTIO Cam C Iris=1;OTIO Cam C Zoom=2;");
  // Without sourceId and source number, nothing tells two cameras of one address apart but their labels.
  OpenTrackIOListener unnamed;
  Adopted engine2;
  for (const std::string camera : {"Left", "Right"}) {
    const std::string json = R"({"lens":{"rawEncoders":{"focus":7}},"static":{"camera":{"label":")" + camera + R"("}}})";
    EXPECT_EQ(feed(unnamed, datagramsOf(json)[0]), nullptr);
  }
  EXPECT_EQ(adopt(unnamed, engine2), "OTIO Left Focus=7;OTIO Right Focus=7;");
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
