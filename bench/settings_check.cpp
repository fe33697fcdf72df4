// Cost of the once-a-second settings check on the GUI thread, for a larger than usual set-up (16
// encoders, 8 cameras, 4 destinations per output, 4 serial ports): building the document (the part
// that holds the engine's lock), printing it, the whole unchanged check, and a save (temporary file,
// fsync, rename) into a temporary folder. Prints the median of each in microseconds.
//
// Touches no network; the engine is constructed but never started.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "app/application.h"
#include "engine/encoder_manager.h"
#include "settings/settings_file.h"

namespace {

using namespace tarvo;

// Median microseconds of one call of `body` over `runs` calls.
template <typename Body>
double medianMicros(int runs, Body body) {
  return bench::median(bench::batchMeansMicros(runs, 1, [&](int) { body(); }));
}

}  // namespace

int main() {
  const test::TempFolder folder;

  Application app;
  EncoderManager& manager = app.manager;
  const SettingsTargets targets = app.settingsTargets();
  {
    std::lock_guard lock(manager.mutex());
    for (int i = 0; i <= 16; ++i) {
      auto encoder = std::make_unique<EncoderObject>();
      encoder->name = i == 0 ? "None" : "USB CDC COM" + std::to_string(i);
      manager.addEncoder(std::move(encoder));
    }
    for (int i = 0; i < 8; ++i) {
      Camera camera;
      camera.name.set("Camera " + std::to_string(i + 1));
      camera.focusEncoderName = "USB CDC COM" + std::to_string(2 * i + 1);
      camera.irisEncoderName = "USB CDC COM" + std::to_string(2 * i + 2);
      manager.addCamera(camera);
    }
    for (int i = 0; i < 4; ++i) {
      const std::string host = "10.0.0." + std::to_string(20 + i);
      app.tarvo2Sender.addDestination(host + ":60608");
      app.oscSender.addDestination(host + ":9000");
      app.openTrackIOSender.addDestination(host + ":55555");
      app.serial.addSerialPort("/dev/ttyACM" + std::to_string(i));
    }
  }

  SettingsFile settings(folder.path() / "settings.xml");
  settings.saveSettings(targets);

  constexpr int kRuns = 501;
  const double build = medianMicros(kRuns, [&] {
    SettingsDocument doc;
    settings.writeSettings(targets, doc);
  });
  SettingsDocument built;
  settings.writeSettings(targets, built);
  const double print = medianMicros(kRuns, [&] { (void)built.toText(); });
  std::uint64_t now = 0;
  const double check = medianMicros(kRuns, [&] { settings.checkSettingsChanged(targets, now += 1001); });
  const double save = medianMicros(51, [&] { settings.saveSettings(targets); });

  std::printf("settings text: %zu bytes\n", settings.lastSavedSettingsText.size());
  std::printf("build (lock held): %.1f us\nprint: %.1f us\nunchanged check: %.1f us\nsave: %.1f us\n", build, print,
              check, save);
  return 0;
}
