// The curve the editor draws is the curve the engine will follow: for a table of editor points, every
// plotted sample equals the engine's own evaluation of the map "Save Map" writes for those points.
// Also which points are marked before saving.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_files.h"
#include "engine/encoder_manager.h"
#include "platform/paths.h"
#include "app/lens_curve.h"

namespace tarvo {
namespace {

using Mark = CurvePointMark;

// A table of point lists is run down two paths that must agree: straight through lensCurve(), and
// through a saved map file that an EncoderManager loads and evaluates. Besides the samples, the
// cases fix the mark of each point and whether the map can be used at all. The data folder is a
// process-wide setting, so it has to point at the temporary folder before the manager reloads its
// maps. Two further tests check the converted values of the points and the choice of points
// reported as against the order.
struct CurveCase {
  const char* name;
  std::vector<LensMapPoint> points;
  int mapType;
  int mapUnit;
  bool usable;
  std::vector<Mark> marks;
};

// Marks and usability are separate: the lone point is marked as in the map although one point
// makes no curve, while a point left out at raw 0 still leaves two usable ones. In 24, 35, 30, 50,
// 70 dropping either 35 or 30 restores the order; the mark is expected on 35, the earlier one.
const CurveCase kCurveCases[] = {
    {"monotone focus", {{1200, 12.6}, {2200, 9}, {3400, 6}}, kMapFocus, kUnitImperial, true,
     {Mark::kInMap, Mark::kInMap, Mark::kInMap}},
    {"monotone metric focus", {{500, 0.45}, {4000, 3.05}, {9000, 12}}, kMapFocus, kUnitMetric, true,
     {Mark::kInMap, Mark::kInMap, Mark::kInMap}},
    {"flat iris", {{100, 2.8}, {200, 2.8}, {300, 2.8}}, kMapIris, kUnitImperial, true,
     {Mark::kInMap, Mark::kInMap, Mark::kInMap}},
    {"one point", {{1500, 50}}, kMapZoom, kUnitImperial, false, {Mark::kInMap}},
    {"captured out of raw order", {{3400, 6}, {1200, 12.6}, {2200, 9}}, kMapFocus, kUnitImperial, true,
     {Mark::kInMap, Mark::kInMap, Mark::kInMap}},
    {"a value against the order", {{1000, 24}, {2000, 35}, {3000, 30}, {4000, 50}, {5000, 70}}, kMapZoom,
     kUnitImperial, true, {Mark::kInMap, Mark::kBreaksOrder, Mark::kInMap, Mark::kInMap, Mark::kInMap}},
    {"repeated raw count", {{1000, 2.8}, {2000, 4}, {2000, 5.6}}, kMapIris, kUnitImperial, false,
     {Mark::kInMap, Mark::kRepeatedRaw, Mark::kRepeatedRaw}},
    {"first point at raw 0", {{0, 2.8}, {800, 5.6}, {1600, 11}}, kMapIris, kUnitImperial, true,
     {Mark::kLeftOut, Mark::kInMap, Mark::kInMap}},
    {"large raw counts", {{1000, 24}, {1234567, 70}}, kMapZoom, kUnitImperial, true, {Mark::kInMap, Mark::kInMap}},
};

class LensCurveTest : public testing::TestWithParam<CurveCase> {};

TEST_P(LensCurveTest, SamplesEqualTheEnginesEvaluationOfTheSavedMap) {
  const CurveCase& c = GetParam();
  const LensCurve curve = lensCurve(c.points, c.mapType, c.mapUnit);
  EXPECT_EQ(curve.usable, c.usable);
  std::vector<Mark> marks;
  for (const CurvePoint& point : curve.points) marks.push_back(point.mark);
  EXPECT_EQ(marks, c.marks);

  test::TempFolder folder;
  // reloadLensMaps() finds the file through the data folder, so this comes before it; the setting
  // is put back once the maps are loaded.
  setDataDir(folder.path());
  std::filesystem::create_directory(folder.path() / "lensmaps");
  ASSERT_TRUE(saveLensMap(folder.path() / "lensmaps", "Curve", c.points, c.mapType, c.mapUnit).ok);
  EncoderManager manager;
  std::lock_guard lock(manager.mutex());
  manager.reloadLensMaps();
  setDataDir({});
  // "None" takes index 0, which is why the saved map is addressed as 1 from here on.
  ASSERT_EQ(manager.lensMaps().names(), (std::vector<std::string>{"None", "Curve.csv"}));
  EXPECT_EQ(manager.lensMaps().usable(1), c.usable);

  // An unusable map must give a reason and no samples, and there is nothing to compare with the
  // engine.
  if (!c.usable) {
    EXPECT_TRUE(curve.samples.empty());
    EXPECT_FALSE(curve.problem.empty());
    return;
  }
  ASSERT_EQ(curve.samples.size(), static_cast<std::size_t>(kCurveSampleCount));
  for (const CurveSample& sample : curve.samples) {
    // The comparison is exact, without a tolerance, so even a rounding difference between the two
    // paths fails.
    EXPECT_EQ(sample.value, manager.evaluateLensMap(1, sample.raw)) << "raw " << sample.raw;
  }
  // The samples run over every point of the map, with a margin on both sides.
  for (const CurvePoint& point : curve.points) {
    if (point.mark == Mark::kLeftOut) continue;
    EXPECT_LT(curve.samples.front().raw, point.raw);
    EXPECT_GT(curve.samples.back().raw, point.raw);
    EXPECT_EQ(curve.spline.evaluate(point.raw), manager.evaluateLensMap(1, point.raw));
  }
}

INSTANTIATE_TEST_SUITE_P(Points, LensCurveTest, testing::ValuesIn(kCurveCases),
                         [](const testing::TestParamInfo<CurveCase>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             // Test names may hold only letters, digits and underscores: "one
                             // point" becomes "one_point". The cast keeps a negative char from
                             // reaching isalnum(), where it would be undefined.
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(LensCurve, PointsCarryTheValuesAsSaved) {
  const LensCurve curve = lensCurve({{1200, 12.6}, {3400, 6}}, kMapFocus, kUnitImperial);
  ASSERT_EQ(curve.points.size(), 2u);
  EXPECT_EQ(curve.points[0].raw, 1200);
  // Imperial focus is read as feet and inches, not as a decimal: 12.6 is 12 ft 6 in, so 150 in *
  // 2.54 = 381 cm, and 6 ft gives 182.88 cm.
  EXPECT_FLOAT_EQ(static_cast<float>(curve.points[0].value), 381.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(curve.points[1].value), 182.88f);
  EXPECT_LE(curve.valueFrom, 182.88);
  EXPECT_GE(curve.valueTo, 381.0);
}

// The expected results are indexes into the values, not the values themselves. Rising and falling
// runs both count as order, and equal neighbours break neither. In 1, 9, 2, 8, 3, 4 the longest
// run is 1, 2, 3, 4, which leaves indexes 1 and 3 outside.
TEST(OutOfOrderPositions, TheFewestPointsAgainstTheOrder) {
  struct Case {
    std::vector<double> values;
    std::vector<std::size_t> outside;
  };
  const Case cases[] = {
      {{}, {}},
      {{5}, {}},
      {{5, 1}, {}},
      {{1, 2, 3}, {}},
      {{3, 3, 3}, {}},
      {{9, 5, 5, 1}, {}},
      {{1, 5, 2, 3, 4}, {1}},
      {{10, 8, 9, 4, 2}, {1}},
      {{1, 3, 2}, {1}},  // equally long either way: the direction from first to last, the outer points kept
      {{3, 1, 2}, {1}},
      {{1, 9, 2, 8, 3, 4}, {1, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outOfOrderPositions(c.values), c.outside) << testing::PrintToString(c.values);
  }
}

}  // namespace
}  // namespace tarvo
