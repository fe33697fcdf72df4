/*
 * Snaps panels with fractional edges to whole pixels and works out which rectangles of a frame lie
 * outside them. backdropPixels sets the one rounding rule, and the overlap test, the corner
 * squares and the gap search all go through it, so their edges agree to the pixel. The functions
 * keep no state, and only backdropSuits tests the panels against each other.
 */
#include "ui/backdrop.h"

#include <algorithm>
#include <cmath>

namespace tarvo::ui {
namespace {

// Pixels whose centres (i + 0.5) lie inside [a, b) are firstPixel(a) .. firstPixel(b) - 1.
int firstPixel(float a) { return static_cast<int>(std::ceil(a - 0.5f)); }

int cornerSize(const BackdropPanel& panel) { return static_cast<int>(std::ceil(panel.rounding)); }

bool contains(const PixelRect& r, int x, int y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace

bool backdropFits(float width, float height, float rounding) {
  // Two corner squares plus two spare pixels: a rounding of 6.5 needs 2 * 7 + 2 = 16 each way.
  const float corners = 2 * std::ceil(rounding) + 2;
  return width >= corners && height >= corners;
}

bool backdropSuits(const std::vector<BackdropPanel>& panels) {
  for (std::size_t i = 0; i < panels.size(); ++i) {
    if (!backdropFits(panels[i].width, panels[i].height, panels[i].rounding)) return false;
    const PixelRect a = backdropPixels(panels[i]);
    for (std::size_t j = i + 1; j < panels.size(); ++j) {
      const PixelRect b = backdropPixels(panels[j]);
      // Touching is not overlapping: with a covering pixels 0 to 99 and b starting at 100, b.x <
      // a.x + a.width is 100 < 100, so the pair passes.
      if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height) return false;
    }
  }
  return true;
}

PixelRect backdropPixels(const BackdropPanel& panel) {
  const int x0 = firstPixel(panel.x), y0 = firstPixel(panel.y);
  const int x1 = firstPixel(panel.x + panel.width), y1 = firstPixel(panel.y + panel.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

std::vector<PixelRect> backdropCorners(const BackdropPanel& panel) {
  const PixelRect p = backdropPixels(panel);
  const int r = cornerSize(panel);
  if (r <= 0 || p.width < 2 * r || p.height < 2 * r) return {};
  const int right = p.x + p.width - r, bottom = p.y + p.height - r;
  return {{p.x, p.y, r, r}, {right, p.y, r, r}, {p.x, bottom, r, r}, {right, bottom, r, r}};
}

std::vector<PixelRect> backdropGaps(const std::vector<BackdropPanel>& panels, int width, int height) {
  std::vector<PixelRect> rects;
  std::vector<int> xs{0, width}, ys{0, height};
  for (const BackdropPanel& panel : panels) {
    const PixelRect p = backdropPixels(panel);
    rects.push_back(p);
    xs.push_back(std::clamp(p.x, 0, width));
    xs.push_back(std::clamp(p.x + p.width, 0, width));
    ys.push_back(std::clamp(p.y, 0, height));
    ys.push_back(std::clamp(p.y + p.height, 0, height));
  }
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  std::vector<PixelRect> gaps;
  for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
    std::size_t i = 0;
    while (i + 1 < xs.size()) {
      // Each panel edge inside the frame is a grid line, so a cell is wholly in or out of a panel
      // and its top-left pixel answers for all of it.
      const auto covered = [&](std::size_t cell) {
        return std::any_of(rects.begin(), rects.end(),
                           [&](const PixelRect& r) { return contains(r, xs[cell], ys[j]); });
      };
      if (covered(i)) {
        ++i;
        continue;
      }
      // Joins open cells along the row: a panel over 20 to 60 in a width of 100 leaves 0 to 20 and
      // 60 to 100.
      std::size_t end = i + 1;
      while (end + 1 < xs.size() && !covered(end)) ++end;
      gaps.push_back({xs[i], ys[j], xs[end] - xs[i], ys[j + 1] - ys[j]});
      i = end;
    }
  }
  for (const BackdropPanel& panel : panels)
    for (const PixelRect& corner : backdropCorners(panel)) gaps.push_back(corner);
  return gaps;
}

}  // namespace tarvo::ui
