// The device listener on real sockets in a private network namespace: the definition multicast at
// start and on announcement, readings from a peer on loopback, the per-poll bound, and the engine
// adopting a new device in the same cycle it first reports.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/private_network.h"
#include "common/wine.h"
#include "engine/encoder_manager.h"
#include "net/tarvo2_listener.h"
#include "net/udp_channel.h"

namespace tarvo {
namespace {

using namespace std::chrono;

// A device on loopback: joined to the group, sending to it from 127.0.0.1 (a multicast datagram
// from a socket bound to the wildcard address leaves loopback with the source 0.0.0.0).
struct Peer {
  Peer() {
    EXPECT_TRUE(channel.create());
    EXPECT_TRUE(channel.setNonBlocking(true));
    EXPECT_TRUE(channel.joinGroup(kTarvo2DeviceGroup, kTarvo2DevicePort, "127.0.0.1"));
    EXPECT_TRUE(sender.create());
    EXPECT_TRUE(sender.bind(0, "127.0.0.1"));
    EXPECT_TRUE(sender.setRemote(kTarvo2DeviceGroup, kTarvo2DevicePort));
  }
  void send(const std::string& text) { EXPECT_EQ(sender.send(text.data(), text.size()), static_cast<int>(text.size())); }
  // Datagrams that arrive within `wait`.
  std::vector<std::string> receive(milliseconds wait = milliseconds{300}) {
    std::vector<std::string> got;
    char buffer[2048];
    for (auto deadline = steady_clock::now() + wait; steady_clock::now() < deadline;) {
      int n = channel.receive(buffer, sizeof buffer);
      if (n > 0) got.emplace_back(buffer, static_cast<std::size_t>(n));
      else std::this_thread::sleep_for(milliseconds{1});
    }
    return got;
  }
  UdpChannel channel;
  UdpChannel sender;
};

std::string vpos(const std::string& name, int value, const std::string& timecode = "Free Run") {
  return R"({"type":"vpos_encoder","DeviceName":")" + name + R"(","RawValue":)" + std::to_string(value) +
         R"(,"Timecode":")" + timecode + R"("})";
}

// Polls until `done` or a generous limit; datagrams on loopback arrive within microseconds.
template <typename Done>
void pollUntil(Tarvo2Listener& listener, Done done) {
  for (auto deadline = steady_clock::now() + seconds{5}; !done() && steady_clock::now() < deadline;) {
    listener.poll();
    std::this_thread::sleep_for(milliseconds{1});
  }
}

class Tarvo2ListenerNetwork : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { TARVO_REQUIRE_PRIVATE_NETWORK(); }
};

class Tarvo2ListenerSockets : public testing::Test {
 protected:
  void SetUp() override { TARVO_REQUIRE_PRIVATE_NETWORK(); }
};

TEST_P(Tarvo2ListenerNetwork, DefinitionAtStartAndOnAnnouncementReadingsNamedBySender) {
  TARVO_SKIP_UNDER_WINE(test::kGroupEcho);
  Peer peer;
  Tarvo2Listener listener;
  testing::internal::CaptureStdout();
  listener.start(GetParam());
  const std::string definition = protocolDefinitionText();
  std::vector<std::string> got = peer.receive();
  EXPECT_EQ(got, std::vector<std::string>{definition});

  peer.send(R"({"type":"device_announcement"})");
  // Poll a while: the announcement is handled within the first few polls.
  const auto until = steady_clock::now() + milliseconds{200};
  pollUntil(listener, [&] { return steady_clock::now() > until; });
  const std::string out = testing::internal::GetCapturedStdout();
  got = peer.receive();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), definition);  // the peer hears its own announcement first

  peer.send(vpos("Lens A", 5120));
  pollUntil(listener, [&] { return listener.deviceEncoders.count("Lens A@127.0.0.1") > 0; });
  ASSERT_EQ(listener.deviceEncoders.count("Lens A@127.0.0.1"), 1u);
  EXPECT_EQ(listener.deviceEncoders.at("Lens A@127.0.0.1")->rawValue.get(), 5120);
  const std::string address = std::string(GetParam()) == "127.0.0.1" ? "127.0.0.1" : "0.0.0.0";
  const std::string sentLine = std::to_string(definition.size()) + "\n";
  EXPECT_EQ(out, "listening on " + address + "\n" + sentLine + "New Device Connected\n" + sentLine);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, Tarvo2ListenerNetwork, testing::Values("ANY", "", "127.0.0.1"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).empty() ? std::string("empty") : info.index == 0 ? "ANY" : "loopback";
                         });

TEST_F(Tarvo2ListenerSockets, EachPollReadsAtMostItsShareTheRestWaits) {
  Peer peer;
  Tarvo2Listener listener;
  listener.start("127.0.0.1");
  const int total = 3 * Tarvo2Listener::kMaxDatagramsPerPoll + 2;
  for (int i = 1; i <= total; ++i) peer.send(vpos("A", i));
  std::this_thread::sleep_for(milliseconds{100});  // all of them queued in the socket
  listener.poll();  // the own definition from start comes first
  listener.poll();
  ASSERT_EQ(listener.deviceEncoders.count("A@127.0.0.1"), 1u);
  auto& encoder = listener.deviceEncoders.at("A@127.0.0.1");
  // The first poll read the definition and kMax - 1 readings, the second kMax more.
  EXPECT_EQ(encoder->rawValue.get(), 2 * Tarvo2Listener::kMaxDatagramsPerPoll - 1);
  pollUntil(listener, [&] { return encoder->rawValue.get() == total; });
  EXPECT_EQ(encoder->rawValue.get(), total);
}

TEST_F(Tarvo2ListenerSockets, NewDeviceAdoptedInTheCycleOfItsFirstReadingAndItsTimecodeTicks) {
  Peer peer;
  Tarvo2Listener listener;
  listener.start("127.0.0.1");
  EncoderManager manager;
  manager.addDeviceLink(&listener);
  manager.setExternalTimecodeSource(&listener);
  {
    auto none = std::make_unique<EncoderObject>();
    none->name = "None";
    manager.addEncoder(std::move(none));
  }
  peer.send(vpos("Old", 1));
  pollUntil(listener, [&] { return !listener.newEncoderNames.empty(); });
  EncoderList adopted;
  listener.adoptNewEncoders(adopted);
  for (auto& encoder : adopted) manager.addEncoder(std::move(encoder));
  peer.send(vpos("New", 2, "10:00:00:01"));
  peer.send(vpos("Old", 3, "10:00:00:01"));
  std::this_thread::sleep_for(milliseconds{100});
  manager.runIteration();  // one cycle: poll, adopt, tick on the new timecode text
  std::vector<std::string> names;
  for (const auto& e : manager.encoders()) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"None", "Old@127.0.0.1", "New@127.0.0.1"}));
  EXPECT_EQ(manager.encoders()[1]->rawValue.get(), 3);
  EXPECT_EQ(manager.encoders()[2]->rawValue.get(), 2);
  EXPECT_EQ(manager.currentTimecode(), "10:00:00:01");
  EXPECT_NE(manager.lastTimecodeChange(), 0u);
}

}  // namespace
}  // namespace tarvo
