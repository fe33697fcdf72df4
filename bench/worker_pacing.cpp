// Runs the real worker for a while at 500/s and 1000/s with 1 and 50 cameras, on an idle machine and
// with every core kept busy by other processes, with the program's pacing and with the plain spin
// pacing side by side, and prints per run: achieved tick rate and its share of the setting,
// tick-interval error (p50, p99, max, in microseconds, against the nominal period), the worker's CPU
// seconds per second and that CPU as a share of the spin way's in the same row group.
//
// Ways:
//   "sleep"    the program's: ticks on the grid, sleep to the due time, real-time priority when the
//              platform grants it;
//   "sleep-nr" the same at normal priority;
//   "spin50"   the program's with a 50 us busy-wait before each tick (does a short spin pay?);
//   "spin"     ticks on the grid, the plain spin pacing at normal priority (the CPU reference);
//   "spin-rt"  the same at real-time priority: the reference on a machine whose other processes keep
//              a normal-priority spinner from its core (it then holds one core whole).
// Usage: worker-pacing [--seconds N] [--load idle|busy] [--ways sleep,spin,...]
//        (default 10 s per run, every way)
// Sends nothing on the network: the samples go to a counting output.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine/encoder_manager.h"
#include "engine/tick_pacer.h"
#include "platform/clock.h"
#include "platform/log.h"

using namespace tarvo;

namespace {

struct TickRecorder : SampleOutput {
  TickRecorder() { ticks.reserve(2000000); }
  void setTiming(const TickTiming&) override {
    const std::uint64_t now = elapsedMicros();
    if (ticks.empty()) cpuAtFirst = thisThreadCpuSeconds();
    cpuAtLast = thisThreadCpuSeconds();
    ticks.push_back(now);
  }
  void send(const CameraSample&) override { ++samples; }
  std::vector<std::uint64_t> ticks;
  std::uint64_t samples = 0;
  double cpuAtFirst = 0, cpuAtLast = 0;
};

// The plain spin pacing, for comparison only: sleep 1 ms while the tick is more than 3 ms away,
// otherwise yield in a tight loop. It holds a core at 100 %.
class SpinPacing : public WorkerPacing {
 public:
  void pace(std::uint64_t due, bool externalTimecode) override {
    if (externalTimecode) {
      sleepForMicros(1000);
      return;
    }
    const std::uint64_t now = elapsedMicros();
    if (due > now && due - now > 3000) {
      sleepForMicros(1000);
    } else {
      std::this_thread::yield();
    }
  }
};

enum class PacingMode { Sleep, Spin };

struct Result {
  double rate, p50, p99, max, cpu;
};

struct Way {
  const char* name;
  PacingMode mode;
  bool raised;
  std::uint64_t spinWindow;
};

Result runOnce(int rate, int cameras, const Way& way, double seconds) {
  TickRecorder recorder;
  SpinPacing spin;  // outlives the manager's worker
  EncoderManager manager;
  manager.pacer().setSpinWindow(way.spinWindow);
  if (way.mode == PacingMode::Spin) manager.setPacing(&spin);
  manager.setRaisedWorkerPriority(way.raised);
  manager.addOutput(&recorder);
  manager.outputer.outputRate.set(rate);
  bench::addCameras(manager, cameras);
  manager.start();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  manager.stop();

  Result r{};
  const auto& t = recorder.ticks;
  if (t.size() < 3) return r;
  // Skip the first second's start-up effects? No: the whole run counts, as an operator sees it.
  const double span = static_cast<double>(t.back() - t.front()) / 1e6;
  r.rate = static_cast<double>(t.size() - 1) / span;
  const double nominal = 1e6 / rate;
  std::vector<double> errors;
  errors.reserve(t.size());
  for (std::size_t i = 1; i < t.size(); ++i) errors.push_back(std::fabs(static_cast<double>(t[i] - t[i - 1]) - nominal));
  std::sort(errors.begin(), errors.end());
  r.p50 = errors[errors.size() / 2];
  r.p99 = errors[std::min(errors.size() - 1, errors.size() * 99 / 100)];
  r.max = errors.back();
  r.cpu = (recorder.cpuAtLast - recorder.cpuAtFirst) / span;
  return r;
}

std::vector<pid_t> startLoad() {
  std::vector<pid_t> children;
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < n; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      volatile std::uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) children.push_back(pid);
  }
  return children;
}

void stopLoad(std::vector<pid_t>& children) {
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) waitpid(pid, nullptr, 0);
  children.clear();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  std::string only;  // "idle" or "busy": run that half only
  std::string chosen = "sleep,sleep-nr,spin50,spin,spin-rt";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--load") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--ways") == 0) chosen = argv[i + 1];
  }
  const Way allWays[] = {{"sleep", PacingMode::Sleep, true, 0},
                         {"sleep-nr", PacingMode::Sleep, false, 0},
                         {"spin50", PacingMode::Sleep, true, 50},
                         {"spin", PacingMode::Spin, false, 0},
                         {"spin-rt", PacingMode::Spin, true, 0}};
  std::vector<Way> ways;
  for (const Way& way : allWays) {
    const std::string_view list = chosen, name = way.name;
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(',', start), list.size());
      if (list.substr(start, end - start) == name) ways.push_back(way);
      start = end + 1;
    }
  }
  setLogLevel(LogLevel::Warning);
  const bench::ScratchDataDir dataDir;

  std::printf("%-5s %-6s %-4s %-8s | %9s %8s %8s %8s %9s %9s %8s\n", "load", "rate", "cams", "way", "ticks/s",
              "% of set", "p50 us", "p99 us", "max us", "cpu s/s", "% spin");
  for (bool busy : {false, true}) {
    if (!only.empty() && only != (busy ? "busy" : "idle")) continue;
    std::vector<pid_t> load;
    if (busy) load = startLoad();
    for (int rate : {500, 1000}) {
      for (int cameras : {1, 50}) {
        // The spin ways run first so every other way's CPU can be given as a share of the spin way's
        // (the larger of the two spin ways', normally the real-time one).
        std::vector<Way> order = ways;
        std::stable_partition(order.begin(), order.end(), [](const Way& w) { return std::strncmp(w.name, "spin", 4) == 0 && w.mode == PacingMode::Spin; });
        double spinCpu = 0;
        for (const Way& way : order) {
          Result r = runOnce(rate, cameras, way, seconds);
          if (way.mode == PacingMode::Spin && r.cpu > spinCpu) spinCpu = r.cpu;
          std::printf("%-5s %-6d %-4d %-8s | %9.1f %8.2f %8.0f %8.0f %9.0f %9.3f %8.1f\n", busy ? "busy" : "idle", rate,
                      cameras, way.name, r.rate, 100.0 * r.rate / rate, r.p50, r.p99, r.max, r.cpu,
                      spinCpu > 0 ? 100.0 * r.cpu / spinCpu : 0.0);
          std::fflush(stdout);
        }
      }
    }
    stopLoad(load);
  }
  return 0;
}
