/*
 * Joins the window-free Application to its GUI. Each frame draw() takes one snapshot, draws the
 * menu bar, lays out four fixed panels and then the floating windows; the panels read that
 * snapshot and answer with commands that post_ hands to app.post(). The flags that open the
 * floating windows are shared by the menu bar, the toolbar and the windows' own close buttons.
 * When the layout suits it, the fixed panels leave their backgrounds to the renderer and record
 * them in backdrop_.
 */
#include "ui/of_app.h"

#include <imgui.h>

#include "platform/clock.h"
#include "platform/paths.h"
#include "ui/app_window.h"
#include "ui/backdrop.h"
#include "ui/encoders_panel.h"
#include "ui/layout.h"
#include "ui/serial_encoders_window.h"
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

// A fixed window whose background is cleared by the renderer (ui/backdrop.h) is drawn without one;
// only its rounded corners are drawn here, behind every window, and its border, which the GUI leaves
// out along with the background.
template <typename Draw>
void fixedWindow(const char* id, const ui::PanelRect& rect, ImGuiWindowFlags extraFlags,
                 std::vector<ui::BackdropPanel>* backdrop, Draw draw) {
  // Position and size apply to the next Begin(), so both must be set before it; without a
  // condition they are forced again in every frame.
  ImGui::SetNextWindowPos(ImVec2(rect.x, rect.y));
  ImGui::SetNextWindowSize(ImVec2(rect.width, rect.height));
  const ImGuiWindowFlags background = backdrop != nullptr ? ImGuiWindowFlags_NoBackground : 0;
  const bool open = ImGui::Begin(id, nullptr, kFixedWindowFlags | extraFlags | background);
  if (backdrop != nullptr) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    const ui::BackdropPanel panel{pos.x, pos.y, size.x, size.y, style.WindowRounding, ImGui::GetColorU32(ImGuiCol_WindowBg)};
    backdrop->push_back(panel);
    ImDrawList* behind = ImGui::GetBackgroundDrawList();
    // Each pass clips to one corner but fills the whole rounded rectangle, so only the corner
    // piece is painted and its arc matches that of the full panel.
    for (const ui::PixelRect& corner : ui::backdropCorners(panel)) {
      behind->PushClipRect(ImVec2(static_cast<float>(corner.x), static_cast<float>(corner.y)),
                           ImVec2(static_cast<float>(corner.x + corner.width), static_cast<float>(corner.y + corner.height)));
      behind->AddRectFilled(pos, end, panel.colour, panel.rounding);
      behind->PopClipRect();
    }
    if (style.WindowBorderSize > 0) {
      ImDrawList* list = ImGui::GetWindowDrawList();
      list->PushClipRect(pos, end);  // the window's contents are clipped inside its border
      list->AddRect(pos, end, ImGui::GetColorU32(ImGuiCol_Border), panel.rounding, 0, style.WindowBorderSize);
      list->PopClipRect();
    }
  }
  // Begin() returns false when the window is collapsed or fully clipped. The contents are skipped
  // then, but End() is still due, because ImGui pairs it with every Begin().
  if (open) draw();
  ImGui::End();
}

// Opened on demand; placed and sized only on first use, then wherever the operator leaves it.
template <typename Draw>
void floatingWindow(const char* title, bool& open, ImVec2 firstSize, Draw draw) {
  if (!open) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowSize(firstSize, ImGuiCond_FirstUseEver);
  // The pivot (0.5, 0.5) puts the window's centre on the display's centre: on a 1280 x 840 display
  // a 520 x 620 window first appears at (380, 110).
  ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
  // Passing &open gives the window a close button that clears the caller's flag; from the next
  // frame on, the early return above skips the window.
  if (ImGui::Begin(title, &open, ImGuiWindowFlags_NoCollapse)) draw();
  ImGui::End();
}

}  // namespace

// Members are built in declaration order, and app comes before view_ and post_, so it exists when
// the first snapshot is taken. The lambda holds this, so the object must not move while post_ is
// in use.
ofApp::ofApp() : view_(app.snapshot()), post_([this](AppCommand command) { return app.post(std::move(command)); }) {}
ofApp::~ofApp() = default;

void ofApp::setup() {
  AppWindow& window = AppWindow::current();
  window.setFrameRate(60);
  window.setTitle("TARVO Server 4.0");
  window.setBackground(16, 17, 22);
  ui::applyTheme();
  window.loadFont(fontFile(), 18.0f);

  mapEncoderChoice.setName("Encoder");
  mapEncoderChoice.set(0);
  mapUnitChoice.setName("Unit");
  mapUnitChoice.set(0);
  mapTypeChoice.setName("Map Type");
  mapTypeChoice.set(0);

  app.setup();
}

void ofApp::update() { app.update(elapsedMillis()); }

void ofApp::refreshView() {
  // The update has to come first: a snapshot taken before it would not show the commands it
  // applies.
  app.update(elapsedMillis());
  view_ = app.snapshot();
}

