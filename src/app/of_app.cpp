/*
 * Ties the engine's life to the main loop. Set-up loads the settings, makes sure there is a
 * camera, starts the engine, then resolves the saved assignments and saves. Each frame resolves
 * assignments again, refreshes the encoder names and checks the settings for changes; exit saves
 * before it stops the engine.
 */
#include "app/of_app.h"

#include <imgui.h>

#include "app/app_window.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "ui/theme.h"

namespace tarvo {

ofApp::ofApp() = default;
ofApp::~ofApp() = default;

void ofApp::setup() {
  AppWindow& window = AppWindow::current();
  window.setFrameRate(60);
  window.setTitle("TARVO Server 4.0");
  window.setBackground(16, 17, 22);
  ui::applyTheme();
  window.loadFont(dataPath("Roboto-Regular.ttf"), 18.0f);

  mapEncoderChoice.setName("Encoder");
  mapEncoderChoice.set(0);
  mapUnitChoice.setName("Unit");
  mapUnitChoice.set(0);
  mapTypeChoice.setName("Map Type");
  mapTypeChoice.set(0);

  settings_.loadSettings(manager_);
  bool noCamera;
  {
    // The block releases the lock before addCamera, which takes the same mutex.
    std::lock_guard lock(manager_.mutex());
    noCamera = manager_.cameras.empty();
  }
  if (noCamera) addCamera("Camera 1", 0, 0, 0);
  manager_.start();
  settings_.resolveSavedAssignments(manager_);
  settings_.saveSettings(manager_);
}

void ofApp::update() {
  settings_.resolveSavedAssignments(manager_);
  {
    std::lock_guard lock(manager_.mutex());
    // Rebuilt as copies each frame, so the panels can read the names without the engine's lock.
    encoderNames.clear();
    for (const auto& encoder : manager_.encoders) encoderNames.push_back(encoder->name);
  }
  settings_.checkSettingsChanged(manager_, elapsedMillis());
}

void ofApp::draw() {}

void ofApp::exit() {
  settings_.saveSettings(manager_);
  manager_.stop();
}

void ofApp::addCamera(const std::string& name, std::int32_t focus, std::int32_t iris, std::int32_t zoom) {
  Camera camera;
  camera.name.set(name);
  camera.focusIndex.set(focus);
  camera.irisIndex.set(iris);
  camera.zoomIndex.set(zoom);
  camera.freeDId.set(0);
  // One lock spans the three name lookups and the append, so the lists cannot change between them
  // under another holder.
  std::lock_guard lock(manager_.mutex());
  camera.focusEncoderName = SettingsFile::encoderNameAt(manager_, focus);
  camera.irisEncoderName = SettingsFile::encoderNameAt(manager_, iris);
  camera.zoomEncoderName = SettingsFile::encoderNameAt(manager_, zoom);
  manager_.cameras.push_back(std::move(camera));
}

}  // namespace tarvo
