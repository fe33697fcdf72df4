// The take writer's work per second of take, from the first minute of a long take to its last,
// simulated faster than real time: 4 cameras at 200 samples a second (25 fps timecode, 8 samples a
// frame), each simulated second's 800 samples handed to the real TakeRecorder at once and timed until
// its writer has taken them all (CSV rows appended, synced every 3 s of real time).
//
// Two ways in one run, on the same recorder and disk:
//   new: the recorder as it is (a camera's time samples kept in side files as they come, its USD
//        written once from them when the take ends; that end is timed apart);
//   old: the same plus what the writer used to do every 10 s of take: every camera's whole .usda
//        rebuilt from all its frames so far (kept in memory) and written through a temporary file.
// Prints, for minutes 1, 10, 30 and the last, the mean and the 99th percentile of the time each
// simulated second took (wall clock, until the writer had taken everything; its floor is the writer's
// 5 ms wake-up while a take runs) and the mean processor time of the process per simulated second
// (the samples handed over and the writer's work, without the waiting).
// Usage: take-writer-growth [--minutes N] (default 60). Writes about 40 MB per simulated hour per
// way in a scratch folder, removed at the end.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "platform/clock.h"
#include "platform/file_replace.h"
#include "takes/take_files.h"
#include "takes/take_recorder.h"

using namespace tarvo;

namespace {

constexpr int kCameras = 4;
constexpr int kTicksPerSecond = 200;
constexpr int kFps = 25;

struct Figures {
  std::vector<double> perSecondMs;
  std::vector<double> cpuMs;
  double endMs = 0;
  std::string error;
};

Figures simulate(int minutes, bool oldWay, const std::filesystem::path& folder) {
  Figures figures;
  TakeRecorder recorder;
  recorder.setFolder(folder);
  recorder.startOutput();
  recorder.startTake(oldWay ? "Old" : "New");
  recorder.waitIdle(5000);
  TickTiming timing;
  timing.frameRateNumerator = kFps;
  timing.frameRateDenominator = 1;
  timing.sampleRateNumerator = kTicksPerSecond;
  recorder.setTiming(timing);
  std::vector<CameraSample> release(kCameras);
  for (int c = 0; c < kCameras; ++c) {
    CameraSample& s = release[c];
    s.cameraName = "Cam " + std::to_string(c + 1);
    s.focusAssigned = s.focusFromMap = s.irisAssigned = s.irisFromMap = s.zoomAssigned = s.zoomFromMap = true;
  }
  std::vector<std::vector<UsdFrame>> frames(kCameras);  // the old way's frames
  const std::uint64_t seconds = static_cast<std::uint64_t>(minutes) * 60;
  for (std::uint64_t second = 0; second < seconds; ++second) {
    const std::uint64_t started = elapsedMicros();
    const std::clock_t cpuStarted = std::clock();
    for (int tick = 0; tick < kTicksPerSecond; ++tick) {
      const std::uint64_t n = second * kTicksPerSecond + static_cast<std::uint64_t>(tick);
      const std::uint64_t frame = n * kFps / kTicksPerSecond + 90000;  // from 01:00:00:00
      char tc[16];
      std::snprintf(tc, sizeof tc, "%02llu:%02llu:%02llu:%02llu", static_cast<unsigned long long>(frame / (3600 * kFps) % 24),
                    static_cast<unsigned long long>(frame / (60 * kFps) % 60),
                    static_cast<unsigned long long>(frame / kFps % 60), static_cast<unsigned long long>(frame % kFps));
      const bool newFrame = n * kFps % kTicksPerSecond < kFps;
      for (int c = 0; c < kCameras; ++c) {
        CameraSample& s = release[c];
        s.timecode = tc;
        s.sampleTime = n * (1000000 / kTicksPerSecond);
        s.focusRaw = static_cast<std::int32_t>(n % 60000);
        s.focusMapped = 50.0f + static_cast<float>(n % 1000) * 0.37f;
        s.irisRaw = static_cast<std::int32_t>(n % 4000);
        s.irisMapped = 1.4f + static_cast<float>(n % 100) * 0.1f;
        s.zoomRaw = static_cast<std::int32_t>(n % 9000);
        s.zoomMapped = 24.0f + static_cast<float>(n % 300) * 0.25f;
        if (oldWay && newFrame) {
          UsdFrame f;
          f.timeCode = static_cast<double>(frame);
          f.focusDistance = s.focusMapped;
          f.fStop = s.irisMapped;
          f.focalLength = s.zoomMapped;
          f.hasFocusDistance = f.hasFStop = f.hasFocalLength = true;
          frames[c].push_back(f);
        }
      }
      recorder.sendBatch(release);
    }
    while (recorder.queued() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
    if (oldWay && second % 10 == 9) {
      for (int c = 0; c < kCameras; ++c) {
        const std::string text = writeTakeUsd(release[c].cameraName, frames[c], kFps, 1);
        replaceFileContents(folder / ("old_way_" + std::to_string(c) + ".usda"), text);
      }
    }
    figures.perSecondMs.push_back(static_cast<double>(elapsedMicros() - started) / 1000.0);
    figures.cpuMs.push_back(static_cast<double>(std::clock() - cpuStarted) * 1000.0 / CLOCKS_PER_SEC);
  }
  const std::uint64_t ending = elapsedMicros();
  recorder.stopTake();
  recorder.waitIdle(600000);
  figures.endMs = static_cast<double>(elapsedMicros() - ending) / 1000.0;
  figures.error = recorder.status().lastError;
  recorder.finish();
  return figures;
}

void print(const char* way, const Figures& f, int minutes) {
  std::printf("%s: ms per second of take (wall mean / wall p99 / processor mean)\n", way);
  for (int minute : {1, 10, 30, minutes}) {
    if (minute > minutes) continue;
    std::vector<double> window(f.perSecondMs.begin() + (minute - 1) * 60, f.perSecondMs.begin() + minute * 60);
    std::vector<double> cpu(f.cpuMs.begin() + (minute - 1) * 60, f.cpuMs.begin() + minute * 60);
    std::sort(window.begin(), window.end());
    const auto mean = [](const std::vector<double>& v) { double sum = 0; for (double x : v) sum += x; return sum / static_cast<double>(v.size()); };
    std::printf("  minute %2d: %7.2f / %7.2f / %7.2f\n", minute, mean(window), bench::quantile(window, 0.99), mean(cpu));
  }
  std::printf("  end of take (the USD files written): %.0f ms%s%s\n", f.endMs, f.error.empty() ? "" : "  ERROR: ", f.error.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int minutes = 60;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc) minutes = std::max(1, std::atoi(argv[++i]));
  bench::ScratchDataDir data;
  std::printf("%d cameras at %d samples/s, %d fps, %d simulated minutes per way\n", kCameras, kTicksPerSecond, kFps, minutes);
  const Figures fresh = simulate(minutes, false, data.path() / "new");
  print("new", fresh, minutes);
  const Figures old = simulate(minutes, true, data.path() / "old");
  print("old", old, minutes);
  return 0;
}
