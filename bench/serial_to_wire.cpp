// Latency from a serial encoder's value to the wire, through the real engine.
//
// A pseudo-terminal stands in for a USB CDC encoder (its slave reached through a symlink, as a port
// path the operator would enter). A real EncoderManager with its network outputs runs at 500 ticks/s
// with no output delay; "Camera 1" takes the serial encoder as focus. This program writes "<n>\n" to
// the master side at 500 values per second for about 6 s and measures, in microseconds:
//   (a) write -> the encoder's rawValue set (a listener on rawValue, run on the worker thread);
//   (b) write -> the first TARVO 2 "encoder_data" datagram carrying that focusRaw, received on
//       236.12.12.12:60608.
// Values that never reach the wire were overwritten by the next one before a tick sampled them.
//
// Sends multicast, so it refuses to run unless only loopback is up:
//   ../shared/tools/netns-run build/bench/serial-to-wire
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "app/application.h"
#include "engine/encoder_manager.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace tarvo;

namespace {

constexpr int kCount = 3000;                        // about 6 s at 500 values per second
constexpr std::int32_t kFirstValue = 1000;          // value n is written as kFirstValue + n
constexpr std::uint64_t kWritePeriodMicros = 2000;  // 500 values per second

struct Figures {
  std::size_t count = 0;
  double median = 0, p99 = 0, max = 0;
};

// Latencies of the values that were seen (seen[n] != 0), in microseconds.
Figures latencies(const std::vector<std::uint64_t>& sent, const std::vector<std::uint64_t>& seen) {
  std::vector<double> d;
  for (std::size_t n = 0; n < sent.size(); ++n)
    if (seen[n] != 0 && sent[n] != 0) d.push_back(static_cast<double>(seen[n]) - static_cast<double>(sent[n]));
  if (d.empty()) return {};
  std::sort(d.begin(), d.end());
  return {d.size(), bench::quantile(d, 0.5), bench::quantile(d, 0.99), d.back()};
}

}  // namespace

int main() {
  if (!bench::onlyLoopbackOrExplain("serial-to-wire")) return 2;
  setLogLevel(LogLevel::Warning);
  const bench::ScratchDataDir dataDir;
  const std::filesystem::path& dir = dataDir.path();

  int master = -1, slave = -1;
  termios raw{};
  cfmakeraw(&raw);
  if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    std::fprintf(stderr, "no pseudo-terminal\n");
    return 1;
  }
  const std::string portPath = (dir / "tessaro-encoder").string();
  std::filesystem::create_symlink(ttyname(slave), portPath);

  // Blocking, with the system's receive buffer; the 100 ms time-out lets its thread notice a stop.
  bench::Receiver receiver(kTarvo2DataGroup, kTarvo2DataPort);
  if (!receiver.ok()) {
    std::fprintf(stderr, "cannot join %s:%d\n", kTarvo2DataGroup, kTarvo2DataPort);
    return 1;
  }

  // Value n: written at sent[n], set in rawValue at seenRaw[n], first on the wire at seenWire[n].
  // The worker and the receiver write their vectors; they are read only after both threads ended.
  std::vector<std::uint64_t> sent(kCount, 0), seenRaw(kCount, 0), seenWire(kCount, 0);
  auto slot = [](std::int64_t value) -> std::int64_t {
    const std::int64_t n = value - kFirstValue;
    return n >= 0 && n < kCount ? n : -1;
  };

  Application app;  // the program's outputs and serial links
  EncoderManager& manager = app.manager;
  manager.outputer.outputRate.set(500);
  manager.outputDelay.set(0.0f);
  const std::string encoderName = "USB CDC " + portPath;
  Camera camera;
  camera.name.set("Camera 1");
  camera.focusEncoderName = encoderName;  // found by the engine when the link adds it
  manager.addCamera(camera);
  app.serial.addSerialPort(portPath);
  manager.start();
  {
    std::lock_guard lock(manager.mutex());
    for (std::size_t i = 1; i < manager.encoders().size(); ++i) {
      if (manager.encoders()[i]->name != encoderName) continue;
      manager.encoders()[i]->rawValue.addListener([&](const std::int32_t& value) {
        const std::uint64_t now = elapsedMicros();
        const std::int64_t n = slot(value);
        if (n >= 0 && seenRaw[static_cast<std::size_t>(n)] == 0) seenRaw[static_cast<std::size_t>(n)] = now;
      });
    }
    if (manager.snapshot().cameras[0].positions[0] == 0 || !app.serial.getSerialEncoderStatus().at(0).connected) {
      std::fprintf(stderr, "the serial encoder %s is missing or not connected\n", encoderName.c_str());
      return 1;
    }
  }

  std::atomic<bool> receiving{true};
  std::uint64_t datagrams = 0;
  std::thread receiverThread([&] {
    static const std::string kKey = "\"focusRaw\":";
    char buffer[2048];
    while (receiving.load()) {
      const ssize_t got = receiver.receive(buffer, sizeof buffer - 1);
      if (got <= 0) continue;
      const std::uint64_t now = elapsedMicros();
      ++datagrams;
      const std::string text(buffer, static_cast<std::size_t>(got));
      const std::size_t at = text.find(kKey);
      if (at == std::string::npos) continue;
      const std::int64_t n = slot(std::strtoll(text.c_str() + at + kKey.size(), nullptr, 10));
      if (n >= 0 && seenWire[static_cast<std::size_t>(n)] == 0) seenWire[static_cast<std::size_t>(n)] = now;
    }
  });

  setPreciseTimersForThisThread();
  bench::writeCountsAtPace(master, kFirstValue, elapsedMicros() + 200000, kWritePeriodMicros, sent);
  sleepForMicros(200000);
  receiving = false;
  receiverThread.join();
  manager.stop();
  ::close(slave);
  ::close(master);

  const Figures toRaw = latencies(sent, seenRaw);
  const Figures toWire = latencies(sent, seenWire);
  std::printf("serial -> wire: %d values at %.0f/s, output rate 500/s, delay 0, %llu datagrams received\n", kCount,
              1e6 / kWritePeriodMicros, static_cast<unsigned long long>(datagrams));
  std::printf("%-22s %6s %10s %10s %10s\n", "", "seen", "median us", "p99 us", "max us");
  std::printf("%-22s %6zu %10.0f %10.0f %10.0f\n", "write -> rawValue", toRaw.count, toRaw.median, toRaw.p99, toRaw.max);
  std::printf("%-22s %6zu %10.0f %10.0f %10.0f\n", "write -> datagram", toWire.count, toWire.median, toWire.p99,
              toWire.max);
  std::printf("never on the wire: %zu of %d (overwritten before a tick); never in rawValue: %zu\n",
              kCount - toWire.count, kCount, kCount - toRaw.count);
  return 0;
}
