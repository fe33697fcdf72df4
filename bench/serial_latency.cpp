// Latency from a value written by a serial encoder to the rawValue the engine sees, two ways in one
// run:
//   pass every 1 ms  a worker-like thread runs one pass of the links every millisecond (1 ms sleeps,
//                    precise timers), as the engine's worker drove them before the links had a thread;
//   link thread      the links' own thread, which waits on the port with poll() between passes.
// A pseudo-terminal stands in for the encoder: this program writes "<n>\n" on its master side at
// about 500 values per second, and a listener on the encoder's rawValue notes when each value is set
// (on the thread that sets it). Prints median, p99 and maximum in microseconds, and the CPU time the
// reading thread used while idle (no bytes) for one second.
//
// Usage: serial-latency [count]   (default 3000 values, about 6 s a way)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "inputs/serial_encoder_links.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace tarvo;

namespace {

constexpr std::uint64_t kWritePeriodMicros = 2000;  // 500 values per second
constexpr std::uint64_t kPollPeriodMicros = 1000;   // the worker's 1 ms step

double processCpuMicros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// One way: returns false when the port could not be opened.
bool measure(bool linkThread, int count) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return false;
  }
  std::string slave = ptsname(master);

  EncoderManager manager;  // never started: the list the link adds its encoder to
  manager.addEncoder(std::make_unique<EncoderObject>())->name = "None";
  const EncoderList& encoders = manager.encoders();
  SerialEncoderLinks links(manager.mutex(), manager);
  links.listDevices = [] { return std::vector<SerialPortEntry>{}; };  // the machine's own ports stay out
  links.listHardwareIds = [](const SerialHardwareIdVisitor&) {};

  std::atomic<bool> running{true};
  std::thread worker;
  if (linkThread) {
    links.startLink();
  } else {
    worker = std::thread([&] {
      setPreciseTimersForThisThread();
      while (running.load()) {
        links.pollSerialLinks();
        sleepForMicros(kPollPeriodMicros);
      }
    });
  }
  links.connectSerialPort(slave, "bench");
  const std::uint64_t openBy = elapsedMicros() + 2000000;
  while (!links.getSerialEncoderStatus().at(0).connected && elapsedMicros() < openBy) sleepForMicros(1000);
  if (!links.getSerialEncoderStatus().at(0).connected) {
    std::fprintf(stderr, "could not open %s\n", slave.c_str());
    return false;
  }

  // Idle: the port is open and silent for a second.
  const double idleStart = processCpuMicros();
  sleepForMicros(1000000);
  const double idleCpu = processCpuMicros() - idleStart;

  // Value n is written at sent[n] and set at seen[n]; 0 = never set.
  std::vector<std::uint64_t> sent(static_cast<std::size_t>(count), 0), seen(static_cast<std::size_t>(count), 0);
  Parameter<std::int32_t> raw = encoders[1]->rawValue;
  const ListenerId listener = raw.addListener([&](const std::int32_t& v) {
    if (v >= 0 && v < count && seen[static_cast<std::size_t>(v)] == 0) seen[static_cast<std::size_t>(v)] = elapsedMicros();
  });

  setPreciseTimersForThisThread();
  bench::writeCountsAtPace(master, 0, elapsedMicros() + 100000, kWritePeriodMicros, sent);
  sleepForMicros(50000);
  running = false;
  if (worker.joinable()) worker.join();
  links.stopLink();
  raw.removeListener(listener);
  const float rate = links.getSerialEncoderStatus().at(0).rate;
  ::close(master);

  std::vector<double> latencies;
  for (std::size_t n = 0; n < sent.size(); ++n)
    if (seen[n] >= sent[n] && seen[n] != 0) latencies.push_back(static_cast<double>(seen[n] - sent[n]));
  if (latencies.empty()) {
    std::fprintf(stderr, "no values seen\n");
    return false;
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("%s\n", linkThread ? "link thread (waits on the port)" : "pass every 1 ms (worker-like)");
  std::printf("  seen      %zu of %d\n", latencies.size(), count);
  std::printf("  median    %.0f us\n", bench::quantile(latencies, 0.5));
  std::printf("  p99       %.0f us\n", bench::quantile(latencies, 0.99));
  std::printf("  max       %.0f us\n", latencies.back());
  std::printf("  link rate %.1f values/s\n", rate);
  std::printf("  idle CPU  %.1f ms per second\n", idleCpu / 1000.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;
  setLogLevel(LogLevel::Warning);
  std::printf("serial latency, %d values at %.0f/s\n", count, 1e6 / kWritePeriodMicros);
  if (!measure(false, count)) return 1;
  if (!measure(true, count)) return 1;
  return 0;
}
