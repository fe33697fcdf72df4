// The windowed application object: the window-free Application (app/application.h) plus the GUI layer
// and the state of the panels. Driven by the main loop (app_window.h) on the GUI thread: setup() once,
// then update() and draw() every frame (draw() between the GUI frame's begin and end; update() also
// while the window is iconified), exit() when the loop ends.
//
// The panels draw the application's snapshot (app_snapshot.h), taken once a frame, and post their
// edits as commands (app_command.h), which the next update() applies.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "platform/parameter.h"
#include "ui/backdrop.h"
#include "ui/cameras_panel.h"
#include "ui/lens_files_window.h"
#include "ui/lens_map_editor.h"
#include "ui/menu_bar.h"
#include "ui/outputs_panel.h"
#include "ui/takes_window.h"
#include "ui/web_page_window.h"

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

  Application app;

  // The frame's snapshot: taken by draw() (the one the last update() published); refreshView() has
  // the application apply what was posted and publish a fresh one, and takes it.
  void refreshView();
  const AppSnapshot& view() const { return *view_; }
  // How the panels post their commands.
  const PostCommand& post() const { return post_; }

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
  bool lensFilesWindowOpen = false;
  ui::LensFilesWindow lensFilesWindow;
  bool webPageWindowOpen = false;
  ui::WebPageWindow webPageWindow;
  char slate[64] = "Slate";  // the toolbar's slate field
  ui::MenuBar menuBar;
  ui::CamerasPanel camerasPanel;
  ui::OutputsPanel outputsPanel;
  ui::LensMapEditor lensMapEditor;

 private:
  std::shared_ptr<const AppSnapshot> view_;
  PostCommand post_;
  std::vector<ui::BackdropPanel> backdrop_;
};

}  // namespace tarvo
