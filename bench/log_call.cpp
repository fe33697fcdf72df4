// What one log call costs the calling thread (the real-time worker logs too), with the log file in a
// scratch folder, and prints per way the median, 99th percentile and largest single call in
// microseconds:
//
//   "queued"       distinct lines through the queue to the writer thread (the program's way);
//   "queued-slow"  the same while the writer is slowed by a sink that takes 1 ms a line (a slow disk);
//   "repeat"       one message repeated with a changing number (held back by the repeat filter);
//   "direct"       distinct lines written and flushed on the calling thread, as after shutdownLogging()
//                  and as every line was written before the queue.
//
// Each way logs in bursts of 200 lines, well inside the queue, and waits for the writer between
// bursts (untimed), so no line is dropped. The console sink writes to standard error, sent to
// /dev/null here; the figures go to standard output.
// Usage: log-call [--bursts N]   (default 50)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "common/letter_names.h"
#include "platform/log.h"

using namespace tarvo;

namespace {

constexpr int kBurst = 200;

using test::letterName;

template <typename Call>
void measure(const char* way, int bursts, Call&& call) {
  std::vector<double> micros;
  micros.reserve(static_cast<std::size_t>(bursts * kBurst));
  int n = 0;
  for (int b = 0; b < bursts; ++b) {
    for (int i = 0; i < kBurst; ++i, ++n) {
      const auto start = std::chrono::steady_clock::now();
      call(n);
      micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    flushLogging(std::chrono::seconds(60));
  }
  std::sort(micros.begin(), micros.end());
  std::printf("%-12s calls %6zu  median %7.2f us  p99 %8.2f us  max %9.2f us\n", way, micros.size(),
              bench::quantile(micros, 0.5), bench::quantile(micros, 0.99), micros.back());
}

}  // namespace

int main(int argc, char** argv) {
  int bursts = 50;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--bursts") == 0) bursts = std::max(1, std::atoi(argv[i + 1]));
  if (std::freopen("/dev/null", "w", stderr) == nullptr) return 1;

  bench::ScratchDataDir data;
  initLogging(data.path() / "logs");
  const std::uint64_t droppedBefore = logLinesDropped();

  measure("queued", bursts, [](int n) { logWarning("Bench", "queued line " + letterName(n)); });
  {
    const std::uint64_t slowSink = addLogSink([](LogLevel, const std::string& line) {
      if (line.rfind("[Bench] slow", 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    measure("queued-slow", std::max(1, bursts / 10), [](int n) { logWarning("Bench", "slow line " + letterName(n)); });
    removeLogSink(slowSink);
  }
  measure("repeat", bursts, [](int n) {
    logWarning("Bench", "Ignoring malformed packet (" + std::to_string(n % 1500) + " bytes)");
  });
  shutdownLogging();
  measure("direct", bursts, [](int n) { logWarning("Bench", "direct line " + letterName(n)); });

  std::printf("lines dropped: %llu\n", static_cast<unsigned long long>(logLinesDropped() - droppedBefore));
  return 0;
}
