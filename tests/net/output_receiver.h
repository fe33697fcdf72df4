// Test helper for the output tests: a non-blocking UDP receiver on 127.0.0.1 or a multicast group,
// collecting whole datagrams.
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/udp_channel.h"

namespace tarvo::test {

class DatagramReceiver {
 public:
  // Unicast on 127.0.0.1:port, or (group non-empty) the group on port.
  bool open(std::uint16_t port, const std::string& group = {}) {
    if (!channel_.create() || !channel_.setNonBlocking(true)) return false;
    return group.empty() ? channel_.bind(port, "127.0.0.1") : channel_.joinGroup(group, port);
  }

  // Everything that arrives until `count` datagrams are in or the time is up.
  std::vector<std::string> receive(std::size_t count, std::chrono::milliseconds within = std::chrono::milliseconds(2000)) {
    std::vector<std::string> datagrams;
    const auto deadline = std::chrono::steady_clock::now() + within;
    char buffer[65536];
    while (datagrams.size() < count && std::chrono::steady_clock::now() < deadline) {
      const int got = channel_.receive(buffer, sizeof buffer);
      if (got > 0) {
        datagrams.emplace_back(buffer, static_cast<std::size_t>(got));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return datagrams;
  }

  // Whatever is waiting now, after a short grace period (for "nothing else arrived").
  std::vector<std::string> drain() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return receive(1000, std::chrono::milliseconds(50));
  }

 private:
  UdpChannel channel_;
};

}  // namespace tarvo::test
