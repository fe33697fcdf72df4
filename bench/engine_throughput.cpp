// Throughput of the engine and its three network outputs, the program's way side by side with the
// earlier way (old_way_outputs.h: DOM-built texts, a system call per datagram). Prints:
//   (a) cost per sample of each sender alone and of all three together, each output with its group
//       (where it has one) and one unicast destination on 127.0.0.1, called directly on one thread
//       with releases of 50 samples (the program's way sends a release's datagrams together): median
//       over batches of the mean microseconds per sample, old and new;
//   (c0) 50 cameras at 1000 ticks/s through a real EncoderManager with all three outputs, one
//       unicast destination each, old way and new way one after the other: ticks/s against the
//       setting, samples sent, the worker's CPU seconds per second;
//   (b) the datagram rate on 236.12.12.12:60608 with 50 cameras at 1000 ticks/s through a real
//       EncoderManager, per second: samples the worker sent and datagrams a receiver got;
//   (c) how many cameras one worker serves at 1000 ticks/s with all three outputs: for 10, 25, 50, 100,
//       200, 400, 800 cameras (stopping at the first that falls behind), the tick rate, samples sent per
//       second against N x 1000, the longest release queue seen (read every 10 ms) and the worker's
//       CPU seconds per second.
//
// Usage: engine-throughput [--targets-only | --new-target-only] [--unicast-host A.B.C.D]
//   --targets-only: only (a) and (c0); --new-target-only: only (c0), new way;
//   --unicast-host: the unicast destinations on that address instead of 127.0.0.1, for a link to
//   nowhere made inside the namespace by bench/throughput_over_link.sh (only its interfaces may be up).
// Sends multicast, so it refuses to run unless only loopback is up:
//   scripts/netns.sh build/bench/engine-throughput
#include <algorithm>
#include <atomic>
#include <deque>
#include <span>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "old_way_outputs.h"
#include "app/application.h"
#include "net/json_writer.h"
#include "engine/encoder_manager.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace tarvo;
using bench::addCameras;
using bench::Receiver;

namespace {

constexpr std::uint16_t kOscPort = 47402;
constexpr std::uint16_t kTarvo2UnicastPort = 47403;
constexpr std::uint16_t kOpenTrackIOUnicastPort = 47404;
// Where the unicast destinations are: 127.0.0.1 (the kernel then also delivers every datagram to a
// local socket, at the sender's expense), or with --unicast-host the far end of a network link, where
// only the sending side's work is done here, as with a real network card.
std::string unicastHost = "127.0.0.1";
std::string destination(std::uint16_t port) { return unicastHost + ":" + std::to_string(port); }
constexpr int kReleaseSize = 50;

// The program's three outputs, each with one unicast destination (on unicastHost).
// Started here when used alone; an engine starts them itself.
struct NewWayOutputs {
  explicit NewWayOutputs(bool start) {
    if (start) {
      tarvo2.start("ANY");
      openTrackIO.start();
    }
    tarvo2.addDestination(destination(kTarvo2UnicastPort));
    osc.addDestination(destination(kOscPort));
    openTrackIO.addDestination(destination(kOpenTrackIOUnicastPort));
    openTrackIO.setTiming(TickTiming{});
  }
  void addTo(EncoderManager& manager) {
    manager.addOutput(&tarvo2);
    manager.addOutput(&osc);
    manager.addOutput(&openTrackIO);
  }
  Tarvo2Sender tarvo2;
  OscSender osc;
  OpenTrackIOSender openTrackIO;
};
constexpr int kLargeBufferBytes = 64 << 20;

// Counts what the worker hands the outputs; registered after the three network outputs.
struct CountingOutput : SampleOutput {
  explicit CountingOutput(std::uint64_t origin) : origin(origin), samplesPerSecond(64, 0) {}
  void setTiming(const TickTiming&) override {
    const std::uint64_t now = elapsedMicros();
    const double cpu = thisThreadCpuSeconds();
    if (ticks++ == 0) {
      firstTick = now;
      cpuAtFirst = cpu;
    }
    lastTick = now;
    cpuAtLast = cpu;
  }
  void send(const CameraSample&) override {
    ++samples;
    ++samplesPerSecond[std::min<std::size_t>((elapsedMicros() - origin) / 1000000, 63)];
  }
  double span() const { return static_cast<double>(lastTick - firstTick) / 1e6; }

