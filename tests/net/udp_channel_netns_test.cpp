/*
 * Exercises UdpChannel on real sockets: multicast and unicast delivery, the addresses and ports it
 * reports, and its failures. A delivery test creates the receiver, makes it non-blocking and binds
 * or joins it before the sender sends, then polls for the datagram. The failure tests capture the
 * log and count entries, because a failing call must both return false or -1 and log an error. The
 * last test is a plain function check and does without the fixture.
 */
#include "net/udp_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/log_capture.h"
#include "common/private_network.h"
#include "common/wine.h"

namespace tarvo {
namespace {

using test::LogCapture;

// Polls a non-blocking channel for up to two seconds.
int receiveWithin(UdpChannel& channel, char* buffer, std::size_t capacity) {
  // receive gives 0 while nothing is waiting, so any other result ends the wait: a byte count, or
  // -1 for an error. A result of 0 from here means the time ran out. On a blocking channel the
  // first receive could hang past the deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < deadline) {
    int got = channel.receive(buffer, capacity);
    if (got != 0) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 0;
}

class UdpChannelTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a new test that opens sockets belongs in this fixture
  // too.
  void SetUp() override { TARVO_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_F(UdpChannelTest, MulticastJoinSendReceiveOnLoopback) {
  const std::string group = "239.255.40.1";
  const std::uint16_t port = 47001;
  UdpChannel receiver, sender;
  ASSERT_TRUE(receiver.create());
  ASSERT_TRUE(receiver.setNonBlocking(true));
  ASSERT_TRUE(receiver.joinGroup(group, port));
  ASSERT_TRUE(sender.create());
  ASSERT_TRUE(sender.connectGroup(group, port));

  std::string address;
  std::uint16_t localPort = 0;
  ASSERT_TRUE(receiver.localAddress(address, localPort));
  // The receiver is bound to the wildcard address, not to the group's, while its port is the
  // group's.
  EXPECT_EQ(address, "0.0.0.0");
  EXPECT_EQ(localPort, port);

  const std::string text = "hello group";
  ASSERT_EQ(sender.send(text.data(), text.size()), static_cast<int>(text.size()));
  char buffer[256];
  int got = receiveWithin(receiver, buffer, sizeof buffer);
  ASSERT_EQ(got, static_cast<int>(text.size()));
  // The buffer is not NUL-terminated by this code, so the string is built from the received
  // length.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(got)), text);

  std::string from;
  std::uint16_t fromPort = 0;
  ASSERT_TRUE(receiver.lastSender(from, fromPort));
  // The source address is whatever the group route prefers (0.0.0.0 on a bare loopback route).
  EXPECT_FALSE(from.empty());
  // A sending socket takes an ephemeral port, never the group's: a receiver on this machine may bind it.
  EXPECT_NE(fromPort, port);
  EXPECT_NE(fromPort, 0);
}

TEST_F(UdpChannelTest, MulticastOnTheLoopbackInterfaceByAddress) {
  const std::string group = "239.255.40.2";
  const std::uint16_t port = 47002;
  UdpChannel receiver, sender;
  ASSERT_TRUE(receiver.create());
  ASSERT_TRUE(receiver.setNonBlocking(true));
  ASSERT_TRUE(receiver.joinGroup(group, port, "127.0.0.1"));
  ASSERT_TRUE(sender.create());
  ASSERT_TRUE(sender.connectGroup(group, port, "127.0.0.1"));
  std::string address;
  std::uint16_t localPort = 0;
  ASSERT_TRUE(sender.localAddress(address, localPort));
  // Naming an interface binds the sender to that interface's address; the port is still chosen by
  // the system.
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_NE(localPort, port);  // ephemeral, on the interface's address

  ASSERT_EQ(sender.send("x", 1), 1);
  char buffer[16];
  EXPECT_EQ(receiveWithin(receiver, buffer, sizeof buffer), 1);
}

TEST_F(UdpChannelTest, UnicastSendReceiveAndSender) {
  UdpChannel receiver, sender;
  ASSERT_TRUE(receiver.create());
  ASSERT_TRUE(receiver.setNonBlocking(true));
  ASSERT_TRUE(receiver.bind(0, "127.0.0.1"));
  std::string receiverAddress;
  std::uint16_t receiverPort = 0;
  ASSERT_TRUE(receiver.localAddress(receiverAddress, receiverPort));
  EXPECT_EQ(receiverAddress, "127.0.0.1");
  // Port 0 was only the request to pick one. The sender below needs the real port as its target.
  ASSERT_NE(receiverPort, 0);

  char buffer[64];
  std::string from;
  std::uint16_t fromPort = 0;
  EXPECT_EQ(receiver.receive(buffer, sizeof buffer), 0);  // nothing waiting
  // Before the first datagram there is no sender to report, so the call fails.
  EXPECT_FALSE(receiver.lastSender(from, fromPort));

  ASSERT_TRUE(sender.create());
  // A host name is given here, so the lookup is covered as well as the delivery.
  ASSERT_TRUE(sender.setRemote("localhost", receiverPort));
  ASSERT_EQ(sender.send("abc", 3), 3);
  ASSERT_EQ(receiveWithin(receiver, buffer, sizeof buffer), 3);
  std::string senderAddress;
  std::uint16_t senderPort = 0;
  ASSERT_TRUE(sender.localAddress(senderAddress, senderPort));  // bound by the first send
  ASSERT_TRUE(receiver.lastSender(from, fromPort));
  EXPECT_EQ(from, "127.0.0.1");
  EXPECT_EQ(fromPort, senderPort);
}

// A channel that was never created and one that was closed must behave alike. Two channels, two
// rounds and two calls per round make the 8 errors, so repeated failures are not merged into one
// entry.
TEST_F(UdpChannelTest, ChannelWithoutSocketFailsAndLogsAtEveryCall) {
  LogCapture log;
  UdpChannel never;
  UdpChannel closed;
  ASSERT_TRUE(closed.create());
  closed.close();
  EXPECT_FALSE(closed.isOpen());
  char buffer[8];
  for (UdpChannel* channel : {&never, &closed}) {
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(channel->send("x", 1), -1);
      EXPECT_EQ(channel->receive(buffer, sizeof buffer), -1);
    }
  }
  EXPECT_EQ(log.count(LogLevel::Error, "UdpChannel"), 8u);
  std::string address;
  std::uint16_t port = 0;
  EXPECT_FALSE(closed.localAddress(address, port));
  EXPECT_TRUE(closed.create());  // a closed channel can be created again
}

TEST_F(UdpChannelTest, CreateTwiceFails) {
  LogCapture log;
  UdpChannel channel;
  ASSERT_TRUE(channel.create());
  // The refused second call must leave the first socket open, as the last check shows.
  EXPECT_FALSE(channel.create());
  EXPECT_EQ(log.count(LogLevel::Error, "UdpChannel"), 1u);
  EXPECT_TRUE(channel.isOpen());
}

TEST_F(UdpChannelTest, UnresolvableRemoteClearsTheTarget) {
  LogCapture log;
  UdpChannel receiver, channel;
  ASSERT_TRUE(receiver.create());
  ASSERT_TRUE(receiver.bind(0, "127.0.0.1"));
  std::string address;
  std::uint16_t port = 0;
  ASSERT_TRUE(receiver.localAddress(address, port));
  ASSERT_TRUE(channel.create());
  // A good target comes first, on a port that is really bound, so that the later send can fail
  // only because the failed lookup removed it.
  ASSERT_TRUE(channel.setRemote("127.0.0.1", port));
  EXPECT_FALSE(channel.setRemote("no-such-host.invalid", port));
  // Forgets the entries of the failed lookup; the count below is meant for the send alone.
  log.clear();
  EXPECT_EQ(channel.send("x", 1), -1);  // the earlier target is gone too
  EXPECT_EQ(log.count(LogLevel::Error, "UdpChannel"), 1u);
}

TEST_F(UdpChannelTest, PlatformSendErrorIsLoggedWithItsText) {
  LogCapture log;
  UdpChannel channel;
  ASSERT_TRUE(channel.create());
  // Port 0 is accepted as a target, and only the send is refused by the system.
  ASSERT_TRUE(channel.setRemote("127.0.0.1", 0));
  EXPECT_EQ(channel.send("x", 1), -1);
  // Entries of all modules are fetched here, so a stray message from elsewhere would fail the size
  // check too. The one entry has to name the target and carry the system's error text.
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].module, "UdpChannel");
  EXPECT_NE(entries[0].text.find("127.0.0.1:0"), std::string::npos) << entries[0].text;
  EXPECT_NE(entries[0].text.find("Invalid argument"), std::string::npos) << entries[0].text;
}

