#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/private_network.h"
#include "common/samples.h"
#include "net/opentrackio_sender.h"
#include "opentrackio_datagram_check.h"
#include "output_receiver.h"

namespace tarvo {
namespace {

using test::be16;
using test::checksumValid;
using test::DatagramReceiver;
using test::LogCapture;

CameraSample sample() {
  return test::makeSample("Camera 1", {5120, 0, 0}, {381.0f, 0.0f, 0.0f}, test::kFocusMapOnly, "10:00:07:12");
}

class OpenTrackIOSenderNetTest : public ::testing::Test {
 protected:
  void SetUp() override { TARVO_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_F(OpenTrackIOSenderNetTest, GroupOfTheSourceGetsTheMessageWithAValidChecksum) {
  DatagramReceiver group;
  ASSERT_TRUE(group.open(55555, "239.135.1.1"));
  OpenTrackIOSender sender;
  sender.setClock([] { return OpenTrackIOTime{1714564807, 5}; });
  sender.start();
  sender.send(sample());

  const auto datagrams = group.receive(1);
  ASSERT_EQ(datagrams.size(), 1u);
  const std::string& d = datagrams[0];
  ASSERT_GT(d.size(), 16u);
  EXPECT_EQ(d.substr(0, 6), std::string("OTrk\x00\x01", 6));
  EXPECT_EQ(be16(d, 6), 1);
  EXPECT_EQ(be16(d, 12), 0x8000 | (d.size() - 16));
  EXPECT_TRUE(checksumValid(d));
  const OpenTrackIOSampleCount first{0, false, 0};  // the source's first sample; no sample rate given
  EXPECT_EQ(d.substr(16), openTrackIOMessage(sample(), 1, TickTiming{}, {1714564807, 5}, &first));
  const auto message = nlohmann::json::parse(d.substr(16));
  EXPECT_EQ(message["lens"]["focusDistance"], 3.81);
  EXPECT_EQ(sender.sequenceNumber(), 2);
}

TEST_F(OpenTrackIOSenderNetTest, EachSegmentGoesToTheGroupThenToEveryValidDestination) {
  LogCapture log;
  DatagramReceiver group, first, second;
  ASSERT_TRUE(group.open(55555, "239.135.1.7"));
  ASSERT_TRUE(first.open(47301));
  ASSERT_TRUE(second.open(47302));
  OpenTrackIOSender sender;
  sender.sourceNumber = 7;
  sender.start();
  sender.addDestination("127.0.0.1:0");       // no port
  sender.addDestination("127.0.0.1:65536");   // out of range
  sender.addDestination("127.0.0.1");         // no port at all
  sender.addDestination(" 127.0.0.1 :47301");
  sender.addDestination("127.0.0.1: 47302");
  sender.setSequenceNumber(65534);

  const std::string text(2500, 'j');
  sender.sendPayload(text);
  for (DatagramReceiver* receiver : {&group, &first, &second}) {
    auto datagrams = receiver->receive(3);
    ASSERT_EQ(datagrams.size(), 3u);
    // Datagrams may arrive in any order (Wine's loopback has delivered the last one first): a receiver
    // puts the segments back in order by their offsets.
    std::sort(datagrams.begin(), datagrams.end(),
              [](const std::string& a, const std::string& b) { return test::be32(a, 8) < test::be32(b, 8); });
    const std::uint16_t numbers[] = {65534, 65535, 1};
    std::string joined;
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(be16(datagrams[i], 6), numbers[i]);
      EXPECT_TRUE(checksumValid(datagrams[i]));
      joined += datagrams[i].substr(16);
    }
    EXPECT_EQ(joined, text);
  }
  // Skipped entries are skipped silently: nothing tried, nothing logged.
  EXPECT_EQ(log.count(LogLevel::Error, "UdpChannel"), 0u);
  EXPECT_EQ(sender.sequenceNumber(), 2);
}

TEST_F(OpenTrackIOSenderNetTest, NewSourceNumberMovesToItsGroupAtTheNextDatagram) {
  // One receiver at a time: a Linux socket bound to the wildcard address gets the datagrams of every
  // group joined by any socket on the host, so two receivers on port 55555 could not tell groups apart.
  OpenTrackIOSender sender;
  sender.start();
  {
    DatagramReceiver one;
    ASSERT_TRUE(one.open(55555, "239.135.1.1"));
    sender.sendPayload("{}");
    ASSERT_EQ(one.receive(1).size(), 1u);
  }
  DatagramReceiver two;
  ASSERT_TRUE(two.open(55555, "239.135.1.2"));
  sender.sourceNumber = 2;
  EXPECT_EQ(sender.multicastDestinationText(), "239.135.1.2:55555");
  sender.sendPayload("{}");
  const auto moved = two.receive(1);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(be16(moved[0], 6), 2);  // numbering runs on across the change
}

}  // namespace
}  // namespace tarvo
