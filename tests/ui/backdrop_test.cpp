/*
 * Checks that gaps, panels and corner squares divide a frame with no hole and no overlap, and
 * which panel sets are refused. The parameterised test turns a window layout into panels with
 * panelsOf, adds up the paint on each pixel in coverage and expects exactly one everywhere. When
 * panelsOf returns nothing, the gaps alone have to fill the frame. The remaining tests pin pixel
 * rounding, corner squares and the size and overlap limits with literal numbers.
 */
#include "ui/backdrop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/layout.h"

namespace tarvo::ui {
namespace {

constexpr float kRounding = 8;
constexpr std::uint32_t kColour = 0xFF231D1B;

std::vector<BackdropPanel> panelsOf(const MainLayout& layout) {
  std::vector<BackdropPanel> panels;
  for (const PanelRect& r : {layout.toolbar, layout.encoders, layout.outputs, layout.cameras})
    panels.push_back({r.x, r.y, r.width, r.height, kRounding, kColour});
  if (!backdropSuits(panels)) panels.clear();  // the GUI draws every background itself
  return panels;
}

// How many times each pixel of the frame is painted by the gaps and by the panels less their corners.
std::vector<int> coverage(const std::vector<BackdropPanel>& panels, int width, int height) {
  std::vector<int> count(static_cast<std::size_t>(width) * height, 0);
  // Clips to the frame, so a rectangle that reaches past an edge adds only its inner part and
  // never indexes outside count.
  const auto paint = [&](const PixelRect& r, int times) {
    for (int y = std::max(0, r.y); y < std::min(height, r.y + r.height); ++y)
      for (int x = std::max(0, r.x); x < std::min(width, r.x + r.width); ++x) count[y * width + x] += times;
  };
  for (const PixelRect& gap : backdropGaps(panels, width, height)) paint(gap, 1);
  // A corner pixel gets +1 from its panel and -1 here, so it ends at 1 only if the gaps paint the
  // corner squares as well.
  for (const BackdropPanel& panel : panels) {
    paint(backdropPixels(panel), 1);
    for (const PixelRect& corner : backdropCorners(panel)) paint(corner, -1);
  }
  return count;
}

struct FrameCase {
  std::string name;
  int width, height;
};

class BackdropCoverage : public testing::TestWithParam<FrameCase> {};

TEST_P(BackdropCoverage, GapsAndPanelsLessCornersPaintEveryPixelOnce) {
  const FrameCase& c = GetParam();
  const std::vector<BackdropPanel> panels =
      panelsOf(layoutMainWindow(static_cast<float>(c.width), static_cast<float>(c.height), 27));
  const std::vector<int> count = coverage(panels, c.width, c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) ASSERT_EQ(count[y * c.width + x], 1) << "pixel " << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(Frames, BackdropCoverage,
                         testing::Values(FrameCase{"usual_1280x840", 1280, 840},
                                         FrameCase{"fractional_edges_1101x1001", 1101, 1001},
                                         FrameCase{"short_820x520", 820, 520},
                                         FrameCase{"overlapping_panels_300x150", 300, 150}),
                         [](const auto& info) { return info.param.name; });

TEST(Backdrop, PixelsAreThoseWhoseCentresLieInside) {
  const BackdropPanel panel{8.4f, 7.6f, 100.2f, 50.0f, kRounding, kColour};
  const PixelRect p = backdropPixels(panel);
  EXPECT_EQ(p.x, 8);  // centre 8.5 is inside [8.4, 108.6)
  EXPECT_EQ(p.y, 8);  // centre 7.5 is outside [7.6, 57.6)
  EXPECT_EQ(p.width, 101);  // 8 .. 108: centre 108.5 is still inside
  // Rows 8 to 57: centre 57.5 is still inside, 58.5 is not.
  EXPECT_EQ(p.height, 50);
}

TEST(Backdrop, CornerSquaresAreTheRoundingRoundedUp) {
  const BackdropPanel panel{10, 20, 100, 60, 7.5f, kColour};
  const std::vector<PixelRect> corners = backdropCorners(panel);
  ASSERT_EQ(corners.size(), 4u);
  EXPECT_EQ(corners[0].x, 10);
  EXPECT_EQ(corners[0].width, 8);
  // The last square is the bottom right one, set back by the rounded size: 10 + 100 - 8 = 102 and
  // 20 + 60 - 8 = 72.
  EXPECT_EQ(corners[3].x, 102);
  EXPECT_EQ(corners[3].y, 72);
}

TEST(Backdrop, WindowsNoLargerThanTheirCornersAreLeftToTheGui) {
  EXPECT_TRUE(backdropFits(18, 18, kRounding));
  // Each side has to pass by itself: 17 fails although the other side is 400.
  EXPECT_FALSE(backdropFits(17, 400, kRounding));
  EXPECT_FALSE(backdropFits(400, -30, kRounding));
}

TEST(Backdrop, OverlappingOrTooSmallPanelsAreLeftToTheGui) {
  const BackdropPanel a{8, 8, 100, 100, kRounding, kColour};
  // The first panel ends at x = 108. A neighbour at 116 is clear of it, one at 100 overlaps, and
  // one 10 wide cannot hold two 8-pixel corners side by side.
  EXPECT_TRUE(backdropSuits({a, {116, 8, 100, 100, kRounding, kColour}}));
  EXPECT_FALSE(backdropSuits({a, {100, 100, 100, 100, kRounding, kColour}}));
  EXPECT_FALSE(backdropSuits({a, {200, 8, 10, 100, kRounding, kColour}}));
  EXPECT_TRUE(panelsOf(layoutMainWindow(300, 150, 27)).empty());  // the cameras panel overlaps the others
  EXPECT_EQ(panelsOf(layoutMainWindow(1280, 840, 27)).size(), 4u);
}

}  // namespace
}  // namespace tarvo::ui