TEST_F(UdpChannelTest, InterfaceThatIsNotLocalFailsAndLeavesNoTarget) {
  TARVO_SKIP_UNDER_WINE("binding to an address no interface has succeeds");
  LogCapture log;
  UdpChannel lowerCaseAny, foreign;
  ASSERT_TRUE(lowerCaseAny.create());
  // Only the exact spelling "ANY" or an empty string stands for the default interface. In lower
  // case it is taken as an interface of that name, and the join fails.
  EXPECT_FALSE(lowerCaseAny.joinGroup("239.255.40.3", 47003, "any"));
  ASSERT_TRUE(foreign.create());
  // Bind fails (not a local address), so nothing is ever sent towards that network.
  EXPECT_FALSE(foreign.connectGroup("239.255.40.3", 47003, "10.9.9.9"));
  log.clear();
  EXPECT_EQ(foreign.send("x", 1), -1);
  EXPECT_EQ(log.count(LogLevel::Error, "UdpChannel"), 1u);
}

// The comparison respects case, which is what makes the lower-case join above fail.
TEST(UdpChannelNames, AnyInterface) {
  EXPECT_TRUE(isAnyInterface(""));
  EXPECT_TRUE(isAnyInterface("ANY"));
  EXPECT_FALSE(isAnyInterface("any"));
  EXPECT_FALSE(isAnyInterface("127.0.0.1"));
}

}  // namespace
}  // namespace tarvo
