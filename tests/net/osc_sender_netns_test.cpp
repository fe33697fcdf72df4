/*
 * Sends OSC bundles through real loopback sockets and checks what arrives, which targets are open
 * and what is logged. Where datagrams are counted, the receivers are bound before the first send,
 * since UDP drops a datagram that finds no listener. Each send() gives an open target two
 * datagrams, so the expected counts are twice the number of sends.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/private_network.h"
#include "common/samples.h"
#include "net/osc_sender.h"
#include "output_receiver.h"

namespace tarvo {
namespace {

using test::DatagramReceiver;
using test::LogCapture;

class OscSenderNetTest : public ::testing::Test {
 protected:
  void SetUp() override { TARVO_REQUIRE_PRIVATE_NETWORK(); }

  static CameraSample sample() { return test::makeSample("Cam 1", {100, 200, 300}, {1.5f, 2.8f, 35.0f}); }
};

TEST_F(OscSenderNetTest, EachTargetGetsTheRawThenTheMappedBundle) {
  DatagramReceiver receiver;
  ASSERT_TRUE(receiver.open(47201));
  OscSender sender;
  sender.addDestination("127.0.0.1:47201");
  sender.sendAsInteger = true;
  sender.send(sample());
  // Compares in order of arrival, raw bundle first; the mapped one is built with true to match
  // sendAsInteger.
  EXPECT_EQ(receiver.receive(2), (std::vector<std::string>{oscRawBundle(sample()), oscMappedBundle(sample(), true)}));
  EXPECT_EQ(sender.openTargets(), sender.destinations());
}

TEST_F(OscSenderNetTest, ListChangeClosesAllTargetsAndOpensTheRemainingOnes) {
  DatagramReceiver a, b;
  ASSERT_TRUE(a.open(47211));
  ASSERT_TRUE(b.open(47212));
  OscSender sender;
  sender.addDestination("127.0.0.1:47211");
  sender.addDestination("127.0.0.1:47212");
  sender.send(sample());
  EXPECT_EQ(sender.openTargets(), (std::vector<std::string>{"127.0.0.1:47211", "127.0.0.1:47212"}));
  EXPECT_EQ(a.receive(2).size(), 2u);
  EXPECT_EQ(b.receive(2).size(), 2u);

  // Position 0 is port 47211. Both receivers were emptied above, so whatever they get from here on
  // comes from the second send.
  sender.removeDestination(0);
  // Targets follow the list only at the next send.
  EXPECT_EQ(sender.openTargets().size(), 2u);
  sender.send(sample());
  EXPECT_EQ(sender.openTargets(), (std::vector<std::string>{"127.0.0.1:47212"}));
  EXPECT_EQ(b.receive(2).size(), 2u);
  // The pause in drain() gives a late datagram to the removed target time to show up.
  EXPECT_TRUE(a.drain().empty());
}

TEST_F(OscSenderNetTest, UnresolvableHostIsLoggedOncePerChangeAndSkippedWhileOthersWork) {
  LogCapture log;
  DatagramReceiver receiver;
  ASSERT_TRUE(receiver.open(47221));
  OscSender sender;
  sender.addDestination(":9000");         // no host: refused with an error when added
  sender.addDestination("127.0.0.1");     // not host:port: skipped without a message
  sender.addDestination("127.0.0.1:47221");
  sender.addDestination("no-such-host.invalid:9000");
  // The lookup has to be finished before the count below, or its warning could still be on the
  // way.
  ASSERT_TRUE(sender.waitForLookups(10000));
  const std::size_t warnings = log.count(LogLevel::Warning, "OscSender", "Destination \"no-such-host.invalid:9000\"");
  EXPECT_EQ(warnings, 1u);
  for (int i = 0; i < 3; ++i) sender.send(sample());

  EXPECT_EQ(sender.openTargets(), (std::vector<std::string>{"127.0.0.1:47221"}));
  // Three sends of two bundles each to the single open target.
  EXPECT_EQ(receiver.receive(6).size(), 6u);
  EXPECT_EQ(log.count(LogLevel::Error, "OscSender", "Cannot open OSC destination \":9000\": no host"), 1u);
  EXPECT_EQ(log.count(LogLevel::Warning, "OscSender"), warnings);  // sending logs nothing more

  // A change of the list looks the name up again (and logs again).
  sender.addDestination("127.0.0.1:47222");
  ASSERT_TRUE(sender.waitForLookups(10000));
  sender.send(sample());
  EXPECT_EQ(log.count(LogLevel::Warning, "OscSender"), warnings + 1);
  // Port 47222 counts as open although nothing listens there, as UDP needs no peer; the unresolved
  // name stays out.
  EXPECT_EQ(sender.openTargets().size(), 2u);
}

TEST_F(OscSenderNetTest, BroadcastAddressIsAccepted) {
  LogCapture log;
  OscSender sender;
  sender.addDestination("127.255.255.255:47231");
  sender.send(sample());
  EXPECT_EQ(sender.openTargets(), (std::vector<std::string>{"127.255.255.255:47231"}));
  EXPECT_EQ(log.count(LogLevel::Error, "OscSender"), 0u);
}

}  // namespace
}  // namespace tarvo
