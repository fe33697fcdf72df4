// The windowed application object: the window-free Application (app/application.h) plus the GUI layer
// and the state of the panels. Driven by the main loop (app_window.h) on the GUI thread: setup() once,
// then update() and draw() every frame (draw() between the GUI frame's begin and end), exit() when the
// loop ends.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/application.h"
#include "engine/engine_snapshot.h"
#include "platform/parameter.h"
#include "ui/backdrop.h"
#include "ui/cameras_panel.h"
#include "ui/lens_map_editor.h"
#include "app/live_health.h"
#include "ui/outputs_panel.h"
#include "ui/takes_window.h"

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

  void addCamera(const std::string& name, std::int32_t focus, std::int32_t iris, std::int32_t zoom) {
    app.addCamera(name, focus, iris, zoom);
  }

  // The frame's parts, in drawing order.
  void drawMenuBar();
  void drawToolbar();
  void drawEncodersPanel();
  void drawOutputsPanel();
  void drawCamerasPanel();
  void drawTessaroPanel();
  void drawLensMapEditor();

  // "Scan for Corvanes": the HID link's scan of the opened devices.
  void scanCorvanes() { app.hid.scanCorvanes(); }

  EncoderManager& manager() { return app.manager; }
  SettingsFile& settings() { return app.settings; }

  Application app;

  // The frame's copy of the engine, taken by refreshView() at the start of draw(): what the panels
  // show. One short lock a frame; the panels send their edits as commands.
  void refreshView();
  const EngineSnapshot& view() const { return view_; }

  // The fixed windows whose backgrounds the renderer clears before the frame's triangles (set by draw()).
  const std::vector<ui::BackdropPanel>& backdrop() const { return backdrop_; }

  // GUI state shared by the panels.
  // Named from the start: the editor's choice lists take their labels and identities from them.
  Parameter<std::int32_t> mapEncoderChoice{"Encoder", 0};
  Parameter<std::int32_t> mapUnitChoice{"Unit", 0};
  Parameter<std::int32_t> mapTypeChoice{"Map Type", 0};
  bool lensMapEditorOpen = false;
  bool tessaroPanelOpen = false;
  bool takesWindowOpen = false;
  ui::TakesWindow takesWindow;
  char slate[64] = "Slate";  // the toolbar's slate field
  ui::CamerasPanel camerasPanel;
  ui::OutputsPanel outputsPanel;
  ui::LensMapEditor lensMapEditor;
  // Values, datagrams and ticks per second, read once a frame.
  LiveHealth health;

 private:
  EngineSnapshot view_;
  std::vector<ui::BackdropPanel> backdrop_;
};

}  // namespace tarvo
