// Shared parts of the benchmark programs: the sample they send, the loopback-only guard, receiving
// sockets, batch timing and order statistics, a scratch data folder and camera set-up, and the paced
// writer that stands in for a serial encoder. Samples and temporary folders come from the tests'
// helpers in tests/common. Everything runs on the calling thread; times are microseconds from the
// steady clock.
//
// Receiver and writeCountsAtPace call the OS directly: they are the benchmarks' peers on the far side
// of a socket or pseudo-terminal, not part of the program, so they stay out of src/platform.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/samples.h"
#include "common/temp_files.h"
#include "engine/encoder_manager.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/socket.h"

namespace tarvo::bench {

// For a benchmark that sends to a link to nowhere (bench/throughput_over_link.sh): true where the only
// interfaces up besides loopback are that script's pair, whose names begin with "tsink".
inline bool onlyLoopbackAndSinkLink() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool ok = true;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    if (std::string(entry->ifa_name).rfind("tsink", 0) != 0) ok = false;
  }
  freeifaddrs(list);
  return ok;
}

// One camera with all three channels assigned and mapped, timecode set.
inline CameraSample benchSample() {
  return test::makeSample("Camera 1", {5120, 1000, 300}, {381.0f, 2.8f, 35.0f}, test::kAllLensMaps, "10:00:07:12");
}

// For the benchmarks that send multicast: true where only loopback is up; otherwise says how to run
// `program` (its name under build/bench) and returns false.
inline bool onlyLoopbackOrExplain(const char* program) {
  if (onlyLoopbackNetwork()) return true;
  std::fprintf(stderr,
               "%s sends multicast: run it in a private network namespace (unshare -n), e.g.\n"
               "  ../shared/tools/netns-run build/bench/%s\n",
               program, program);
  return false;
}

// A blocking UDP receiving socket on `port`: joined to `group`, or bound to 127.0.0.1 when group is
// null. `bufferBytes` > 0 asks for that receive buffer (forced past the system limit when allowed);
// 0 keeps the system's. Reads time out after 100 ms so a reading thread can notice a stop.
class Receiver {
 public:
  Receiver(const char* group, std::uint16_t port, int bufferBytes = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd_ < 0) return;
    int on = 1;
    timeval timeout{0, 100000};
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(group ? INADDR_ANY : INADDR_LOOPBACK);
    ip_mreq membership{};
    if (group) inet_pton(AF_INET, group, &membership.imr_multiaddr);
    if (bufferBytes > 0 && setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (group && setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Receiver() {
    if (fd_ >= 0) ::close(fd_);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Bytes of one datagram, or <= 0 after the time-out.
  ssize_t receive(char* buffer, std::size_t capacity) { return ::recv(fd_, buffer, capacity, 0); }

  // Throws away whatever is queued, without waiting.
  void drain() {
    char buffer[65536];
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
  }

  int bufferBytes() const {
    int bytes = 0;
    socklen_t size = sizeof bytes;
    getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, &size);
    return bytes;
  }

 private:
  int fd_ = -1;
};

// Runs `batches` batches of body(i) for i in [0, callsPerBatch), with beforeBatch() untimed ahead of
// each batch; returns the mean microseconds per call of each batch.
template <typename Body, typename BeforeBatch>
std::vector<double> batchMeansMicros(int batches, int callsPerBatch, Body&& body, BeforeBatch&& beforeBatch) {
  std::vector<double> means;
  means.reserve(static_cast<std::size_t>(batches));
  for (int batch = 0; batch < batches; ++batch) {
    beforeBatch();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < callsPerBatch; ++i) body(i);
    means.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
                    callsPerBatch);
  }
  return means;
}

template <typename Body>
std::vector<double> batchMeansMicros(int batches, int callsPerBatch, Body&& body) {
  return batchMeansMicros(batches, callsPerBatch, body, [] {});
}

// The middle value (the upper one of the two middles for an even count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The value at fraction q (0..1) of a sorted, non-empty list, rounding the position down.
inline double quantile(const std::vector<double>& sorted, double q) {
  return sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
}

// A data folder of its own (a fresh temporary folder with an empty lensmaps folder), made the
// program's data folder while it lives and removed afterwards.
class ScratchDataDir {
 public:
  ScratchDataDir() {
    std::filesystem::create_directories(path() / "lensmaps");
    setDataDir(path());
  }
  const std::filesystem::path& path() const { return folder_.path(); }

 private:
  test::TempFolder folder_;
};

// Appends `count` cameras named "Camera 1", "Camera 2", ... with no encoders assigned.
inline void addCameras(EncoderManager& manager, int count) {
  for (int i = 0; i < count; ++i) {
    Camera c;
    c.name.set("Camera " + std::to_string(i + 1));
    manager.addCamera(c);
  }
}

// Writes "<first + n>\n" to `fd` for each n < sent.size(), line n at startMicros + n * periodMicros
// (elapsedMicros() time), and notes in sent[n] when its write began. Stops with a message at the first
// write that fails.
inline void writeCountsAtPace(int fd, std::int64_t first, std::uint64_t startMicros, std::uint64_t periodMicros,
                              std::vector<std::uint64_t>& sent) {
  for (std::size_t n = 0; n < sent.size(); ++n) {
    sleepUntilMicros(startMicros + static_cast<std::uint64_t>(n) * periodMicros);
    const std::string line = std::to_string(first + static_cast<std::int64_t>(n)) + "\n";
    sent[n] = elapsedMicros();
    if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::fprintf(stderr, "write failed\n");
      break;
    }
  }
}

}  // namespace tarvo::bench
