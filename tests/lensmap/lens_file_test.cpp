/*
 * Checks how CSV text becomes a grid over zoom and focus, and what that grid gives at a position.
 * The reader cases hand text to LensFile::fromText and compare the grid's size or the start of the
 * reported problem. The evaluation tests build their grid from text as well and read it through
 * the at() helpers, so they depend on parsing. The library test goes through real files in a
 * temporary folder instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/temp_files.h"
#include "lensmap/lens_file.h"

namespace tarvo {
namespace {

// A grid file: header, then one line per node from `value` (zoom mm, focus cm) -> focal length, k1.
template <typename F>
std::string gridFile(const std::vector<double>& zooms, const std::vector<double>& focuses, F value) {
  std::string text = "zoom_mm,focus_cm,focal_length_mm,k1\n";
  // Zooms run within one focus before the next focus starts, the same line order as in k3x3.
  for (double f : focuses)
    for (double z : zooms) {
      const auto [focal, k1] = value(z, f);
      char line[128];
      // Seventeen significant digits bring a double back unchanged from text, which the exact
      // comparisons at the nodes rely on. Such a number takes at most 24 characters, so a line
      // with its terminator needs at most 101 of the 128 bytes.
      std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g,%.17g\n", z, f, focal, k1);
      text += line;
    }
  return text;
}

std::string manyZooms(int count) {
  std::string text = "zoom_mm,focus_cm\n";
  for (int z = 0; z < count; ++z) text += std::to_string(10 + z) + ",100\n";
  return text;
}

struct ReaderCase {
  const char* what;
  std::string text;
  bool usable;
  int zooms;
  int focuses;
  std::string problem;  // the start of the reason when not usable
};

class LensFileReader : public testing::TestWithParam<ReaderCase> {};

// The problem is compared over the length of the expected text, so a case may give just its
// beginning. An unusable file must also hold no zooms, so no half-read grid is left behind.
TEST_P(LensFileReader, GivesTheGridOrTheReasonWithTheLine) {
  const ReaderCase& c = GetParam();
  const LensFile file = LensFile::fromText("test.csv", c.text);
  EXPECT_EQ(file.usable(), c.usable) << file.problem();
  if (c.usable) {
    EXPECT_EQ(static_cast<int>(file.zooms().size()), c.zooms);
    EXPECT_EQ(static_cast<int>(file.focuses().size()), c.focuses);
    EXPECT_EQ(file.problem(), "");
  } else {
    EXPECT_EQ(file.problem().substr(0, c.problem.size()), c.problem) << file.problem();
    EXPECT_TRUE(file.zooms().empty());
  }
}

// The focal length shrinks as focus moves away (25, 24.5 and 24 at zoom 24), so a clamp to the
// wrong end of the focus ring changes the result.
const std::string k3x3 =
    "zoom_mm,focus_cm,focal_length_mm\n"
    "24,50,25\n70,50,71\n200,50,203\n"
    "24,100,24.5\n70,100,70.5\n200,100,201\n"
    "24,1000,24\n70,1000,70\n200,1000,200\n";

INSTANTIATE_TEST_SUITE_P(
    Table, LensFileReader,
    testing::Values(
        ReaderCase{"comments and names", "# make: Ardent\n# model: Zoom 24-290\n# serialNumber: A77\n# a note\n"
                                         "zoom_mm,focus_cm,k1\n24,100,0.1\n", true, 1, 1, ""},
        ReaderCase{"CR LF", "# make: Ardent\r\nzoom_mm,focus_cm,k1\r\n24,100,0.1\r\n24,200,0.2\r\n", true, 1, 2, ""},
        ReaderCase{"columns in any order", "k1,focus_cm,focal_length_mm,zoom_mm\n0.1,100,25,24\n0.2,100,51,50\n", true, 2,
                   1, ""},
        ReaderCase{"1 x 1", "zoom_mm,focus_cm,focal_length_mm\n50,300,51.2\n", true, 1, 1, ""},
        ReaderCase{"1 x N", "zoom_mm,focus_cm,focal_length_mm\n50,60,52\n50,120,51\n50,1000,50\n", true, 1, 3, ""},
        ReaderCase{"3 x 3", k3x3, true, 3, 3, ""},
        ReaderCase{"blank lines and a byte-order mark", "\xEF\xBB\xBFzoom_mm,focus_cm\n\n24,100\n  \n", true, 1, 1, ""},
        ReaderCase{"a missing node", "zoom_mm,focus_cm,k1\n24,50,1\n70,50,2\n24,100,3\n", false, 0, 0,
                   "line 4: no line for the node zoom 70 mm, focus 100 cm"},
        ReaderCase{"a repeated node", "zoom_mm,focus_cm,k1\n24,50,1\n70,50,2\n24,50,3\n70,50,4\n", false, 0, 0,
                   "line 4: repeats the node zoom 24 mm, focus 50 cm of line 2"},
        ReaderCase{"NaN", "# lens\nzoom_mm,focus_cm,k1\n24,50,nan\n", false, 0, 0, "line 3: \"nan\" is not a finite number"},
        ReaderCase{"text in a cell", "zoom_mm,focus_cm,k1\n24,50,0.1\n70,fifty,0.2\n", false, 0, 0,
                   "line 3: \"fifty\" is not a finite number"},
        ReaderCase{"a number and text", "zoom_mm,focus_cm,k1\n24,50cm,0.1\n", false, 0, 0, "line 2: \"50cm\""},
        ReaderCase{"an empty cell", "zoom_mm,focus_cm,k1\n24,50,\n", false, 0, 0, "line 2: \"\" is not a finite number"},
        ReaderCase{"a short line", "zoom_mm,focus_cm,k1\n24,50\n", false, 0, 0, "line 2: 2 cells, the header has 3"},
        ReaderCase{"too many nodes", manyZooms(65), false, 0, 0, "line 66: more than 64 zoom values"},
        ReaderCase{"64 values in a ring", manyZooms(64), true, 64, 1, ""},
        ReaderCase{"an unknown column", "zoom_mm,focus_cm,k4\n24,50,1\n", false, 0, 0, "line 1: unknown column \"k4\""},
        ReaderCase{"a repeated column", "zoom_mm,focus_cm,k1,k1\n24,50,1,1\n", false, 0, 0,
                   "line 1: the column k1 appears twice"},
        ReaderCase{"no focus column", "zoom_mm,k1\n24,1\n", false, 0, 0, "line 1: the header needs"},
        ReaderCase{"no points", "zoom_mm,focus_cm\n", false, 0, 0, "no calibration points"},
        ReaderCase{"no header", "# only a comment\n", false, 0, 0, "no header line"},
        ReaderCase{"more than 1 MiB", std::string(LensFile::kMaxFileBytes + 1, '#'), false, 0, 0, "larger than 1 MiB"}),
    [](const testing::TestParamInfo<ReaderCase>& info) {
      // GoogleTest accepts letters, digits and underscores here and needs unique names, so "1 x N"
      // becomes 1_x_N. Two descriptions that differ just in punctuation would collide.
      std::string name;
      for (char c : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST(LensFileReader, NamesTheLensAndItsColumns) {
  const LensFile file = LensFile::fromText(
      "a.csv", "# make:  Ardent \r\n# model: Zoom 24-290\r\n#serialNumber:A77\r\nk2,zoom_mm,p1,focus_cm\r\n1,24,2,50\r\n");
  ASSERT_TRUE(file.usable()) << file.problem();
  EXPECT_EQ(file.identity()->make, "Ardent");
  EXPECT_EQ(file.identity()->model, "Zoom 24-290");
  EXPECT_EQ(file.identity()->serialNumber, "A77");
  EXPECT_EQ(file.columns(), (1u << kLensK2) | (1u << kLensP1));
  EXPECT_EQ(file.node(kLensK2, 0, 0), 1.0);
  EXPECT_EQ(file.node(kLensP1, 0, 0), 2.0);
}

// Evaluation of a file at (zoom, focus); nullptr for a ring without a value.
ResolvedLens at(const LensFile& file, const double* zoom, const double* focus) {
  LensFileBuffer buffer;
  ResolvedLens lens;
  file.evaluate(zoom, focus, buffer, lens);
  return lens;
}
// For two known positions; a ring without a value needs the pointer form.
ResolvedLens at(const LensFile& file, double zoom, double focus) { return at(file, &zoom, &focus); }

// The steps are uneven, so a lookup that assumed equal spacing would fail between nodes.
const std::vector<double> kZooms{24, 35, 70, 135, 200};
const std::vector<double> kFocuses{45, 80, 150, 400, 1000};

// At a node the stored number itself must come back, rounded once to float, hence no tolerance.
// Zoom 24, focus 45 gives 24 * (1 + 8/45) + 0.002 * 576, about 29.419 mm.
TEST(LensFileEvaluation, IsExactAtTheNodes) {
  // Curved in both rings, as lenses are.
  const LensFile file = LensFile::fromText("curved.csv", gridFile(kZooms, kFocuses, [](double z, double f) {
    return std::pair{z * (1.0 + 8.0 / f) + 0.002 * z * z, -0.05 + 0.3 / z + std::sin(f / 300.0) * 0.01};
  }));
  ASSERT_TRUE(file.usable()) << file.problem();
  for (std::size_t i = 0; i < kZooms.size(); ++i) {
    for (std::size_t j = 0; j < kFocuses.size(); ++j) {
      const ResolvedLens lens = at(file, kZooms[i], kFocuses[j]);
      ASSERT_TRUE(lens.has(kLensFocalLength) && lens.has(kLensK1));
      EXPECT_EQ(lens.values[kLensFocalLength], static_cast<float>(file.node(kLensFocalLength, i, j)));
      EXPECT_EQ(lens.values[kLensK1], static_cast<float>(file.node(kLensK1, i, j)));
    }
  }
}

// The z * f term still leaves the data linear along one ring while the other is held. Zoom 29.5 is
// halfway from 24 to 35 and focus 60 three sevenths of the way from 45 to 80; the focal length
// expected there is 3 + 29.795 + 0.24 + 0.177 = 33.212 mm.
TEST(LensFileEvaluation, IsExactBetweenNodesForDataLinearInBothRings) {
  auto linear = [](double z, double f) { return std::pair{3.0 + 1.01 * z + 0.004 * f + 0.0001 * z * f, 0.02 - 0.0001 * z + 0.00002 * f}; };
  const LensFile file = LensFile::fromText("linear.csv", gridFile(kZooms, kFocuses, linear));
  ASSERT_TRUE(file.usable()) << file.problem();
  for (double z : {24.0, 29.5, 50.0, 101.25, 180.0, 200.0}) {
    for (double f : {45.0, 60.0, 333.3, 999.0}) {
      const ResolvedLens lens = at(file, z, f);
      const auto [focal, k1] = linear(z, f);
      // Exact to the single precision the values are sent in.
      EXPECT_FLOAT_EQ(lens.values[kLensFocalLength], static_cast<float>(focal)) << z << " mm, " << f << " cm";
      EXPECT_FLOAT_EQ(lens.values[kLensK1], static_cast<float>(k1)) << z << " mm, " << f << " cm";
    }
  }
}

TEST(LensFileEvaluation, ClampsToTheGridAndTakesInfinityForAnUnknownFocus) {
  const LensFile file = LensFile::fromText("grid.csv", k3x3);
  ASSERT_TRUE(file.usable());
  EXPECT_EQ(at(file, 10, 20).values[kLensFocalLength], 25.0f);        // below both rings: zoom 24, focus 50
  EXPECT_EQ(at(file, 500, 5000).values[kLensFocalLength], 200.0f);    // above both: zoom 200, focus 1000
  EXPECT_EQ(at(file, 70, 1e9).values[kLensFocalLength], 70.0f);
  const double zoom = 200;
  EXPECT_EQ(at(file, &zoom, nullptr).values[kLensFocalLength], 200.0f);  // focus at infinity: the largest
  // A zoom lens at an unknown zoom has no values, but still names its lens.
  const ResolvedLens unknownZoom = at(file, nullptr, nullptr);
  EXPECT_EQ(unknownZoom.columns, 0);
  EXPECT_TRUE(unknownZoom.present());
}

// Values an encoder or a sender can hand over that are not ordinary numbers.
struct OddRingCase {
  const char* what;
  double zoom;
  double focus;
  bool values;        // calibrated values are given
  float focalLength;  // when they are
};

// GoogleTest finds this through the namespace of OddRingCase, so the two must stay together.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const OddRingCase& c, std::ostream* os) { *os << c.what; }

class LensFileOddRings : public testing::TestWithParam<OddRingCase> {};

// An infinity has a direction and clamps like a finite position beyond the grid; a NaN has none,
// so the columns stay empty.
TEST_P(LensFileOddRings, ClampInfinitiesAndGiveNothingForNaN) {
  const LensFile file = LensFile::fromText("grid.csv", k3x3);
  ASSERT_TRUE(file.usable());
  const OddRingCase& c = GetParam();
  const ResolvedLens lens = at(file, c.zoom, c.focus);
  EXPECT_TRUE(lens.present()) << c.what;  // the lens is named either way
  if (c.values) {
    ASSERT_TRUE(lens.has(kLensFocalLength)) << c.what;
    EXPECT_EQ(lens.values[kLensFocalLength], c.focalLength) << c.what;
  } else {
    EXPECT_EQ(lens.columns, 0) << c.what;
  }
}

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// In the infinity cases the other ring sits on a node, so the expected number is one line of k3x3:
// focus -inf at zoom 24 is the node 24, 50 with 25 mm.
INSTANTIATE_TEST_SUITE_P(
    NonFinite, LensFileOddRings,
    testing::Values(OddRingCase{"zoom +inf: the longest end", kInf, 1000, true, 200.0f},
                    OddRingCase{"zoom -inf: the widest end", -kInf, 1000, true, 24.0f},
                    OddRingCase{"focus +inf: the far end", 200, kInf, true, 200.0f},
                    OddRingCase{"focus -inf: the near end", 24, -kInf, true, 25.0f},
                    OddRingCase{"zoom NaN", kNaN, 1000, false, 0.0f},
                    OddRingCase{"focus NaN", 200, kNaN, false, 0.0f},
                    OddRingCase{"both NaN", kNaN, kNaN, false, 0.0f}));

// With one zoom there is nothing to choose between, so a NaN there does not matter. The focus ring
// of the same file has three nodes, and a NaN there empties the columns.
TEST(LensFileEvaluation, ANaNInARingOfOneNodeChangesNothing) {
  const LensFile prime = LensFile::fromText("prime.csv", "zoom_mm,focus_cm,focal_length_mm\n50,60,52\n50,120,51\n50,1000,50\n");
  ASSERT_TRUE(prime.usable()) << prime.problem();
  EXPECT_EQ(at(prime, kNaN, 120).values[kLensFocalLength], 51.0f);
  EXPECT_EQ(at(prime, 50, kNaN).columns, 0);
}

TEST(LensFileEvaluation, OneZoomOrOneFocusIsAGridInTheOtherRing) {
  const LensFile prime = LensFile::fromText("prime.csv", "zoom_mm,focus_cm,focal_length_mm\n50,60,52\n50,120,51\n50,1000,50\n");
  ASSERT_TRUE(prime.usable()) << prime.problem();
  const double focus = 120;
  EXPECT_EQ(at(prime, nullptr, &focus).values[kLensFocalLength], 51.0f);  // the only zoom
  EXPECT_EQ(at(prime, 85, 60).values[kLensFocalLength], 52.0f);
  const double between = 90;
  const float breathing = at(prime, nullptr, &between).values[kLensFocalLength];
  // Focus 90 is halfway between the nodes at 60 and 120. The bounds ask for a value strictly
  // between theirs without fixing which.
  EXPECT_GT(breathing, 51.0f);
  EXPECT_LT(breathing, 52.0f);

  const LensFile constant = LensFile::fromText("one.csv", "zoom_mm,focus_cm,k1,p2\n50,300,-0.03,0.001\n");
  const ResolvedLens lens = at(constant, 10, 10);
  EXPECT_EQ(lens.columns, (1u << kLensK1) | (1u << kLensP2));
  EXPECT_EQ(lens.values[kLensK1], -0.03f);
  EXPECT_EQ(lens.values[kLensP2], 0.001f);
}

// Evaluating an unusable file is allowed but does not even name a lens, unlike a NaN position on a
// usable one.
TEST(LensFileEvaluation, AnUnusableFileGivesNothing) {
  const LensFile broken = LensFile::fromText("broken.csv", "zoom_mm,focus_cm,k1\n24,50,x\n");
  const ResolvedLens lens = at(broken, 24, 50);
  EXPECT_EQ(lens.columns, 0);
  EXPECT_FALSE(lens.present());
}

// b.csv is written first, so the expected order must come from the names. An unusable file keeps
// its place in the list.
TEST(LensFileLibrary, ListsEveryFileByNameAndLogsEachUnusableOnce) {
  test::TempFolder folder;
  test::writeFile(folder.path() / "b.csv", k3x3);
  test::writeFile(folder.path() / "a.csv", "zoom_mm,focus_cm,k1\n24,50,1\n24,50,2\n");
  test::writeFile(folder.path() / "notes.txt", "not a lens file");
  test::LogCapture log;
  LensFileLibrary library;
  library.reload(folder.path());
  ASSERT_EQ(library.files().size(), 2u);
  EXPECT_EQ(library.files()[0]->name(), "a.csv");
  EXPECT_FALSE(library.files()[0]->usable());
  EXPECT_EQ(library.files()[1]->name(), "b.csv");
  EXPECT_TRUE(library.files()[1]->usable());
  // The first count shows that a.csv caused the sole warning, the second that the warning names
  // the file and the line.
  EXPECT_EQ(log.count(LogLevel::Warning, "LensFile"), 1u);
  EXPECT_EQ(log.count(LogLevel::Warning, "LensFile", "Lens file a.csv is not used: line 3: repeats"), 1u);
  EXPECT_EQ(library.find("b.csv"), library.files()[1]);
  EXPECT_EQ(library.find("None"), nullptr);
  EXPECT_EQ(library.find("c.csv"), nullptr);
  // A reload replaces the list, so a missing folder empties it instead of keeping the earlier
  // files.
  library.reload(folder.path() / "missing");
  EXPECT_TRUE(library.files().empty());
}

}  // namespace
}  // namespace tarvo
