// The application object: owns the engine, the settings state and the GUI state of the panels, and
// fixes what happens at set-up, every frame and at exit. Driven by the main loop (app_window.h) on the
// GUI thread: setup() once, then update() and draw() every frame, exit() when the loop ends.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/encoder_manager.h"
#include "platform/parameter.h"
#include "settings/settings_file.h"

namespace tarvo {

class ofApp {
 public:
  ofApp();
  ~ofApp();

  void setup();
  void update();
  void draw();
  void exit();
  void gotMessage() {}

  // Appends a camera with the given name and encoder positions (remembered names filled from them).
  void addCamera(const std::string& name, std::int32_t focus, std::int32_t iris, std::int32_t zoom);

  EncoderManager& manager() { return manager_; }
  SettingsFile& settings() { return settings_; }

  // GUI state shared by the panels.
  std::vector<std::string> encoderNames;
  const std::array<const char*, 3> mapTypeLabels{"Focus", "Iris", "Zoom"};
  const std::array<const char*, 2> mapUnitLabels{"Imperial", "Metric"};
  Parameter<std::int32_t> mapEncoderChoice;
  Parameter<std::int32_t> mapUnitChoice;
  Parameter<std::int32_t> mapTypeChoice;
  bool lensMapEditorOpen = false;
  bool tessaroPanelOpen = false;

 private:
  SettingsFile settings_;  // the settings document and its bookkeeping
  EncoderManager manager_;
};

}  // namespace tarvo