void ofApp::draw() {
  // The shared pointer keeps this snapshot alive for the whole frame, so the references the panels
  // take into it stay valid while they draw.
  view_ = app.snapshot();
  drawMenuBar();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ui::MainLayout layout = ui::layoutMainWindow(display.x, display.y, ImGui::GetFrameHeight());
  backdrop_.clear();
  std::vector<ui::BackdropPanel> planned;
  // These entries serve only as input to backdropSuits(), hence the colour 0; fixedWindow()
  // records the real panels with their colour.
  for (const ui::PanelRect& r : {layout.toolbar, layout.encoders, layout.outputs, layout.cameras})
    planned.push_back({r.x, r.y, r.width, r.height, ImGui::GetStyle().WindowRounding, 0});
  // The answer covers all four panels together. With null, each draws its own ImGui background,
  // and backdrop_ stays empty after the clear above, so no panel of the last frame is left for the
  // renderer.
  std::vector<ui::BackdropPanel>* backdrop = ui::backdropSuits(planned) ? &backdrop_ : nullptr;
  // The toolbar's readout sits lower than its buttons and runs past the strip; no scrollbar for it.
  fixedWindow("##Toolbar", layout.toolbar, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse,
              backdrop, [&] { drawToolbar(); });
  fixedWindow("##Encoders", layout.encoders, 0, backdrop, [&] { drawEncodersPanel(); });
  fixedWindow("##Output", layout.outputs, 0, backdrop, [&] { drawOutputsPanel(); });
  fixedWindow("##Cameras", layout.cameras, 0, backdrop, [&] { drawCamerasPanel(); });
  floatingWindow("Tessaro USB Encoders", tessaroPanelOpen, ImVec2(460, 380), [&] { drawTessaroPanel(); });
  floatingWindow("Lens Map Editor", lensMapEditorOpen, ImVec2(520, 620), [&] { drawLensMapEditor(); });
  const bool takesWasOpen = takesWindowOpen;
  floatingWindow("Takes", takesWindowOpen, ImVec2(560, 360), [&] { takesWindow.draw(*view_, post_); });
  if (takesWindowOpen && !takesWasOpen) takesWindow.refresh();
  floatingWindow("Lens Files", lensFilesWindowOpen, ImVec2(700, 680), [&] { lensFilesWindow.draw(*view_, post_); });
  floatingWindow("Web Page", webPageWindowOpen, ImVec2(460, 560), [&] { webPageWindow.draw(view_->web); });
}

void ofApp::drawMenuBar() {
  // The menu may flip the flag, so its value before and after is compared: refresh() runs once
  // when the window opens and not in every frame.
  const bool takesWasOpen = takesWindowOpen;
  menuBar.draw(*view_, post_, lensMapEditorOpen, &takesWindowOpen, &webPageWindowOpen, &lensFilesWindowOpen);
  if (takesWindowOpen && !takesWasOpen) takesWindow.refresh();
}

void ofApp::drawToolbar() {
  const TakeView& take = view_->take;
  ui::TakeBar takeBar;
  takeBar.recording = take.recording;
  takeBar.playing = take.playing;
  takeBar.elapsedSeconds = take.elapsedSeconds;
  takeBar.takeName = take.takeName;
  takeBar.nextTakeNumber = take.nextTakeNumber;
  takeBar.lastError = take.lastError;
  takeBar.slate = slate;
  takeBar.slateSize = sizeof slate;
  const ui::ToolbarClicks clicks = ui::drawToolbar(view_->engine.currentTimecode, lensMapEditorOpen, tessaroPanelOpen,
                                                   tickRateText(view_->health), &takeBar);
  if (clicks.record) {
    // The snapshot decides what the one button means: a click stops the take while a recording is
    // reported, and otherwise starts one with the slate text.
    if (take.recording) {
      post_(command::StopTake{});
    } else {
      post_(command::StartTake{slate});
    }
  }
  if (clicks.mapEncoder) lensMapEditorOpen = !lensMapEditorOpen;
  if (clicks.scanCorvanes) post_(command::ScanHid{});
  if (clicks.tessaroEncoders) tessaroPanelOpen = !tessaroPanelOpen;
}

void ofApp::drawEncodersPanel() { ui::drawEncodersPanel(*view_, post_); }
void ofApp::drawOutputsPanel() { outputsPanel.draw(*view_, post_); }
void ofApp::drawCamerasPanel() { camerasPanel.draw(*view_, post_); }
void ofApp::drawTessaroPanel() { ui::drawTessaroPanel(*view_, post_); }
void ofApp::drawLensMapEditor() {
  // The braces fill Choices in its field order: encoder, map type, unit. All three are references
  // to the same Parameter type, so a swapped pair would still compile.
  lensMapEditor.draw(*view_, post_, {mapEncoderChoice, mapTypeChoice, mapUnitChoice});
}

void ofApp::exit() { app.exit(); }

}  // namespace tarvo
