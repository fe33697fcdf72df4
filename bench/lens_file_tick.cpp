// The worker's tick cost with lens files: 8 cameras, each with focus, iris and zoom on encoders
// through lens maps, sampled tick by tick (EncoderManager::tick, the samples queued and released as
// the worker does, nothing sent), once without lens files and once with every camera on a lens file
// (an 8 x 8 zoom lens with all ten columns). The encoders move between ticks, as lenses do. Prints the
// median over batches of the mean microseconds per tick and per camera per tick, for both, and the
// cost of one lens-file evaluation alone.
//
// Touches no network; the engine is never started.
//   build/bench/lens-file-tick
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "bench_support.h"
#include "engine/encoder_manager.h"
#include "lensmap/lens_file.h"

using namespace tarvo;

namespace {

constexpr int kCameras = 8;
constexpr int kBatches = 301;
constexpr int kTicksPerBatch = 1000;
constexpr std::uint64_t kPeriod = 1000;  // microseconds: 1000 ticks a second

std::string zoomLensFile() {
  std::string text =
      "# make: Ardent\n# model: Zoom 24-290\n# serialNumber: 1042\n"
      "zoom_mm,focus_cm,focal_length_mm,entrance_pupil_m,k1,k2,k3,p1,p2,projection_x_mm,projection_y_mm,overscan\n";
  const int zooms[] = {24, 35, 50, 70, 100, 135, 200, 290};
  const int focuses[] = {45, 60, 80, 120, 200, 400, 1000, 3000};
  for (int f : focuses) {
    for (int z : zooms) {
      char line[256];
      std::snprintf(line, sizeof line, "%d,%d,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g,%.6g\n", z, f,
                    z * (1.0 + 6.0 / f), 0.08 + z / 1500.0, -0.06 + 1.2 / z, 0.01 + z / 50000.0, -0.002, 1e-4 * f / 1000,
                    -2e-4, 0.02, -0.015, 1.01 + 0.2 / z);
      text += line;
    }
  }
  return text;
}

// The median microseconds per tick of an engine with 8 cameras, with or without lens files.
double tickMicros(bool withLensFiles) {
  bench::ScratchDataDir data;
  std::filesystem::create_directories(data.path() / "lensfiles");
  std::ofstream(data.path() / "lensmaps" / "focus.csv") << "0,0,1000,2000,4000\n0,45,100,300,3000\n";
  std::ofstream(data.path() / "lensmaps" / "iris.csv") << "0,0,1000,2000\n0,22,5.6,2.8\n";
  std::ofstream(data.path() / "lensmaps" / "zoom.csv") << "0,0,1000,4000\n0,24,70,290\n";
  std::ofstream(data.path() / "lensfiles" / "zoom.csv") << zoomLensFile();

  EncoderManager manager;
  manager.reloadLensMaps();
  manager.reloadLensFiles();
  auto none = std::make_unique<EncoderObject>();
  none->name = "None";
  manager.addEncoder(std::move(none));
  for (int i = 1; i <= 3 * kCameras; ++i) {
    auto encoder = std::make_unique<EncoderObject>();
    encoder->name = "Encoder " + std::to_string(i);
    encoder->lensMap.set((i - 1) % 3 + 1);  // focus.csv, iris.csv, zoom.csv
    manager.addEncoder(std::move(encoder));
  }
  for (int c = 0; c < kCameras; ++c) {
    Camera camera;
    camera.name.set("Camera " + std::to_string(c + 1));
    camera.focusEncoderName = "Encoder " + std::to_string(3 * c + 1);
    camera.irisEncoderName = "Encoder " + std::to_string(3 * c + 2);
    camera.zoomEncoderName = "Encoder " + std::to_string(3 * c + 3);
    if (withLensFiles) camera.lensFileName = "zoom.csv";
    manager.addCamera(camera);
  }
  manager.outputDelay.set(0.0f);

  std::uint64_t now = 1000000;
  std::uint64_t step = 0;
  std::lock_guard lock(manager.mutex());
  auto oneTick = [&](int) {
    for (int e = 1; e <= 3 * kCameras; ++e)
      manager.encoders()[static_cast<std::size_t>(e)]->rawValue.set(static_cast<std::int32_t>((step * 7 + e * 131) % 4000));
    now += kPeriod;
    manager.tick(now);
    manager.release(now + 1);
    ++step;
  };
  for (int i = 0; i < 3000; ++i) oneTick(i);  // queues and buffers at their size
  const double withRaws = bench::median(bench::batchMeansMicros(kBatches, kTicksPerBatch, oneTick));
  // The encoders' raw values set alone, to take out of the figure.
  const double rawsOnly = bench::median(bench::batchMeansMicros(kBatches, kTicksPerBatch, [&](int) {
    for (int e = 1; e <= 3 * kCameras; ++e)
      manager.encoders()[static_cast<std::size_t>(e)]->rawValue.set(static_cast<std::int32_t>((step * 7 + e * 131) % 4000));
    ++step;
  }));
  setDataDir({});
  return withRaws - rawsOnly;
}

}  // namespace

int main() {
  const double without = tickMicros(false);
  const double with = tickMicros(true);
  std::printf("8 cameras, lens maps on focus, iris and zoom; median of %d batches of %d ticks\n", kBatches, kTicksPerBatch);
  std::printf("  without lens files: %.3f us per tick, %.3f us per camera per tick\n", without, without / kCameras);
  std::printf("  with lens files:    %.3f us per tick, %.3f us per camera per tick\n", with, with / kCameras);
  std::printf("  the lens files' part: %.3f us per camera per tick\n", (with - without) / kCameras);

  const LensFile file = LensFile::fromText("zoom.csv", zoomLensFile());
  LensFileBuffer buffer;
  ResolvedLens lens;
  double zoom = 24, focus = 45;
  const double evaluate = bench::median(bench::batchMeansMicros(kBatches, kTicksPerBatch, [&](int i) {
    zoom = 24 + (i * 37 % 266);
    focus = 45 + (i * 53 % 2955);
    file.evaluate(&zoom, &focus, buffer, lens);
  }));
  std::printf("  one evaluation of an 8 x 8 file with 10 columns: %.3f us\n", evaluate);
  return lens.columns != 0 ? 0 : 1;
}
