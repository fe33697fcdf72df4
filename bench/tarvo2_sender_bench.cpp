// Cost of one TARVO 2 "encoder_data" sample: building the text alone, and building plus sending it
// through Tarvo2Sender (group only, and group plus two unicast destinations on 127.0.0.1).
// Figures are microseconds per sample, the median over many runs of many samples each.
//
// It sends multicast, so it refuses to run unless loopback is the only network interface up: run it
// in a private network namespace (unshare -n) with a route for 224.0.0.0/4 on lo.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "net/tarvo2_sender.h"
#include "net/udp_channel.h"
#include "platform/socket.h"

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 101;
constexpr int kSamplesPerRun = 2000;

CameraSample makeSample(int i) {
  CameraSample s;
  s.cameraName = "Camera 1";
  s.focusRaw = 5120 + i % 100;
  s.irisRaw = 2048;
  s.zoomRaw = 30000 - i % 50;
  s.focusMapped = 381.25f + static_cast<float>(i % 100) * 0.1f;
  s.irisMapped = 2.8f;
  s.zoomMapped = 35.0f;
  s.timecode = "01:02:03:04";
  return s;
}

struct Figures {
  double median, low, high;  // microseconds per sample: median, fastest and slowest run
};

template <typename Body>
Figures measure(Body body) {
  std::vector<double> perSample;
  perSample.reserve(kRuns);
  for (int run = 0; run < kRuns; ++run) {
    auto begin = Clock::now();
    for (int i = 0; i < kSamplesPerRun; ++i) body(i);
    double micros = std::chrono::duration<double, std::micro>(Clock::now() - begin).count();
    perSample.push_back(micros / kSamplesPerRun);
  }
  std::sort(perSample.begin(), perSample.end());
  return {perSample[perSample.size() / 2], perSample.front(), perSample.back()};
}

void report(const char* what, const Figures& f) {
  std::printf("%-44s %8.3f us/sample (runs %.3f .. %.3f)\n", what, f.median, f.low, f.high);
}

}  // namespace

int main() {
  if (!onlyLoopbackNetwork()) {
    std::fprintf(stderr,
                 "tarvo2-sender-bench sends multicast and only runs where loopback is the only network "
                 "interface up.\nRun it in a private network namespace (unshare -n) with lo up and a "
                 "route for 224.0.0.0/4 on lo.\n");
    return 2;
  }

  // A sink for the unicast copies, so they go to a live port.
  UdpChannel sink;
  std::string sinkAddress;
  std::uint16_t sinkPort = 0;
  if (!sink.create() || !sink.bind(0, "127.0.0.1") || !sink.localAddress(sinkAddress, sinkPort)) return 1;

  Tarvo2Sender groupOnly;
  if (!groupOnly.start("ANY")) return 1;
  Tarvo2Sender withUnicast;
  if (!withUnicast.start("ANY")) return 1;
  withUnicast.addDestination("127.0.0.1:" + std::to_string(sinkPort));
  withUnicast.addDestination("127.0.0.1:" + std::to_string(sinkPort));

  std::vector<CameraSample> samples;
  for (int i = 0; i < kSamplesPerRun; ++i) samples.push_back(makeSample(i));

  std::size_t bytes = 0;
  Figures build = measure([&](int i) { bytes += encoderDataText(samples[i], WallClock::now()).size(); });
  Figures sendGroup = measure([&](int i) { groupOnly.send(samples[i]); });
  Figures sendThree = measure([&](int i) { withUnicast.send(samples[i]); });

  std::printf("%d runs of %d samples, datagram %zu bytes\n", kRuns, kSamplesPerRun,
              bytes / (static_cast<std::size_t>(kRuns) * kSamplesPerRun));
  report("build text only", build);
  report("build + send (group only)", sendGroup);
  report("build + send (group + 2 unicast 127.0.0.1)", sendThree);
  return 0;
}
