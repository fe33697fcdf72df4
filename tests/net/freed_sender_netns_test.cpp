/*
 * Sends samples through a FreeDSender to UDP receivers on the loopback interface and compares the
 * datagrams with the bytes freeDMessage builds for the same sample. Each test opens its receivers
 * before the first send, then reads the expected number of messages and drains the rest to catch
 * extras. The sender's counters and the captured log are checked beside the traffic, so failed and
 * skipped destinations are covered too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/private_network.h"
#include "common/samples.h"
#include "net/freed_sender.h"
#include "output_receiver.h"

namespace tarvo {
namespace {

using test::DatagramReceiver;
using test::LogCapture;

class FreeDSenderNetTest : public ::testing::Test {
 protected:
  void SetUp() override { TARVO_REQUIRE_PRIVATE_NETWORK(); }

  static CameraSample sample(std::uint8_t id, std::int32_t focus) {
    CameraSample s = test::makeSample("Cam " + std::to_string(id), {focus, 200, 300}, {1.5f, 2.8f, 35.0f});
    s.freeDId = id;
    return s;
  }
  // Built with an explicit size because the message holds zero bytes, at which a plain C string
  // would end.
  static std::string message(const CameraSample& s) {
    const FreeDMessage m = freeDMessage(s, s.freeDId);
    return {reinterpret_cast<const char*>(m.data()), m.size()};
  }
};

TEST_F(FreeDSenderNetTest, EveryDestinationGetsEverySampleWithTheCamerasId) {
  DatagramReceiver a, b;
  ASSERT_TRUE(a.open(47301));
  ASSERT_TRUE(b.open(47302));
  FreeDSender sender;
  sender.addDestination("127.0.0.1:47301");
  sender.addDestination("127.0.0.1:47302");
  sender.addDestination("127.0.0.1:47301");  // twice: every message twice
  const CameraSample first = sample(3, 5120), second = sample(200, 6000);
  sender.send(first);
  sender.send(second);
  // Both entries for this port are served within one send, so the copies of a sample arrive
  // together, before the next sample.
  EXPECT_EQ(a.receive(4), (std::vector<std::string>{message(first), message(first), message(second), message(second)}));
  EXPECT_EQ(b.receive(2), (std::vector<std::string>{message(first), message(second)}));
  EXPECT_EQ(sender.counters.datagramsSent.load(), 6u);  // three entries, two samples
  EXPECT_EQ(sender.counters.sendErrors.load(), 0u);
  EXPECT_EQ(static_cast<unsigned char>(message(second)[1]), 200);

  // Indices shift after a removal: dropping 0 leaves 47302, 47301, so index 1 is now the second
  // 47301 entry and only 47302 remains.
  sender.removeDestination(0);
  sender.removeDestination(1);
  sender.send(first);
  EXPECT_EQ(b.receive(1), std::vector<std::string>{message(first)});
  EXPECT_TRUE(a.drain().empty());
  EXPECT_TRUE(b.drain().empty());
}

TEST_F(FreeDSenderNetTest, EmptyListSendsNothing) {
  DatagramReceiver receiver;
  ASSERT_TRUE(receiver.open(47311));
  LogCapture log;
  FreeDSender sender;
  sender.send(sample(1, 1));
  sender.addDestination("127.0.0.1:47311");
  sender.removeDestination(0);
  sender.send(sample(1, 1));
  EXPECT_TRUE(receiver.drain().empty());
  EXPECT_TRUE(log.entries().empty());
  EXPECT_EQ(sender.counters.datagramsSent.load() + sender.counters.sendErrors.load(), 0u);
}

TEST_F(FreeDSenderNetTest, UnusableAndUnresolvableEntriesAreSkippedWhileOthersWork) {
  DatagramReceiver receiver;
  ASSERT_TRUE(receiver.open(47321));
  LogCapture log;
  FreeDSender sender;
  sender.addDestination("127.0.0.1:0");
  sender.addDestination(":47321");
  sender.addDestination("255.255.255.255:47321");  // cannot leave (no broadcast): a send error each time
  sender.addDestination("localhost:47321");
  sender.addDestination("no-such-host.invalid:47321");  // last: looked up with one list only
  // Names are looked up on another thread; without this wait the first sample could go out before
  // localhost has an address.
  ASSERT_TRUE(sender.waitForLookups(10000));
  sender.send(sample(9, 1));
  sender.send(sample(9, 2));
  EXPECT_EQ(receiver.receive(2), (std::vector<std::string>{message(sample(9, 1)), message(sample(9, 2))}));
  EXPECT_TRUE(receiver.drain().empty());
  EXPECT_EQ(log.count(LogLevel::Error, "FreeDSender"), 2u);  // no port, no host: when added
  // Logged once per change of the list, and this entry was in one list only.
  EXPECT_EQ(log.count(LogLevel::Warning, "FreeDSender", "Destination \"no-such-host.invalid:47321\""), 1u);
  // One failing destination times two samples; the failure does not keep the localhost entry from
  // getting both.
  EXPECT_EQ(log.count(LogLevel::Error, "UdpChannel"), 2u);
  EXPECT_EQ(sender.counters.datagramsSent.load(), 2u);
  EXPECT_EQ(sender.counters.sendErrors.load(), 2u);
}

}  // namespace
}  // namespace tarvo
