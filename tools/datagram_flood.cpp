// Test peer: floods a UDP port with malformed datagrams at a fixed rate for a bounded time, from
// loopback. Used to show that the server's inputs keep the tick rate and a flat memory under load.
//
// Runs only where nothing sent can leave the machine (a private network namespace, loopback only).
// Prints "sent <count> datagrams in <seconds> s to <address>:<port> (<rate> a second)".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/socket.h"

namespace {

using namespace std::chrono;

constexpr const char* kUsage =
    "Usage: datagram-flood --port P [--to ADDRESS] [--rate N] [--seconds S] [--bytes B]\n"
    "  --to ADDRESS  127.0.0.1 (default) or a multicast group routed to loopback\n"
    "  --rate N      datagrams per second, 1..200000 (default 50000)\n"
    "  --seconds S   1..60 (default 10)\n"
    "  --bytes B     datagram size, 1..1200 (default 40)\n";

}  // namespace

int main(int argc, char** argv) {
  std::string to = "127.0.0.1";
  long port = 0, rate = 50000, bytes = 40;
  double seconds = 10;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--port") port = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--to") to = v;
    else if (a == "--rate") rate = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--seconds") seconds = std::atof(v.c_str());
    else if (a == "--bytes") bytes = std::strtol(v.c_str(), nullptr, 10);
    else port = -1;
  }
  std::uint32_t address = 0;
  if (argc % 2 == 0 || port < 1 || port > 65535 || rate < 1 || rate > 200000 || seconds < 1 || seconds > 60 ||
      bytes < 1 || bytes > 1200 || tarvo::parseIpv4(to, address) != 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!tarvo::onlyLoopbackNetwork()) {
    std::fputs("datagram-flood: run it in a private network namespace (scripts/netns.sh)\n", stderr);
    return 2;
  }
  tarvo::SocketHandle socket = tarvo::socketOpenUdp();
  if (socket == tarvo::kInvalidSocket) return 1;
  // Not JSON: an opening brace and letters, the rest filler.
  std::string payload = "{malformed";
  payload.resize(static_cast<std::size_t>(bytes), 'x');
  payload.resize(static_cast<std::size_t>(bytes));
  const tarvo::Ipv4Endpoint target{address, static_cast<std::uint16_t>(port)};

  // Paced in 1 ms slices: each slice sends what is due by then, and the run ends on time even when the
  // machine cannot send at the rate asked (the figures then say what was reached).
  const auto begin = steady_clock::now();
  const auto end = begin + duration_cast<steady_clock::duration>(duration<double>(seconds));
  const long long total = static_cast<long long>(seconds * static_cast<double>(rate));
  long long sent = 0;
  constexpr long long kBatch = 64;
  tarvo::DatagramBatch batch;
  for (auto next = begin; steady_clock::now() < end && sent < total; next += milliseconds{1}) {
    std::this_thread::sleep_until(next);
    const auto now = steady_clock::now();
    long long due = static_cast<long long>(duration<double>(now - begin).count() * static_cast<double>(rate));
    if (due > total) due = total;
    // What is due goes out in batches (one system call each), so one sender can offer tens of
    // thousands a second on a small machine.
    while (sent < due && steady_clock::now() < end) {
      const long long count = std::min<long long>(due - sent, kBatch);
      batch.clear();
      const std::size_t bytes = batch.addBytes(payload.data(), payload.size());
      for (long long i = 0; i < count; ++i) batch.addTarget(bytes, target);
      tarvo::socketSendBatch(socket, batch);
      sent += count;
    }
  }
  const double took = duration<double>(steady_clock::now() - begin).count();
  std::printf("sent %lld datagrams in %.2f s to %s:%ld (%.0f a second)\n", sent, took, to.c_str(), port,
              static_cast<double>(sent) / took);
  tarvo::socketClose(socket);
  return 0;
}
