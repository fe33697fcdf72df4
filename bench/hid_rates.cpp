// Value rates of the HID link with a silent device among live ones.
//
// The HID library here is the stand-in with simulated devices (tools/fake_hidapi, linked ahead of
// hidapi), driven through the real platform layer, opener and reader thread. Two devices report 500
// times a second; a third is plugged in but silent. The program counts the values the reader stores
// for each device in one-second windows and prints, per device, the median, lowest and highest rate.
// For comparison, the same run then lets the third device report too (three live devices).
// A live device passes when every window stays within 10% of 500/s. The longest gap between two
// values of a device shows whether they came steadily or in bursts (at 500/s: about 2 ms).
//
// Usage: hid-rates [seconds per phase]   (default 10)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_files.h"
#include "inputs/corvane_usb.h"
#include "platform/clock.h"
#include "platform/engine_mutex.h"
#include "platform/log.h"

extern "C" void fake_hidapi_set_control_dir(const char* path);

using namespace tarvo;

namespace {

constexpr double kRate = 500.0;
const char* const kPaths[] = {"/fake/hidraw0", "/fake/hidraw1", "/fake/hidraw2"};

void writeDevices(const std::filesystem::path& dir, double silentRate) {
  std::string text;
  text += std::string(kPaths[0]) + " 04b4 8051 1 500 LIVE-A 00001234\n";
  text += std::string(kPaths[1]) + " 2e8a f00a 1 500 LIVE-B 00005678\n";
  text += std::string(kPaths[2]) + " 239a cafe 1 " + std::to_string(static_cast<int>(silentRate)) + " QUIET 00000001\n";
  test::writeFile(dir / "devices.new", text);
  std::filesystem::rename(dir / "devices.new", dir / "devices");
}

// Values stored for one device, and the longest time between two of them (set on the reader thread).
struct Counter {
  std::atomic<long> values{0};
  std::atomic<std::uint64_t> last{0};
  std::atomic<std::uint64_t> longestGap{0};
  void note() {
    const std::uint64_t now = elapsedMicros();
    const std::uint64_t previous = last.exchange(now);
    if (previous != 0 && now - previous > longestGap.load()) longestGap.store(now - previous);
    values.fetch_add(1);
  }
};

struct Stats {
  double median, low, high;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// Rates per device (values per second) in one-second windows.
std::vector<std::vector<double>> measure(const std::vector<std::shared_ptr<Counter>>& counters, int seconds) {
  std::vector<std::vector<double>> rates(counters.size());
  std::vector<long> before(counters.size());
  for (std::size_t i = 0; i < counters.size(); ++i) {
    before[i] = counters[i]->values.load();
    counters[i]->longestGap.store(0);
  }
  std::uint64_t start = elapsedMicros();
  for (int s = 0; s < seconds; ++s) {
    sleepUntilMicros(start + 1000000);
    const std::uint64_t now = elapsedMicros();
    for (std::size_t i = 0; i < counters.size(); ++i) {
      const long count = counters[i]->values.load();
      rates[i].push_back(static_cast<double>(count - before[i]) * 1e6 / static_cast<double>(now - start));
      before[i] = count;
    }
    start = now;
  }
  return rates;
}

bool report(const char* phase, const std::vector<std::vector<double>>& rates, const std::vector<std::shared_ptr<Counter>>& counters,
            const std::vector<bool>& live) {
  bool ok = true;
  std::printf("%s\n", phase);
  for (std::size_t i = 0; i < rates.size(); ++i) {
    const Stats s = stats(rates[i]);
    bool pass = true;
    if (live[i]) pass = s.low >= kRate * 0.9 && s.high <= kRate * 1.1;
    ok = ok && pass;
    const double gapMs = live[i] ? static_cast<double>(counters[i]->longestGap.load()) / 1000.0 : 0.0;
    std::printf("  %-14s %-6s median %7.1f/s  lowest %7.1f/s  highest %7.1f/s  longest gap %6.2f ms  %s\n", kPaths[i],
                live[i] ? "live" : "silent", s.median, s.low, s.high, gapMs,
                live[i] ? (pass ? "within 10% of 500/s" : "OUTSIDE 10% of 500/s") : "");
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
  setLogLevel(LogLevel::Warning);
  test::TempFolder folder;
  writeDevices(folder.path(), 0);
  fake_hidapi_set_control_dir(folder.path().c_str());

  CorvaneUsb link;
  link.startDelay = std::chrono::milliseconds(0);
  link.startLink();
  const std::uint64_t deadline = elapsedMicros() + 5000000;
  while (elapsedMicros() < deadline) {
    std::lock_guard lock(link.mutex());
    if (link.corvanes().size() == 3) break;
  }
  std::vector<std::shared_ptr<Counter>> counters;
  {
    std::lock_guard lock(link.mutex());
    if (link.corvanes().size() != 3) {
      std::fprintf(stderr, "the simulated devices were not found: is the stand-in library linked ahead of hidapi?\n");
      return 1;
    }
    for (auto& [path, corvane] : link.corvanes()) {
      auto counter = std::make_shared<Counter>();
      corvane.rawValue.addListener([counter](const std::int32_t&) { counter->note(); });
      counters.push_back(counter);
    }
  }
  sleepForMicros(500000);  // past the first windows of the streams

  std::printf("HID value rates, %d one-second windows per phase, devices reporting %.0f/s\n", seconds, kRate);
  const bool first = report("two live devices, one silent:", measure(counters, seconds), counters, {true, true, false});
  writeDevices(folder.path(), kRate);
  sleepForMicros(500000);
  const bool second = report("three live devices (comparison):", measure(counters, seconds), counters, {true, true, true});
  link.stopLink();
  std::printf("%s\n", first && second ? "PASS" : "FAIL");
  return first && second ? 0 : 1;
}