  std::uint64_t origin;
  std::vector<std::uint64_t> samplesPerSecond;
  std::uint64_t ticks = 0, samples = 0, firstTick = 0, lastTick = 0;
  double cpuAtFirst = 0, cpuAtLast = 0;
};

// (a) Cost per sample of the senders, called directly.
void senderCosts() {
  constexpr int kBatches = 201, kReleasesPerBatch = 4;
  // Over loopback everything sent arrives here and is drained between batches; over a link nothing
  // does, and a joined group would only bring back local copies.
  std::deque<Receiver> receivers;
  if (unicastHost == "127.0.0.1") {
    receivers.emplace_back(nullptr, kOscPort, kLargeBufferBytes);
    receivers.emplace_back(nullptr, kTarvo2UnicastPort, kLargeBufferBytes);
    receivers.emplace_back(nullptr, kOpenTrackIOUnicastPort, kLargeBufferBytes);
    receivers.emplace_back(kTarvo2DataGroup, kTarvo2DataPort, kLargeBufferBytes);
    receivers.emplace_back("239.135.1.1", kOpenTrackIOPort, kLargeBufferBytes);
  }
  NewWayOutputs outputs(true);
  bench::OldWayOutputs oldWay(unicastHost, kTarvo2UnicastPort, kOscPort, kOpenTrackIOUnicastPort);
  oldWay.setTiming(TickTiming{});
  // Channels assigned but not mapped, as these figures have always been taken; a release of 50 cameras.
  std::vector<CameraSample> release(kReleaseSize, bench::benchSample());
  for (int i = 0; i < kReleaseSize; ++i) {
    CameraSample& sample = release[static_cast<std::size_t>(i)];
    sample.focusFromMap = sample.irisFromMap = sample.zoomFromMap = false;
    sample.cameraName = "Camera " + std::to_string(i + 1);
    sample.focusRaw += i;
  }
  const std::span<const CameraSample> samples(release);

  // Median over batches of the mean microseconds per sample; a batch is kReleasesPerBatch releases.
  auto median = [&](auto perRelease) {
    const auto perCall = bench::batchMeansMicros(kBatches, kReleasesPerBatch, [&](int) { perRelease(); }, [&] {
      for (Receiver& r : receivers) r.drain();  // outside the timing, so no datagram meets a full buffer
    });
    return bench::median(perCall) / kReleaseSize;
  };
  auto oldEach = [&](auto perSample) {
    return [&, perSample] {
      for (const CameraSample& sample : samples) perSample(sample);
    };
  };
  // Warm-up: targets opened, buffers grown.
  median([&] { outputs.tarvo2.sendBatch(samples), outputs.osc.sendBatch(samples), outputs.openTrackIO.sendBatch(samples); });
  median(oldEach([&](const CameraSample& s) { oldWay.send(s); }));

  const double newT2 = median([&] { outputs.tarvo2.sendBatch(samples); });
  const double newOsc = median([&] { outputs.osc.sendBatch(samples); });
  const double newOt = median([&] { outputs.openTrackIO.sendBatch(samples); });
  const double newAll = median(
      [&] { outputs.tarvo2.sendBatch(samples), outputs.osc.sendBatch(samples), outputs.openTrackIO.sendBatch(samples); });
  const double oldAll = median(oldEach([&](const CameraSample& s) { oldWay.send(s); }));
  // The earlier way's parts: building the texts alone, and the sends alone (prebuilt payloads).
  const double oldBuild = median(oldEach([&](const CameraSample& s) {
    volatile std::size_t sink = test::domEncoderDataText(s, WallClock::now()).size() + oscRawBundle(s).size() +
                                oscMappedBundle(s, false).size() +
                                test::domOpenTrackIOMessage(s, 1, TickTiming{}, OpenTrackIOSender::systemRealTime()).size();
    (void)sink;
  }));
  JsonWriter writer;
  const double newBuild = median(oldEach([&](const CameraSample& s) {
    writeEncoderDataText(writer, s, "2024-05-01T12:00:07Z");
    std::size_t size = writer.size();
    writeOpenTrackIOMessage(writer, s, 1, TickTiming{}, OpenTrackIOSender::systemRealTime());
    volatile std::size_t sink = size + writer.size();
    (void)sink;
  }));

  std::printf("(a) cost per sample, releases of %d samples, median of %d batches of %d releases (us);\n", kReleaseSize,
              kBatches, kReleasesPerBatch);
  std::printf("    each output: its group (TARVO 2, OpenTrackIO) and one unicast destination on %s\n", unicastHost.c_str());
  std::printf("    new: TARVO 2 %6.2f | OSC %6.2f | OpenTrackIO %6.2f | all three together %6.2f  (target <= 8)\n", newT2,
              newOsc, newOt, newAll);
  std::printf("    old: all three together %6.2f\n", oldAll);
  std::printf("    building the two JSON texts (+ OSC bundles for old): old %6.2f, new JSON only %6.2f\n", oldBuild,
              newBuild);
  std::printf("    -> one core serves at most %.0f samples/s new, %.0f old\n\n", 1e6 / newAll, 1e6 / oldAll);
}

// (c0) 50 cameras at 1000 ticks/s with all three outputs, one unicast destination each, for `seconds`.
struct TargetRun {
  double tickRate, samplesRate, cpu;
};

TargetRun targetRun(bool newWay, int cameras, double seconds) {
  CountingOutput counter(elapsedMicros());
  NewWayOutputs outputs(false);
  bench::OldWayOutputs oldWay(unicastHost, kTarvo2UnicastPort, kOscPort, kOpenTrackIOUnicastPort);
  {
    EncoderManager manager;
    manager.outputer.outputRate.set(1000);
    manager.outputDelay.set(0.0f);
    addCameras(manager, cameras);
    if (newWay) {
      outputs.addTo(manager);
    } else {
      manager.addOutput(&oldWay);
    }
    manager.addOutput(&counter);
    manager.start();
    sleepForMicros(static_cast<std::uint64_t>(seconds * 1e6));
    manager.stop();
  }
  const double span = counter.span();
  return {static_cast<double>(counter.ticks - 1) / span, static_cast<double>(counter.samples) / span,
          (counter.cpuAtLast - counter.cpuAtFirst) / span};
}

void targetRuns(bool oldWayToo) {
  constexpr int kCameras = 50;
  constexpr double kSeconds = 5.0;
  std::printf("(c0) %d cameras at 1000 ticks/s, all three outputs, one unicast destination each, %.0f s per way\n",
              kCameras, kSeconds);
  std::printf("     %-4s %9s %9s %12s %9s\n", "way", "ticks/s", "% of set", "samples/s", "cpu s/s");
  for (bool newWay : {false, true}) {
    if (!newWay && !oldWayToo) continue;
    const TargetRun r = targetRun(newWay, kCameras, kSeconds);
    std::printf("     %-4s %9.1f %9.2f %12.0f %9.3f%s\n", newWay ? "new" : "old", r.tickRate, r.tickRate / 10.0,
                r.samplesRate, r.cpu, newWay ? "   (target >= 99.9% of the ticks within one core)" : "");
    std::fflush(stdout);
  }
  std::printf("\n");
}

// (b) Datagrams per second with 50 cameras at 1000 ticks/s.
void datagramRate() {
  constexpr int kCameras = 50, kSeconds = 5;
  Receiver receiver(kTarvo2DataGroup, kTarvo2DataPort, kLargeBufferBytes);
  const std::uint64_t origin = elapsedMicros();
  std::vector<std::uint64_t> receivedPerSecond(64, 0);
  std::atomic<bool> receiving{true};
  std::thread receiverThread([&] {
    char buffer[2048];
    while (receiving.load())
      if (receiver.receive(buffer, sizeof buffer) > 0)
        ++receivedPerSecond[std::min<std::size_t>((elapsedMicros() - origin) / 1000000, 63)];
  });

  CountingOutput counter(origin);
  {
    Application app;  // the program's three outputs
    EncoderManager& manager = app.manager;
    manager.outputer.outputRate.set(1000);
    manager.outputDelay.set(0.0f);
    addCameras(manager, kCameras);
    manager.addOutput(&counter);
    manager.start();
    sleepUntilMicros(origin + kSeconds * 1000000ull);
    manager.stop();
  }
  sleepForMicros(200000);
  receiving = false;
  receiverThread.join();

  std::printf("(b) %d cameras at 1000 ticks/s for %d s (receive buffer %d bytes); expected 50000/s\n", kCameras,
              kSeconds, receiver.bufferBytes());
  std::printf("    second   worker sent   received   lost\n");
  std::uint64_t sent = 0, received = 0;
  for (int s = 0; s < kSeconds; ++s) {
    const std::uint64_t out = counter.samplesPerSecond[s], in = receivedPerSecond[s];
    sent += out, received += in;
    std::printf("    %6d %13llu %10llu %6lld\n", s + 1, static_cast<unsigned long long>(out),
                static_cast<unsigned long long>(in), static_cast<long long>(out) - static_cast<long long>(in));
  }
  // A datagram sent just before a second's end may be read just after it, so the whole run is compared too.
  std::uint64_t receivedInAll = 0;
  for (std::uint64_t in : receivedPerSecond) receivedInAll += in;
  std::printf("    mean   %13.0f %10.0f   (ticks %.1f/s)\n", static_cast<double>(sent) / kSeconds,
              static_cast<double>(received) / kSeconds, static_cast<double>(counter.ticks - 1) / counter.span());
  std::printf("    whole run: worker sent %llu, received %llu, lost %lld\n\n",
              static_cast<unsigned long long>(counter.samples), static_cast<unsigned long long>(receivedInAll),
              static_cast<long long>(counter.samples) - static_cast<long long>(receivedInAll));
}

// (c) One run of N cameras at 1000 ticks/s with all three outputs; true when it kept up.
bool scaleRun(int cameras) {
  constexpr std::uint64_t kRunMicros = 4000000, kSampleEveryMicros = 10000;
  CountingOutput counter(elapsedMicros());
  std::vector<std::size_t> queueLengths;  // one per 10 ms
  {
    Application app;  // the program's three outputs
    EncoderManager& manager = app.manager;
    manager.outputer.outputRate.set(1000);
    manager.outputDelay.set(0.0f);
    app.oscSender.addDestination(destination(kOscPort));
    addCameras(manager, cameras);
    manager.addOutput(&counter);
    manager.start();
    const std::uint64_t start = elapsedMicros();
    for (std::uint64_t t = start + kSampleEveryMicros; t <= start + kRunMicros; t += kSampleEveryMicros) {
      sleepUntilMicros(t);
      std::lock_guard lock(manager.mutex());
      queueLengths.push_back(manager.pendingTicks().size());
    }
    manager.stop();
  }
  // Growth: the mean queue length of the last second against the first.
  const std::size_t perSecond = 1000000 / kSampleEveryMicros;
  auto mean = [&](std::size_t from) {
    double sum = 0;
    for (std::size_t i = from; i < from + perSecond; ++i) sum += static_cast<double>(queueLengths[i]);
    return sum / static_cast<double>(perSecond);
  };
  const double firstMean = mean(0), lastMean = mean(queueLengths.size() - perSecond);
  const double span = counter.span();
  const double tickRate = static_cast<double>(counter.ticks - 1) / span;
  const double samplesRate = static_cast<double>(counter.samples) / span;
  const bool grows = lastMean > firstMean + 1.0;
  const bool slow = tickRate < 0.995 * 1000.0;
  std::printf("    %5d %9.1f %12.0f %12d %8.1f%% %9zu %7.1f %7.1f %8.3f   %s\n", cameras, tickRate, samplesRate,
              cameras * 1000, 100.0 * samplesRate / (cameras * 1000.0),
              *std::max_element(queueLengths.begin(), queueLengths.end()), firstMean, lastMean,
              (counter.cpuAtLast - counter.cpuAtFirst) / span,
              grows ? "BEHIND (queue grows)" : slow ? "BEHIND (rate < 99.5%)" : "keeps up");
  return !grows && !slow;
}

}  // namespace

