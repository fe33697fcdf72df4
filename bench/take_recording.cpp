// The worker's tick timing while a take is recorded, against the same run without: 8 cameras at
// 1000 ticks/s, the OpenTrackIO messages written as the sender writes them (and handed to the
// recorder, as its tap does) and the take recorder last, its files in a scratch folder. Prints per
// run the ticks per second, the interval between ticks (median, 99th percentile, max, microseconds)
// and, while recording, the samples written and how the take ended.
// Usage: take-recording [--seconds N] (default 5 s per run). Sends nothing on the network.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/encoder_manager.h"
#include "net/opentrackio_message.h"
#include "platform/clock.h"
#include "takes/take_recorder.h"

using namespace tarvo;

namespace {

struct TickTimes : SampleOutput {
  TickTimes() { ticks.reserve(200000); }
  void setTiming(const TickTiming&) override { ticks.push_back(elapsedMicros()); }
  void send(const CameraSample&) override {}
  std::vector<std::uint64_t> ticks;
};

// Writes each sample's OpenTrackIO text as the sender does and hands it to the tap.
struct MessageWriter : SampleOutput {
  OpenTrackIOMessageTap* tap = nullptr;
  TickTiming timing;
  JsonWriter writer;
  OpenTrackIOSampleCount count;
  void setTiming(const TickTiming& t) override { timing = t; }
  void send(const CameraSample& sample) override {
    writeOpenTrackIOMessage(writer, sample, 1, timing, {1700000000, 0}, &count);
    ++count.sequenceNumber;
    if (tap != nullptr) tap->messageWritten(writer.view());
  }
};

void run(bool recording, double seconds, const std::filesystem::path& folder) {
  TickTimes times;
  MessageWriter messages;
  TakeRecorder recorder;
  recorder.setFolder(folder);
  EncoderManager manager;
  manager.addOutput(&times);
  manager.addOutput(&messages);
  if (recording) {
    messages.tap = &recorder;
    manager.addOutput(&recorder);
  }
  manager.outputer.outputRate.set(1000);
  bench::addCameras(manager, 8);
  manager.start();
  if (recording) recorder.startTake("Bench");
  sleepForMicros(static_cast<std::uint64_t>(seconds * 1e6));
  if (recording) recorder.stopTake();
  manager.stop();
  recorder.waitIdle(10000);
  recorder.finish();

  std::vector<double> intervals;
  for (std::size_t i = 1; i < times.ticks.size(); ++i) intervals.push_back(static_cast<double>(times.ticks[i] - times.ticks[i - 1]));
  std::sort(intervals.begin(), intervals.end());
  const double span = times.ticks.size() > 1 ? static_cast<double>(times.ticks.back() - times.ticks.front()) / 1e6 : 0;
  std::printf("%-13s %8.1f ticks/s  interval us: median %6.1f  p99 %7.1f  max %8.1f", recording ? "recording" : "not recording",
              span > 0 ? static_cast<double>(times.ticks.size() - 1) / span : 0.0, bench::quantile(intervals, 0.5),
              bench::quantile(intervals, 0.99), intervals.empty() ? 0.0 : intervals.back());
  if (recording) {
    const TakeStatus status = recorder.status();
    std::printf("  %llu samples written, %s", static_cast<unsigned long long>(status.samplesWritten),
                status.lastError.empty() ? "take ended cleanly" : status.lastError.c_str());
  }
  std::printf("\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) seconds = std::atof(argv[++i]);
  bench::ScratchDataDir data;
  const std::filesystem::path folder = data.path() / "takes";
  std::printf("8 cameras at 1000/s, %.0f s per run\n", seconds);
  run(false, seconds, folder);
  run(true, seconds, folder);
  run(false, seconds, folder);
  run(true, seconds, folder);
  return 0;
}
