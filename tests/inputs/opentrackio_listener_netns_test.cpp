// OpenTrackIO in on real sockets, in a private network namespace: a message in three segments sent
// to the unicast port and one multicast to a listed source's group reach the encoders from the
// input's own thread; a broken datagram is counted on its socket.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/private_network.h"
#include "common/samples.h"
#include "inputs/opentrackio_listener.h"
#include "inputs/wait_for.h"
#include "net/opentrackio_message.h"
#include "platform/socket.h"

namespace tarvo {
namespace {

constexpr std::uint16_t kPort = 40201;
constexpr std::uint32_t kLoopback = 0x7F000001;
constexpr std::uint32_t kGroup7 = (239u << 24) | (135u << 16) | (1u << 8) | 7u;

TEST(OpenTrackIOInput, UnicastSegmentsAndAListedGroupReachTheEncoders) {
  TARVO_REQUIRE_PRIVATE_NETWORK();
  OpenTrackIOListener listener;
  listener.setPort(kPort);
  listener.addSourceNumber(7);
  listener.startLink();
  // UDP keeps nothing for a socket that is not open yet, so sending waits until both the unicast
  // socket and the groups' socket are up.
  ASSERT_TRUE(test::waitFor([&] {
    const auto status = listener.status();
    return status.size() == 2 && status[0].open && status[1].open;
  }));
  const SocketHandle sender = socketOpenUdp();
  ASSERT_NE(sender, kInvalidSocket);
  socketSetMulticastTtl(sender, 1);

  // The padding pushes the label into the last segment while focus and zoom sit in the first, so
  // "OTIO Far" encoders can only come from a fully joined message.
  const std::string padded = R"({"lens":{"rawEncoders":{"focus":321,"zoom":45}},"pad":")" + std::string(3000, 'p') +
                             R"(","static":{"camera":{"label":"Far"}}})";
  std::uint16_t sequence = 1;
  for (const std::string& d : openTrackIODatagrams(padded, sequence))
    ASSERT_GT(socketSendTo(sender, d.data(), d.size(), Ipv4Endpoint{kLoopback, kPort}), 0);
  // Raw values run focus, iris, zoom, hence the 200 expected for Iris.
  const CameraSample sample = test::makeSample("Near", {100, 200, 300}, {}, test::kAllLensMaps);
  for (const std::string& d : openTrackIODatagrams(openTrackIOMessage(sample, 7, TickTiming{}, {}), sequence))
    ASSERT_GT(socketSendTo(sender, d.data(), d.size(), Ipv4Endpoint{kGroup7, kOpenTrackIOPort}), 0);
  // Four bytes are less than a header, so this datagram is refused.
  ASSERT_GT(socketSendTo(sender, "OTrk", 4, Ipv4Endpoint{kLoopback, kPort}), 0);

  EncoderList engine;
  // Adopts on every poll, because encoders made on the listener's thread enter this list only
  // through adoptNewEncoders; -1 means not there yet.
  auto value = [&](const std::string& name) -> std::int32_t {
    listener.adoptNewEncoders(engine);
    for (auto& e : engine)
      if (e->name == name) return e->rawValue.get();
    return -1;
  };
  EXPECT_TRUE(test::waitFor([&] { return value("OTIO Far Focus") == 321 && value("OTIO Far Zoom") == 45; }));
  EXPECT_TRUE(test::waitFor([&] { return value("OTIO Near Iris") == 200; }));
  EXPECT_TRUE(test::waitFor([&] {
    // Received counts refused datagrams too: three segments plus the broken one make 4, while the
    // multicast message belongs to the other socket's row.
    for (const auto& s : listener.status())
      if (s.label == "OpenTrackIO UDP 40201" && s.rejected == 1 && s.received == 4) return true;
    return false;
  }));
  listener.stopLink();
  socketClose(sender);
}

}  // namespace
}  // namespace tarvo
