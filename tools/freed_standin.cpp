// Test peer: a stand-in FreeD camera. Sends D1 messages (29 bytes, checksum made right) with one
// camera id, zoom, focus and iris (in the spare bytes) to a UDP port at a fixed rate for a bounded
// time, from loopback. With --ramp the focus count rises by --step every message (wrapping within 24
// bits), as a focus pull would. The counts can also be flooded at tens of thousands a second.
//
// Runs only where nothing sent can leave the machine (a private network namespace, loopback only).
// Prints "sent <count> FreeD messages in <seconds> s to <address>:<port> (<rate> a second)".
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace {

using namespace std::chrono;

constexpr const char* kUsage =
    "Usage: freed-standin --port P [--to ADDRESS] [--id N] [--zoom Z] [--focus F] [--iris I]\n"
    "                     [--rate N] [--seconds S] [--ramp] [--step N]\n"
    "  --to ADDRESS  127.0.0.1 (default)\n"
    "  --id N        camera id 0..255 (default 1)\n"
    "  --zoom, --focus  24-bit counts; --iris 16-bit count in the spare bytes (default 0: none)\n"
    "  --rate N      messages per second, 1..200000 (default 100)\n"
    "  --seconds S   0.1..600 (default 10)\n"
    "  --ramp        focus rises by --step (default 100) every message\n";

using Message = std::array<std::uint8_t, 29>;

Message d1(long id, long zoom, long focus, long iris) {
  Message m{};
  m[0] = 0xD1;
  m[1] = static_cast<std::uint8_t>(id);
  for (int i = 0; i < 3; ++i) m[20 + i] = static_cast<std::uint8_t>(zoom >> (8 * (2 - i)));
  for (int i = 0; i < 3; ++i) m[23 + i] = static_cast<std::uint8_t>(focus >> (8 * (2 - i)));
  m[26] = static_cast<std::uint8_t>(iris >> 8);
  m[27] = static_cast<std::uint8_t>(iris);
  unsigned sum = 0;
  for (int i = 0; i < 28; ++i) sum += m[i];
  m[28] = static_cast<std::uint8_t>(0x40u - sum);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  std::string to = "127.0.0.1";
  long port = 0, id = 1, zoom = 0, focus = 0, iris = 0, rate = 100, step = 100;
  double seconds = 10;
  bool ramp = false, bad = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--ramp") {
      ramp = true;
      continue;
    }
    if (i + 1 >= argc) {
      bad = true;
      break;
    }
    const std::string v = argv[++i];
    if (a == "--port") port = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--to") to = v;
    else if (a == "--id") id = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--zoom") zoom = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--focus") focus = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--iris") iris = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--rate") rate = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--seconds") seconds = std::atof(v.c_str());
    else if (a == "--step") step = std::strtol(v.c_str(), nullptr, 10);
    else bad = true;
  }
  std::uint32_t address = 0;
  if (bad || port < 1 || port > 65535 || id < 0 || id > 255 || zoom < 0 || zoom > 0xFFFFFF || focus < 0 ||
      focus > 0xFFFFFF || iris < 0 || iris > 0xFFFF || rate < 1 || rate > 200000 || !(seconds >= 0.1) ||
      seconds > 600 || tarvo::parseIpv4(to, address) != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!tarvo::onlyLoopbackNetwork()) {
    std::fputs("freed-standin: run it in a private network namespace (scripts/netns.sh)\n", stderr);
    return 2;
  }
  tarvo::SocketHandle socket = tarvo::socketOpenUdp();
  if (socket == tarvo::kInvalidSocket) return 1;
  const tarvo::Ipv4Endpoint target{address, static_cast<std::uint16_t>(port)};

  // Paced in 1 ms slices, what is due sent in batches (one system call each), as datagram-flood does.
  const auto begin = steady_clock::now();
  const auto end = begin + duration_cast<steady_clock::duration>(duration<double>(seconds));
  const long long total = static_cast<long long>(seconds * static_cast<double>(rate));
  long long sent = 0;
  constexpr long long kBatch = 64;
  tarvo::DatagramBatch batch;
  for (auto next = begin; steady_clock::now() < end && sent < total; next += milliseconds{1}) {
    std::this_thread::sleep_until(next);
    long long due = static_cast<long long>(duration<double>(steady_clock::now() - begin).count() * static_cast<double>(rate));
    due = std::min(due, total);
    while (sent < due && steady_clock::now() < end) {
      const long long count = std::min<long long>(due - sent, kBatch);
      batch.clear();
      for (long long i = 0; i < count; ++i) {
        const long value = ramp ? static_cast<long>((focus + (sent + i) * step) & 0xFFFFFF) : focus;
        const Message m = d1(id, zoom, value, iris);
        batch.addTarget(batch.addBytes(m.data(), m.size()), target);
      }
      tarvo::socketSendBatch(socket, batch);
      sent += count;
    }
  }
  const double took = duration<double>(steady_clock::now() - begin).count();
  std::printf("sent %lld FreeD messages in %.2f s to %s:%ld (%.0f a second)\n", sent, took, to.c_str(), port,
              static_cast<double>(sent) / took);
  tarvo::socketClose(socket);
  return 0;
}
