/*
 * Tiles the four windows with 8-pixel gaps; the sizes at the top feed the rectangles below, so
 * they must come first.
 */
#include "ui/layout.h"

#include <algorithm>

namespace tarvo::ui {

MainLayout layoutMainWindow(float width, float height, float lineHeight) {
  MainLayout l;
  // kToolbarHeight (68) plus 8 above and 8 below makes 84; change them together.
  l.top = lineHeight + 84;
  l.camerasHeight = std::clamp((height - l.top - 8) * 0.34f, 150.0f, 380.0f);
  l.encodersWidth = (width - 24) * 0.58f;
  l.upperHeight = height - l.top - 8 - l.camerasHeight - 8;
  l.toolbar = {8, lineHeight + 8, width - 16, kToolbarHeight};
  l.encoders = {8, l.top, l.encodersWidth, l.upperHeight};
  l.outputs = {l.encodersWidth + 16, l.top, width - 24 - l.encodersWidth, l.upperHeight};
  l.cameras = {8, l.top + l.upperHeight + 8, width - 16, l.camerasHeight};
  return l;
}

}  // namespace tarvo::ui
