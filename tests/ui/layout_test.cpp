/*
 * Pins the four panel rectangles of the main window for given window sizes and line heights. Each
 * table row goes through layoutMainWindow, and the results are compared within 0.01, as widths and
 * heights come from fractions.
 */
#include <gtest/gtest.h>

#include "ui/layout.h"

namespace tarvo::ui {
namespace {

struct LayoutCase {
  const char* name;
  float width, height, line;
  // The toolbar starts at line + 8 and the upper panels 76 below it: 38 and 114 for a line of 30.
  // The cameras panel is placed from the bottom, 840 - 8 - 244.12 = 587.88, and the upper height
  // follows from it, so it can go negative: 42 - 8 - 114 = -80 in very_short.
  PanelRect toolbar, encoders, outputs, cameras;
};

// Failures from all four panels point at the same lines here, so `what` tells which panel was
// wrong.
void expectRect(const PanelRect& got, const PanelRect& want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 0.01f) << what;
  EXPECT_NEAR(got.y, want.y, 0.01f) << what;
  EXPECT_NEAR(got.width, want.width, 0.01f) << what;
  EXPECT_NEAR(got.height, want.height, 0.01f) << what;
}

class LayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, FixedWindowsTileTheWindow) {
  const LayoutCase& c = GetParam();
  const MainLayout l = layoutMainWindow(c.width, c.height, c.line);
  expectRect(l.toolbar, c.toolbar, "toolbar");
  expectRect(l.encoders, c.encoders, "encoders");
  expectRect(l.outputs, c.outputs, "outputs");
  expectRect(l.cameras, c.cameras, "cameras");
}

// 1280 x 840 with an 18-pixel font (m = 30): T = 114, K = 718 x 0.34, E = 1256 x 0.58.
// Short: K held at 150 and the upper panels get what is left (here less than nothing).
// Tall: K held at 380.
INSTANTIATE_TEST_SUITE_P(
    Sizes, LayoutTest,
    testing::Values(
        LayoutCase{"default", 1280, 840, 30, {8, 38, 1264, 68}, {8, 114, 728.48f, 465.88f},
                   {744.48f, 114, 527.52f, 465.88f}, {8, 587.88f, 1264, 244.12f}},
        LayoutCase{"short", 1280, 300, 30, {8, 38, 1264, 68}, {8, 114, 728.48f, 20}, {744.48f, 114, 527.52f, 20},
                   {8, 142, 1264, 150}},
        LayoutCase{"very_short", 800, 200, 30, {8, 38, 784, 68}, {8, 114, 450.08f, -80}, {466.08f, 114, 325.92f, -80},
                   {8, 42, 784, 150}},
        LayoutCase{"tall", 1280, 2000, 30, {8, 38, 1264, 68}, {8, 114, 728.48f, 1490}, {744.48f, 114, 527.52f, 1490},
                   {8, 1612, 1264, 380}},
        LayoutCase{"built_in_font", 1280, 840, 25, {8, 33, 1264, 68}, {8, 109, 728.48f, 469.18f},
                   {744.48f, 109, 527.52f, 469.18f}, {8, 586.18f, 1264, 245.82f}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::ui
