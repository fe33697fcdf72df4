// Latency from a value written by a serial encoder to the rawValue the engine sees.
//
// A pseudo-terminal stands in for the encoder: this program writes "<n>\n" on its master side at
// about 500 values per second while a worker-like thread polls the link about 1000 times a second
// (1 ms sleeps, precise timers, as the engine's worker does) and notes when each new value appears
// in the encoder's rawValue. Prints median, p99 and maximum in microseconds.
//
// Usage: serial-latency [count]   (default 3000 values, about 6 s)
#include <fcntl.h>
#include <stdlib.h>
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

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 3000;
  constexpr std::uint64_t kWritePeriodMicros = 2000;  // 500 values per second
  constexpr std::uint64_t kPollPeriodMicros = 1000;   // the worker's 1 ms step

  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  std::string slave = ptsname(master);

  EngineMutex mutex;
  EncoderList encoders;
  CameraList cameras;
  encoders.push_back(std::make_unique<EncoderObject>());
  encoders[0]->name = "None";
  SerialEncoderLinks links(mutex, encoders, cameras);
  links.connectSerialPort(slave, "bench");
  if (!links.getSerialEncoderStatus().at(0).connected) {
    std::fprintf(stderr, "could not open %s\n", slave.c_str());
    return 1;
  }
  Parameter<std::int32_t> raw = encoders[1]->rawValue;
  raw.set(-1);

  // Value n is written at sent[n] and first seen at seen[n]; 0 = not seen.
  std::vector<std::uint64_t> sent(static_cast<std::size_t>(count), 0), seen(static_cast<std::size_t>(count), 0);
  std::atomic<bool> running{true};
  std::thread worker([&] {
    setPreciseTimersForThisThread();
    std::int32_t last = -1;
    while (running.load()) {
      links.pollSerialLinks();
      std::int32_t v = raw.get();
      if (v != last && v >= 0 && v < count) {
        seen[static_cast<std::size_t>(v)] = elapsedMicros();
        last = v;
      }
      sleepForMicros(kPollPeriodMicros);
    }
  });

  setPreciseTimersForThisThread();
  bench::writeCountsAtPace(master, 0, elapsedMicros() + 100000, kWritePeriodMicros, sent);
  sleepForMicros(50000);
  running = false;
  worker.join();
  float rate = links.getSerialEncoderStatus().at(0).rate;
  links.closeAll();
  ::close(master);

  std::vector<double> latencies;
  for (std::size_t n = 0; n < sent.size(); ++n)
    if (seen[n] >= sent[n] && seen[n] != 0) latencies.push_back(static_cast<double>(seen[n] - sent[n]));
  if (latencies.empty()) {
    std::fprintf(stderr, "no values seen\n");
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  std::printf("serial latency, %d values at %.0f/s, poll every %llu us\n", count, 1e6 / kWritePeriodMicros,
              static_cast<unsigned long long>(kPollPeriodMicros));
  std::printf("  seen      %zu of %d (others overwritten before a poll)\n", latencies.size(), count);
  std::printf("  median    %.0f us\n", bench::quantile(latencies, 0.5));
  std::printf("  p99       %.0f us\n", bench::quantile(latencies, 0.99));
  std::printf("  max       %.0f us\n", latencies.back());
  std::printf("  link rate %.1f values/s\n", rate);
  return 0;
}
