// The fixed windows' plain backgrounds painted by a clear instead of textured, blended triangles.
//
// Under a software renderer the four fixed windows' backgrounds are most of a frame's cost: they cover
// the whole window and every one of their pixels goes through the GUI's texture-and-blend shader,
// while a clear of the whole frame is a fraction of that. So the fixed windows are drawn without a
// background; the renderer clears the frame to their background colour, then clears what lies outside
// them (the gaps, and the corner squares their rounding leaves) to the window's own background
// colour; the rounded corners are then drawn by the GUI as before, clipped to their squares. The
// pixels come out as the GUI would have drawn them.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvo::ui {

// A fixed window's outer rectangle in display pixels (top-left origin), its corner radius and its
// background colour (8 bits a channel, R in the lowest byte, as the GUI packs colours). The fixed
// windows share one background colour.
struct BackdropPanel {
  float x = 0, y = 0, width = 0, height = 0;
  float rounding = 0;
  std::uint32_t colour = 0;
};

// A rectangle of whole pixels, x and y from the top-left corner.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Whether a window of this size can have its background cleared: it must be larger than its two
// corners both ways (otherwise the GUI shrinks the rounding and the corner squares would not match).
bool backdropFits(float width, float height, float rounding);

// Whether the frame's panels can all be cleared: each fits, and no two overlap (overlapping windows are
// painted in their drawing order, which a clear cannot follow). Otherwise the GUI draws every
// background itself.
bool backdropSuits(const std::vector<BackdropPanel>& panels);

// The panel's pixels (those whose centres lie inside it).
PixelRect backdropPixels(const BackdropPanel& panel);

// The panel's four corner squares (rounding rounded up to whole pixels; top-left, top-right,
// bottom-left, bottom-right), where the rounded background is still drawn by the GUI.
std::vector<PixelRect> backdropCorners(const BackdropPanel& panel);

// What the frame's clear to the panels' colour must give back to the window's background: the part
// of a width × height frame outside every panel, as few rectangles as a grid of the panels' edges
// gives, followed by every panel's corner squares. Together with the panels' pixels less their
// corners these cover the frame once.
std::vector<PixelRect> backdropGaps(const std::vector<BackdropPanel>& panels, int width, int height);

}  // namespace tarvo::ui
