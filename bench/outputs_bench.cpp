// Cost per sample of the OSC, OpenTrackIO and FreeD outputs: building the messages and sending them,
// with the OSC and FreeD senders aimed at one 127.0.0.1 destination each and the OpenTrackIO sender at
// its multicast group.
// Prints the median over batches of the mean time per sample, in microseconds.
//
// Sends multicast, so it refuses to run unless only loopback is up: run it as
//   ../shared/tools/netns-run build/bench/outputs-bench
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "net/freed_sender.h"
#include "net/opentrackio_sender.h"
#include "net/osc_sender.h"

namespace {

using namespace tarvo;
using bench::benchSample;
using bench::Receiver;

constexpr int kBatches = 201;
constexpr int kSamplesPerBatch = 200;
constexpr std::uint16_t kOscPort = 47401;
constexpr std::uint16_t kFreeDPort = 47402;

}  // namespace

int main() {
  if (!bench::onlyLoopbackOrExplain("outputs-bench")) return 2;

  Receiver oscReceiver(nullptr, kOscPort), groupReceiver("239.135.1.1", kOpenTrackIOPort),
      freeDReceiver(nullptr, kFreeDPort);
  if (!oscReceiver.ok() || !groupReceiver.ok() || !freeDReceiver.ok()) {
    std::fprintf(stderr, "cannot open the receiving sockets\n");
    return 1;
  }

  OscSender osc;
  osc.addDestination("127.0.0.1:" + std::to_string(kOscPort));
  OpenTrackIOSender openTrackIO;
  openTrackIO.start();
  openTrackIO.setTiming(TickTiming{});
  FreeDSender freeD;
  freeD.addDestination("127.0.0.1:" + std::to_string(kFreeDPort));

  // Warm-up: opens the OSC target and the multicast channel.
  osc.send(benchSample());
  openTrackIO.send(benchSample());
  freeD.send(benchSample());

  // Median over batches of the mean microseconds per call of `perSample`.
  const CameraSample sample = benchSample();
  auto medianMicros = [&](auto perSample) {
    return bench::median(bench::batchMeansMicros(kBatches, kSamplesPerBatch, [&](int) { perSample(sample); }, [&] {
      // Empty the receive queues outside the timed part, so no datagram is dropped for a full buffer.
      oscReceiver.drain();
      groupReceiver.drain();
      freeDReceiver.drain();
    }));
  };
  const double oscFloats = medianMicros([&](const CameraSample& s) { osc.send(s); });
  osc.sendAsInteger = true;
  const double oscIntegers = medianMicros([&](const CameraSample& s) { osc.send(s); });
  osc.sendAsInteger = false;
  const double openTrackIOAlone = medianMicros([&](const CameraSample& s) { openTrackIO.send(s); });
  const double freeDAlone = medianMicros([&](const CameraSample& s) { freeD.send(s); });
  const double freeDBuildOnly = medianMicros([&](const CameraSample& s) {
    volatile std::uint8_t sink = freeDMessage(s, s.freeDId)[28];
    (void)sink;
  });
  const double together = medianMicros([&](const CameraSample& s) {
    osc.send(s);
    openTrackIO.send(s);
  });
  const double buildOnly = medianMicros([&](const CameraSample& s) {
    volatile std::size_t sink =
        oscRawBundle(s).size() + oscMappedBundle(s, false).size() + openTrackIO.buildMessage(s).size();
    (void)sink;
  });

  std::printf("Cost per sample, median of %d batches of %d samples (microseconds)\n", kBatches, kSamplesPerBatch);
  std::printf("  OSC, one 127.0.0.1 destination, floats    %8.2f\n", oscFloats);
  std::printf("  OSC, one 127.0.0.1 destination, integers  %8.2f\n", oscIntegers);
  std::printf("  OpenTrackIO, multicast only               %8.2f\n", openTrackIOAlone);
  std::printf("  FreeD, one 127.0.0.1 destination          %8.2f\n", freeDAlone);
  std::printf("  building the FreeD message, no sending    %8.2f\n", freeDBuildOnly);
  std::printf("  OSC + OpenTrackIO together                %8.2f\n", together);
  std::printf("  building both messages, no sending        %8.2f\n", buildOnly);
  std::printf("  (OpenTrackIO message: %zu bytes)\n", openTrackIO.buildMessage(benchSample()).size());
  return 0;
}
