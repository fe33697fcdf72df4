// Where the four fixed windows go: the toolbar under the menu bar, encoders on the left, outputs on
// the right and cameras along the bottom, worked out anew from the window's size every frame so a
// resized window re-tiles them. Plain arithmetic, no GUI context needed. Pixels.
#pragma once

namespace tarvo::ui {

struct PanelRect {
  float x = 0, y = 0, width = 0, height = 0;
};

struct MainLayout {
  float top = 0;            // T: first pixel row below the toolbar
  float camerasHeight = 0;  // K: 150..380
  float encodersWidth = 0;  // E
  float upperHeight = 0;    // B: height of encoders and outputs; small or negative in a very short window
  PanelRect toolbar, encoders, outputs, cameras;
};

inline constexpr float kToolbarHeight = 68;

// width, height: the window's drawable size; lineHeight: one framed widget line (font size plus twice
// the vertical frame padding), which is the main menu bar's height.
MainLayout layoutMainWindow(float width, float height, float lineHeight);

}  // namespace tarvo::ui
