#include "ui/of_app.h"

#include <imgui.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "ui/app_window.h"
#include "ui/encoders_panel.h"
#include "ui/layout.h"
#include "ui/menu_bar.h"
#include "ui/theme.h"
#include "ui/toolbar.h"

namespace tarvo {
namespace {

// The program places and sizes these itself every frame; they never come to the front, so the
// floating windows stay above them.
constexpr ImGuiWindowFlags kFixedWindowFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                               ImGuiWindowFlags_NoSavedSettings |
                                               ImGuiWindowFlags_NoBringToFrontOnFocus;

template <typename Draw>
void fixedWindow(const char* id, const ui::PanelRect& rect, ImGuiWindowFlags extraFlags, Draw draw) {
  ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y));
  ImGui::SetNextWindowSize(ImVec2(rect.width, rect.height));
  if (ImGui::Begin(id, nullptr, kFixedWindowFlags | extraFlags)) draw();
  ImGui::End();
}

// Opened on demand; placed and sized only on first use, then wherever the operator leaves it.
template <typename Draw>
void floatingWindow(const char* title, bool& open, ImVec2 firstSize, Draw draw) {
  if (!open) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(firstSize, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
  if (ImGui::Begin(title, &open, ImGuiWindowFlags_NoCollapse)) draw();
  ImGui::End();
}

}  // namespace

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

void ofApp::draw() {
  drawMenuBar();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ui::MainLayout layout = ui::layoutMainWindow(display.x, display.y, ImGui::GetFrameHeight());
  // The toolbar's readout sits lower than its buttons and runs past the strip; no scrollbar for it.
  fixedWindow("##Toolbar", layout.toolbar, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse,
              [&] { drawToolbar(); });
  fixedWindow("##Encoders", layout.encoders, 0, [&] { drawEncodersPanel(); });
  fixedWindow("##Output", layout.outputs, 0, [&] { drawOutputsPanel(); });
  fixedWindow("##Cameras", layout.cameras, 0, [&] { drawCamerasPanel(); });
  floatingWindow("Tessaro USB Encoders", tessaroPanelOpen, ImVec2(460, 380), [&] { drawTessaroPanel(); });
  floatingWindow("Lens Map Editor", lensMapEditorOpen, ImVec2(520, 620), [&] { drawLensMapEditor(); });
}

void ofApp::drawMenuBar() { ui::drawMenuBar(app, lensMapEditorOpen); }

void ofApp::drawToolbar() {
  const ui::ToolbarClicks clicks = ui::drawToolbar(app.manager, lensMapEditorOpen, tessaroPanelOpen);
  if (clicks.mapEncoder) lensMapEditorOpen = !lensMapEditorOpen;
  if (clicks.scanCorvanes) scanCorvanes();
  if (clicks.tessaroEncoders) tessaroPanelOpen = !tessaroPanelOpen;
}

void ofApp::drawEncodersPanel() { ui::drawEncodersPanel(app.manager); }
void ofApp::drawOutputsPanel() { outputsPanel.draw(app); }
void ofApp::drawCamerasPanel() { camerasPanel.draw(app); }

void ofApp::exit() { app.exit(); }

}  // namespace tarvo
