// An engine set up as in a studio: eight cameras with all three channels on encoders and lens maps,
// each camera with a lens file (a 5 x 5 zoom lens with every column, or a prime over focus), a delay
// of 0.1 s, run tick by tick with clock values given by the test (1000 ticks
// a second), without the worker thread. kWarmUpSteps steps bring queues and buffers to their working
// size.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/temp_files.h"
#include "engine/encoder_manager.h"
#include "platform/paths.h"

namespace tarvo::test {

class SteadyEngine {
 public:
  static constexpr int kCameras = 8;
  static constexpr std::uint64_t kPeriod = 1000;  // microseconds
  static constexpr int kWarmUpSteps = 3000;

  SteadyEngine() {
    std::filesystem::create_directories(folder_.path() / "lensmaps");
    std::ofstream(folder_.path() / "lensmaps" / "focus.csv") << "0,1000,2000,4000\n45,100,300,1000\n";
    std::ofstream(folder_.path() / "lensmaps" / "iris.csv") << "0,100,200\n22,5.6,2.8\n";
    std::ofstream(folder_.path() / "lensmaps" / "zoom.csv") << "0,1000,4000\n24,70,200\n";
    std::filesystem::create_directories(folder_.path() / "lensfiles");
    {
      std::ofstream zoomLens(folder_.path() / "lensfiles" / "zoom lens.csv");
      zoomLens << "# make: Ardent\n# model: Zoom 24-200 with a long model name\n# serialNumber: 0042\n"
                  "zoom_mm,focus_cm,focal_length_mm,entrance_pupil_m,k1,k2,k3,p1,p2,projection_x_mm,projection_y_mm,overscan\n";
      for (int f : {45, 80, 150, 400, 1000})
        for (int z : {24, 35, 70, 135, 200})
          zoomLens << z << ',' << f << ',' << z * (1.0 + 5.0 / f) << ',' << 0.1 + z / 1000.0 << ',' << -0.05 + 1.0 / z << ",0.01,-0.001,0.0001,-0.0002,0.03,-0.02,1.05\n";
    }
    std::ofstream(folder_.path() / "lensfiles" / "prime.csv") << "# make: Ardent\nzoom_mm,focus_cm,focal_length_mm,k1\n50,45,52,-0.02\n50,100,51,-0.021\n50,1000,50,-0.022\n";
    setDataDir(folder_.path());
    manager.reloadLensMaps();
    manager.reloadLensFiles();
    setDataDir({});
    auto none = std::make_unique<EncoderObject>();
    none->name = "None";
    manager.addEncoder(std::move(none));
    for (int i = 1; i <= 3 * kCameras; ++i) {
      auto e = std::make_unique<EncoderObject>();
      e->name = "Encoder " + std::to_string(i);
      e->rawValue.set(i * 37);
      if (i % 3 == 1) e->lensMap.set(1);
      if (i % 3 == 2) e->lensMap.set(2);
      // Every other encoder smoothed: the filters run at every tick too.
      if (i % 2 == 0) manager.setSmoothing(e->name, SmoothingSettings{true, 1.0f, 0.005f});
      if (i % 3 == 0) e->lensMap.set(3);
      manager.addEncoder(std::move(e));
    }
    for (int c = 0; c < kCameras; ++c) {
      Camera camera;
      // Names past the length a text keeps without storage of its own, and short ones.
      camera.name.set(c % 2 == 0 ? "Camera " + std::to_string(c + 1) : "Studio B long camera name " + std::to_string(c + 1));
      camera.focusEncoderName = "Encoder " + std::to_string(3 * c + 1);
      camera.irisEncoderName = "Encoder " + std::to_string(3 * c + 2);
      camera.zoomEncoderName = "Encoder " + std::to_string(3 * c + 3);
      camera.lensFileName = c % 2 == 0 ? "zoom lens.csv" : "prime.csv";
      manager.addCamera(camera);
    }
    manager.outputer.outputRate.set(1000);
    manager.outputDelay.set(0.1f);
  }

  // One worker iteration's engine part at the next grid point: tick decision, release, send.
  void step() {
    now_ += kPeriod;
    {
      std::lock_guard lock(manager.mutex());
      // The encoders move, as lenses do, over a range the warm-up has already seen (so the messages
      // have reached their longest).
      manager.encoders()[1 + (step_ % (3 * kCameras))]->rawValue.set(static_cast<std::int32_t>(1000 + step_ * 37 % 3000));
      manager.tickDecision(now_);
      manager.release(now_ + 1);
    }
    manager.sendReleased();
    ++step_;
  }

  EncoderManager manager;

 private:
  TempFolder folder_;
  std::uint64_t now_ = 1000000;
  std::uint64_t step_ = 0;
};

}  // namespace tarvo::test
