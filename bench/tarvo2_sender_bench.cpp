// Cost of one TARVO 2 "encoder_data" sample: building the text alone, and building plus sending it
// through Tarvo2Sender (group only, and group plus two unicast destinations on 127.0.0.1).
// Figures are microseconds per sample, the median over many runs of many samples each.
//
// It sends multicast, so it refuses to run unless loopback is the only network interface up: run it
// in a private network namespace (unshare -n) with a route for 224.0.0.0/4 on lo.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "net/tarvo2_sender.h"
#include "net/udp_channel.h"

namespace {

using namespace tarvo;

constexpr int kRuns = 101;
constexpr int kSamplesPerRun = 2000;

// Sample i of a run: focus and zoom move a little from sample to sample, no lens maps.
CameraSample makeSample(int i) {
  return test::makeSample("Camera 1", {5120 + i % 100, 2048, 30000 - i % 50},
                          {381.25f + static_cast<float>(i % 100) * 0.1f, 2.8f, 35.0f}, test::kNoLensMaps,
                          "01:02:03:04");
}

struct Figures {
  double median, low, high;  // microseconds per sample: median, fastest and slowest run
};

template <typename Body>
Figures measure(Body body) {
  const std::vector<double> perSample = bench::batchMeansMicros(kRuns, kSamplesPerRun, body);
  const auto [low, high] = std::minmax_element(perSample.begin(), perSample.end());
  return {bench::median(perSample), *low, *high};
}

void report(const char* what, const Figures& f) {
  std::printf("%-44s %8.3f us/sample (runs %.3f .. %.3f)\n", what, f.median, f.low, f.high);
}

}  // namespace

int main() {
  if (!bench::onlyLoopbackOrExplain("tarvo2-sender-bench")) return 2;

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