int main(int argc, char** argv) {
  std::string option;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--unicast-host" && i + 1 < argc) {
      unicastHost = argv[++i];
    } else {
      option = a;
    }
  }
  const bool linkToNowhere = unicastHost != "127.0.0.1";
  if (linkToNowhere ? !bench::onlyLoopbackAndSinkLink() : !bench::onlyLoopbackOrExplain("engine-throughput")) {
    if (linkToNowhere) std::fprintf(stderr, "--unicast-host: start it through bench/throughput_over_link.sh\n");
    return 2;
  }
  setLogLevel(LogLevel::Warning);
  const bench::ScratchDataDir dataDir;

  if (option == "--new-target-only") {  // for a profiler: the program's way at the target alone
    const Receiver sinks[] = {{nullptr, kOscPort, kLargeBufferBytes},
                              {nullptr, kTarvo2UnicastPort, kLargeBufferBytes},
                              {nullptr, kOpenTrackIOUnicastPort, kLargeBufferBytes}};
    targetRuns(false);
    return 0;
  }
  senderCosts();
  {
    // The unicast destinations need bound ports (else every datagram brings back "port unreachable");
    // they are never read, so once their buffers are full the kernel drops the datagrams.
    const Receiver sinks[] = {{nullptr, kOscPort, kLargeBufferBytes},
                              {nullptr, kTarvo2UnicastPort, kLargeBufferBytes},
                              {nullptr, kOpenTrackIOUnicastPort, kLargeBufferBytes}};
    targetRuns(true);
  }
  if (option == "--targets-only") return 0;
  datagramRate();

  // The OSC destination needs a bound port (else every datagram brings back "port unreachable");
  // it is never read, so once its buffer is full the kernel drops the datagrams.
  const Receiver oscSink(nullptr, kOscPort, kLargeBufferBytes);
  std::printf("(c) cameras at 1000 ticks/s, all three outputs, 4 s each\n");
  std::printf("    %5s %9s %12s %12s %9s %9s %7s %7s %8s\n", "cams", "ticks/s", "samples/s", "expected", "sent",
              "max queue", "q 1st s", "q last", "cpu s/s");
  for (int cameras : {10, 25, 50, 100, 200, 400, 800})
    if (!scaleRun(cameras)) break;
  return 0;
}
