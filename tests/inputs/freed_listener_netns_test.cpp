// FreeD in on real sockets, in a private network namespace: datagrams sent to a listed port reach the
// encoders from the input's own thread, our own FreeD output pointed at the port is read back, a
// burst of broken datagrams is counted and warned about once, and ports come and go while it runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/private_network.h"
#include "common/samples.h"
#include "inputs/freed_listener.h"
#include "inputs/wait_for.h"
#include "net/freed_sender.h"
#include "platform/socket.h"

namespace tarvo {
namespace {

constexpr std::uint16_t kPort = 40001;
constexpr std::uint32_t kLoopback = 0x7F000001;

class FreeDInput : public testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PRIVATE_NETWORK();
    sender_ = socketOpenUdp();
    ASSERT_NE(sender_, kInvalidSocket);
  }
  void TearDown() override {
    listener.stopLink();
    if (sender_ != kInvalidSocket) socketClose(sender_);
  }
  void send(const std::vector<std::uint8_t>& bytes, std::uint16_t port = kPort) {
    ASSERT_EQ(socketSendTo(sender_, bytes.data(), bytes.size(), Ipv4Endpoint{kLoopback, port}),
              static_cast<int>(bytes.size()));
  }
  // The engine's side: adopts what the input made so far.
  EncoderObject* encoder(const std::string& name) {
    listener.adoptNewEncoders(engine);
    for (auto& e : engine)
      if (e->name == name) return e.get();
    return nullptr;
  }
  bool socketOpen(std::size_t count) {
    const auto status = listener.status();
    if (status.size() != count) return false;
    for (const auto& s : status)
      if (!s.open) return false;
    return true;
  }

  FreeDListener listener;
  EncoderList engine;
  SocketHandle sender_ = kInvalidSocket;
};

std::vector<std::uint8_t> bytesOf(const FreeDMessage& m) { return {m.begin(), m.end()}; }

TEST_F(FreeDInput, OurOwnOutputPointedAtTheInputIsReadBack) {
  listener.addPort(kPort);
  listener.startLink();
  ASSERT_TRUE(test::waitFor([&] { return socketOpen(1); }));

  FreeDSender output;
  output.addDestination("127.0.0.1:" + std::to_string(kPort));
  CameraSample sample = test::makeSample("Camera 1", {5120, 812, 300}, {});
  sample.freeDId = 12;
  ASSERT_TRUE(test::waitFor([&] {
    output.send(sample);  // sockets open with the first send after the destination resolved
    EncoderObject* focus = encoder("FreeD 12 Focus");
    return focus != nullptr && focus->rawValue.get() == 5120;
  }));
  EXPECT_EQ(encoder("FreeD 12 Zoom")->rawValue.get(), 300);
  ASSERT_TRUE(test::waitFor([&] { return encoder("FreeD 12 Iris") != nullptr; }));
  EXPECT_EQ(encoder("FreeD 12 Iris")->rawValue.get(), 812);

  sample.focusRaw = 6000;
  output.send(sample);
  EXPECT_TRUE(test::waitFor([&] { return encoder("FreeD 12 Focus")->rawValue.get() == 6000; }));
}

TEST_F(FreeDInput, BrokenDatagramsAreCountedAndWarnedAboutAtALimitedRate) {
  test::LogCapture log;
  listener.addPort(kPort);
  listener.startLink();
  ASSERT_TRUE(test::waitFor([&] { return socketOpen(1); }));
  FreeDMessage good = freeDMessage(test::makeSample("c", {1, 2, 3}, {}), 1);
  FreeDMessage bad = good;
  bad[28] ^= 0x55;
  for (int i = 0; i < 200; ++i) send(bytesOf(bad));
  send(std::vector<std::uint8_t>(10, 0xD1));
  send(bytesOf(good));
  ASSERT_TRUE(test::waitFor([&] { return encoder("FreeD 1 Focus") != nullptr; }));
  // The rates are published once a second.
  ASSERT_TRUE(test::waitFor([&] {
    const auto status = listener.status();
    return status.size() == 1 && status[0].received == 202;
  }));
  EXPECT_EQ(listener.status()[0].rejected, 201u);
  EXPECT_EQ(log.count(LogLevel::Warning, "FreeDListener"), 1u);
  EXPECT_TRUE(log.contains(LogLevel::Warning, "FreeDListener",
                           "FreeD UDP 40001: refused 1 datagram (the last: bad checksum, from 127.0.0.1:" +
                               std::to_string([&] {
                                 Ipv4Endpoint local;
                                 socketLocalEndpoint(sender_, local);
                                 return local.port;
                               }()) +
                               "); at most one such warning every 10 s"));
}

TEST_F(FreeDInput, PortsChangeWhileItRuns) {
  listener.startLink();
  listener.addPort(kPort);
  ASSERT_TRUE(test::waitFor([&] { return socketOpen(1); }));
  listener.addPort(kPort + 1);
  ASSERT_TRUE(test::waitFor([&] { return socketOpen(2); }));
  send(bytesOf(freeDMessage(test::makeSample("c", {10, 0, 20}, {}), 5)), kPort + 1);
  ASSERT_TRUE(test::waitFor([&] { return encoder("FreeD 5 Focus") != nullptr; }));
  listener.removePort(kPort + 1);
  ASSERT_TRUE(test::waitFor([&] { return socketOpen(1); }));
  // A port another socket holds without address reuse cannot be opened: said in the status.
  SocketHandle holder = socketOpenUdp();
  ASSERT_EQ(socketBind(holder, Ipv4Endpoint{0, 40100}), 0);
  listener.addPort(40100);
  ASSERT_TRUE(test::waitFor([&] { return listener.status().size() == 2; }));
  EXPECT_FALSE(listener.status()[1].open);
  EXPECT_NE(listener.status()[1].error, "");
  socketClose(holder);
}

}  // namespace
}  // namespace tarvo
