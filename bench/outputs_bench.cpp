// Cost per sample of the OSC and OpenTrackIO outputs: building the messages and sending them, with the
// OSC sender aimed at one 127.0.0.1 destination and the OpenTrackIO sender at its multicast group.
// Prints the median over batches of the mean time per sample, in microseconds.
//
// Sends multicast, so it refuses to run unless only loopback is up: run it as
//   /work/shared/tools/netns-run build/bench/outputs-bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "net/opentrackio_sender.h"
#include "net/osc_sender.h"
#include "net/udp_channel.h"
#include "platform/socket.h"

namespace {

using namespace tarvo;

constexpr int kBatches = 201;
constexpr int kSamplesPerBatch = 200;
constexpr std::uint16_t kOscPort = 47401;

CameraSample benchSample() {
  CameraSample s;
  s.cameraName = "Camera 1";
  s.focusRaw = 5120;
  s.irisRaw = 1000;
  s.zoomRaw = 300;
  s.focusMapped = 381.0f;
  s.irisMapped = 2.8f;
  s.zoomMapped = 35.0f;
  s.focusAssigned = s.irisAssigned = s.zoomAssigned = true;
  s.focusFromMap = s.irisFromMap = s.zoomFromMap = true;
  s.timecode = "10:00:07:12";
  return s;
}

// Median over batches of the mean microseconds per call of `perSample`.
double medianMicros(const std::function<void(const CameraSample&)>& perSample, UdpChannel& drainA,
                    UdpChannel& drainB) {
  const CameraSample sample = benchSample();
  std::vector<double> batchMeans;
  char buffer[65536];
  for (int batch = 0; batch < kBatches; ++batch) {
    // Empty the receive queues outside the timed part, so no datagram is dropped for a full buffer.
    while (drainA.receive(buffer, sizeof buffer) > 0) {
    }
    while (drainB.receive(buffer, sizeof buffer) > 0) {
    }
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kSamplesPerBatch; ++i) perSample(sample);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    batchMeans.push_back(std::chrono::duration<double, std::micro>(elapsed).count() / kSamplesPerBatch);
  }
  std::nth_element(batchMeans.begin(), batchMeans.begin() + kBatches / 2, batchMeans.end());
  return batchMeans[kBatches / 2];
}

}  // namespace

int main() {
  if (!onlyLoopbackNetwork()) {
    std::fprintf(stderr,
                 "outputs-bench sends multicast: run it where only loopback is up, e.g.\n"
                 "  /work/shared/tools/netns-run %s\n",
                 "build/bench/outputs-bench");
    return 2;
  }

  UdpChannel oscReceiver, groupReceiver;
  if (!oscReceiver.create() || !oscReceiver.setNonBlocking(true) || !oscReceiver.bind(kOscPort, "127.0.0.1") ||
      !groupReceiver.create() || !groupReceiver.setNonBlocking(true) ||
      !groupReceiver.joinGroup("239.135.1.1", kOpenTrackIOPort)) {
    std::fprintf(stderr, "cannot open the receiving sockets\n");
    return 1;
  }

  OscSender osc;
  osc.addDestination("127.0.0.1:" + std::to_string(kOscPort));
  OpenTrackIOSender openTrackIO;
  openTrackIO.start();
  openTrackIO.setTiming(TickTiming{});

  // Warm-up: opens the OSC target and the multicast channel.
  osc.send(benchSample());
  openTrackIO.send(benchSample());

  const double oscFloats = medianMicros([&](const CameraSample& s) { osc.send(s); }, oscReceiver, groupReceiver);
  osc.sendAsInteger = true;
  const double oscIntegers = medianMicros([&](const CameraSample& s) { osc.send(s); }, oscReceiver, groupReceiver);
  osc.sendAsInteger = false;
  const double openTrackIOAlone =
      medianMicros([&](const CameraSample& s) { openTrackIO.send(s); }, oscReceiver, groupReceiver);
  const double together = medianMicros(
      [&](const CameraSample& s) {
        osc.send(s);
        openTrackIO.send(s);
      },
      oscReceiver, groupReceiver);
  const double buildOnly = medianMicros(
      [&](const CameraSample& s) {
        volatile std::size_t sink = oscRawBundle(s).size() + oscMappedBundle(s, false).size() +
                                    openTrackIO.buildMessage(s).size();
        (void)sink;
      },
      oscReceiver, groupReceiver);

  std::printf("Cost per sample, median of %d batches of %d samples (microseconds)\n", kBatches, kSamplesPerBatch);
  std::printf("  OSC, one 127.0.0.1 destination, floats    %8.2f\n", oscFloats);
  std::printf("  OSC, one 127.0.0.1 destination, integers  %8.2f\n", oscIntegers);
  std::printf("  OpenTrackIO, multicast only               %8.2f\n", openTrackIOAlone);
  std::printf("  OSC + OpenTrackIO together                %8.2f\n", together);
  std::printf("  building both messages, no sending        %8.2f\n", buildOnly);
  std::printf("  (OpenTrackIO message: %zu bytes)\n", openTrackIO.buildMessage(benchSample()).size());
  return 0;
}
