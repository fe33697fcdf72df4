#include "ui/of_app.h"

#include <imgui.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "ui/app_window.h"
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

  app.setup();
}

void ofApp::update() { app.update(elapsedMillis()); }

void ofApp::draw() {}

void ofApp::exit() { app.exit(); }

}  // namespace tarvo
