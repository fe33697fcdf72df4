/*
 * Sends camera samples through real UDP sockets and checks which receivers get which bytes, how
 * often, and what is counted and logged when a destination fails. The fixture opens one receiver
 * in the multicast group and one on a loopback port before anything is sent, because UDP keeps
 * nothing for a socket that is not there yet. Each test then starts the sender on an interface,
 * adds destinations, sends, and drains both receivers. The sender's clock is fixed, so the
 * expected text can be worked out beforehand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/log_capture.h"
#include "common/private_network.h"
#include "common/samples.h"
#include "common/wine.h"
#include "net/tarvo2_sender.h"
#include "net/udp_channel.h"

namespace tarvo {
namespace {

using namespace std::chrono;
using test::LogCapture;

// Used both for the sender's clock and for the expected text; the two must agree or the timestamps
// would differ.
const WallClock::time_point kSendTime = sys_days{year{2024} / May / 1} + hours{12} + seconds{7};

CameraSample sampleA() { return test::makeSample("A", {100, 200, 300}, {1.5f, 2.8f, 35.0f}); }

// Everything that arrives within `wait` on a non-blocking channel.
std::vector<std::string> drain(UdpChannel& channel, milliseconds wait = milliseconds{300}) {
  std::vector<std::string> got;
  char buffer[2048];
  // The whole window is waited out even after something has arrived, so a surplus datagram is
  // caught as well. Each call therefore costs its full `wait`, and checks made after another drain
  // use a shorter one.
  auto deadline = steady_clock::now() + wait;
  while (steady_clock::now() < deadline) {
    int n = channel.receive(buffer, sizeof buffer);
    // Zero (nothing waiting) and -1 (an error) are treated alike, so a broken channel looks like
    // silence here. After a hit the loop reads on without sleeping.
    if (n > 0) {
      got.emplace_back(buffer, static_cast<std::size_t>(n));
    } else {
      std::this_thread::sleep_for(milliseconds{1});
    }
  }
  return got;
}

class Tarvo2SenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PRIVATE_NETWORK();
    sender.setWallClock([] { return kSendTime; });
    ASSERT_TRUE(groupReceiver.create());
    ASSERT_TRUE(groupReceiver.setNonBlocking(true));
    ASSERT_TRUE(groupReceiver.joinGroup(kTarvo2DataGroup, kTarvo2DataPort));
    ASSERT_TRUE(unicastReceiver.create());
    ASSERT_TRUE(unicastReceiver.setNonBlocking(true));
    // Port 0 lets the system choose a free port. It is read back below, because the destination
    // text needs the real number.
    ASSERT_TRUE(unicastReceiver.bind(0, "127.0.0.1"));
    std::string address;
    ASSERT_TRUE(unicastReceiver.localAddress(address, unicastPort));
  }

  std::string unicastDestination() const { return "127.0.0.1:" + std::to_string(unicastPort); }

  // Left unstarted by SetUp, since the interface given to start is what the tests vary.
  Tarvo2Sender sender;
  UdpChannel groupReceiver;
  UdpChannel unicastReceiver;
  std::uint16_t unicastPort = 0;
  // Made by the same function that formats the message, so these tests check delivery and not the
  // wording. A fixture is built anew for each test.
  const std::string expected = encoderDataText(sampleA(), kSendTime);
};

TEST_F(Tarvo2SenderTest, GroupAndUnicastDestinationReceiveTheSameBytes) {
  TARVO_SKIP_UNDER_WINE(test::kGroupEcho);
  ASSERT_TRUE(sender.start("ANY"));
  sender.addDestination(unicastDestination());
  sender.send(sampleA());
  // The group is drained first; a datagram for the other receiver waits in its socket's buffer
  // meanwhile.
  EXPECT_EQ(drain(groupReceiver), std::vector<std::string>{expected});
  EXPECT_EQ(drain(unicastReceiver), std::vector<std::string>{expected});
}

TEST_F(Tarvo2SenderTest, LoopbackInterfaceByAddress) {
  TARVO_SKIP_UNDER_WINE(test::kGroupEcho);
  ASSERT_TRUE(sender.start("127.0.0.1"));
  sender.send(sampleA());
  EXPECT_EQ(drain(groupReceiver), std::vector<std::string>{expected});
  EXPECT_TRUE(drain(unicastReceiver, milliseconds{50}).empty());  // empty list: only the group datagram
}

TEST_F(Tarvo2SenderTest, DestinationAddedTwiceReceivesTwice) {
  TARVO_SKIP_UNDER_WINE(test::kGroupEcho);
  ASSERT_TRUE(sender.start(""));
  sender.addDestination(unicastDestination());
  sender.addDestination(unicastDestination());
  sender.send(sampleA());
  // The outer parentheses keep the comma between the braces from being read as a separator of
  // macro arguments.
  EXPECT_EQ(drain(unicastReceiver), (std::vector<std::string>{expected, expected}));
  EXPECT_EQ(drain(groupReceiver, milliseconds{50}).size(), 1u);
}

TEST_F(Tarvo2SenderTest, BadDestinationsFailOrAreSkippedAndTheRestStillArrive) {
  ASSERT_TRUE(sender.start("ANY"));
  sender.addDestination("127.0.0.1:0");           // attempted, fails with a logged error
  sender.addDestination("10.0.0.9");              // no port: skipped, nothing sent
  sender.addDestination(unicastDestination());
  // Started after the first three entries are added, so the counts below cover only the failing
  // lookup and the two sends.
  LogCapture log;
  sender.addDestination("no-such-host.invalid:9");  // lookup fails once, off the worker: logged once, skipped
  // The lookup runs on its own, so without this wait its warning might not have been logged when
  // it is counted.
  ASSERT_TRUE(sender.waitForLookups(10000));
  sender.send(sampleA());
  sender.send(sampleA());
  EXPECT_EQ(log.count(LogLevel::Error, "UdpChannel"), 2u);  // per send: port 0
  // Two sends, each reaching the group and the good destination, make 4; the port 0 entry fails
  // once per send, which makes the 2 errors.
  EXPECT_EQ(sender.counters.datagramsSent.load(), 4u);       // group and the good destination, twice
  EXPECT_EQ(sender.counters.sendErrors.load(), 2u);
  EXPECT_EQ(log.count(LogLevel::Warning, "Tarvo2Sender", "Destination \"no-such-host.invalid:9\""), 1u);
  // Each destination has its own socket and its own counts.
  const auto tallies = sender.destinationTallies();
  // The entry without a port and the one whose lookup failed have no tally, so the good
  // destination moves up to index 1 although it was added third.
  ASSERT_EQ(tallies.size(), 2u);
  EXPECT_EQ(tallies[0].entry, "127.0.0.1:0");
  EXPECT_EQ(std::tie(tallies[0].sent, tallies[0].dropped, tallies[0].failed), std::make_tuple(0u, 0u, 2u));
  EXPECT_EQ(tallies[1].entry, unicastDestination());
  EXPECT_EQ(std::tie(tallies[1].sent, tallies[1].dropped, tallies[1].failed), std::make_tuple(2u, 0u, 0u));
  EXPECT_EQ(drain(unicastReceiver).size(), 2u);
  EXPECT_EQ(drain(groupReceiver, milliseconds{50}).size(), 2u);
}

TEST_F(Tarvo2SenderTest, InterfaceThatCannotBeBoundLeavesUnicastWorking) {
  TARVO_SKIP_UNDER_WINE("binding to an address no interface has succeeds");
  LogCapture log;
  // Not a local address: the bind fails, so nothing is sent towards it.
  EXPECT_FALSE(sender.start("10.9.9.9"));
  sender.addDestination(unicastDestination());
  // Drops what the failed start logged, so that the next count belongs to send alone.
  log.clear();
  sender.send(sampleA());
  EXPECT_EQ(log.count(LogLevel::Error, "UdpChannel"), 1u);  // the group send without a target
  EXPECT_EQ(drain(unicastReceiver), std::vector<std::string>{expected});
  EXPECT_TRUE(drain(groupReceiver, milliseconds{50}).empty());
}

}  // namespace
}  // namespace tarvo
