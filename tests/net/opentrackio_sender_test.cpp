#include "net/opentrackio_sender.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using nlohmann::json;

TEST(OpenTrackIOSenderSetup, SourceNumberParameterAndMulticastText) {
  OpenTrackIOSender sender;
  EXPECT_EQ(sender.sourceNumber.name(), "OpenTrackIO Source Number");
  EXPECT_EQ(sender.sourceNumber.get(), 1);
  EXPECT_EQ(sender.sourceNumber.min(), 1);
  EXPECT_EQ(sender.sourceNumber.max(), 200);
  EXPECT_EQ(sender.multicastDestinationText(), "239.135.1.1:55555");
  sender.sourceNumber = 200;
  EXPECT_EQ(sender.multicastDestinationText(), "239.135.1.200:55555");
  // A value past the range (say, from a hand-edited settings file) still names a valid group.
  sender.sourceNumber = 999;
  EXPECT_EQ(sender.multicastDestinationText(), "239.135.1.200:55555");
  EXPECT_EQ(sender.sequenceNumber(), 1);
}

TEST(OpenTrackIOSenderSetup, DestinationListRefusesEmptyAndDuplicatesAndIgnoresBadPositions) {
  OpenTrackIOSender sender;
  sender.addDestination("127.0.0.1:9000");
  sender.addDestination("127.0.0.1:9000");
  sender.addDestination("");
  sender.addDestination("127.0.0.1: 9000");  // differs as text, so it is a second entry
  EXPECT_EQ(sender.destinations(), (std::vector<std::string>{"127.0.0.1:9000", "127.0.0.1: 9000"}));
  sender.removeDestination(5);
  sender.removeDestination(2);
  sender.removeDestination(-1);
  EXPECT_EQ(sender.destinations().size(), 2u);
  sender.removeDestination(0);
  EXPECT_EQ(sender.destinations(), (std::vector<std::string>{"127.0.0.1: 9000"}));
}

TEST(OpenTrackIOSenderSetup, MessageUsesTheTickTimingAndTheInjectedClock) {
  OpenTrackIOSender sender;
  sender.setClock([] { return OpenTrackIOTime{1700000000, 42}; });
  sender.setTiming(TickTiming{24000, 1001, true, true, 0, 1});
  EXPECT_EQ(sender.frameRateNumerator, 24000);
  EXPECT_EQ(sender.frameRateDenominator, 1001);
  EXPECT_TRUE(sender.externalTiming);
  EXPECT_TRUE(sender.dropFrameFlag);

  CameraSample sample;
  sample.cameraName = "Camera 1";
  sample.timecode = "01:02:03:04";
  const json message = json::parse(sender.buildMessage(sample));
  EXPECT_EQ(message["timing"]["mode"], "external");
  EXPECT_EQ(message["timing"]["sampleTimestamp"], (json{{"seconds", 1700000000}, {"nanoseconds", 42}}));
  EXPECT_EQ(message["timing"]["timecode"]["dropFrame"], true);
  EXPECT_EQ(message["timing"]["timecode"]["frameRate"], (json{{"num", 24000}, {"denom", 1001}}));
  EXPECT_FALSE(message.contains("lens"));  // nothing assigned
}

// Each camera is a source of its own: its samples are numbered from 0, and while samples come faster
// than frames each gets its place in its frame (the samples of a frame share its timecode text).
TEST(OpenTrackIOSenderSetup, SamplesAreCountedPerSourceAndWithinTheirFrame) {
  OpenTrackIOSender sender;
  TickTiming timing;  // 25 fps
  timing.sampleRateNumerator = 100;
  sender.setTiming(timing);
  CameraSample a, b;
  a.cameraName = "A";
  b.cameraName = "B";
  std::vector<std::pair<std::uint32_t, std::uint32_t>> countsA;
  for (const char* timecode : {"10:00:00:00", "10:00:00:00", "10:00:00:00", "10:00:00:01", "10:00:00:01"}) {
    a.timecode = b.timecode = timecode;
    const OpenTrackIOSampleCount count = sender.countSample(a, timing);
    EXPECT_TRUE(count.hasSubFrame);
    countsA.emplace_back(count.sequenceNumber, count.subFrame);
    if (countsA.size() % 2 == 1) sender.countSample(b, timing);
  }
  EXPECT_EQ(countsA, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 1}}));
  EXPECT_EQ(sender.countSample(b, timing).sequenceNumber, 3u);

  // No sub-frames once samples come at the frame rate; a new source number starts the counts afresh.
  timing.sampleRateNumerator = 25;
  EXPECT_FALSE(sender.countSample(a, timing).hasSubFrame);
  sender.sourceNumber.set(2);
  EXPECT_EQ(sender.countSample(a, timing).sequenceNumber, 0u);
}

TEST(OpenTrackIOSenderSetup, SystemClockReadsUnixTime) {
  const OpenTrackIOTime now = OpenTrackIOSender::systemRealTime();
  EXPECT_GT(now.seconds, 1700000000u);
  EXPECT_LT(now.nanoseconds, 1000000000u);
}

}  // namespace
}  // namespace tarvo
