/*
 * Checks the way of a lens map from typed points to a CSV file and back to values for raw counts.
 * Typed text is turned into a stored number, saveLensMap writes raw counts in one row and values
 * in the next, and LensMapLibrary lists the files of a folder by position, with "None" at position
 * 0. Evaluation and normalised positions then work from that position, so a library needs reload()
 * or addMap() before it has a map to offer. Several tests also capture the log, because refusals
 * and unreadable files are reported there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "common/log_capture.h"
#include "common/temp_files.h"
#include "lensmap/lens_map_file.h"
#include "lensmap/lens_map_library.h"
#include "platform/log.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::readFile;
using test::writeFile;

// A fresh temporary folder with an empty "lensmaps" folder inside, removed with its content afterwards.
class MapFolder {
 public:
  MapFolder() { fs::create_directories(maps()); }
  const fs::path& root() const { return folder_.path(); }
  fs::path maps() const { return root() / "lensmaps"; }

 private:
  test::TempFolder folder_;
};

// Directory iteration has no fixed order, so the paths are sorted to make two listings comparable.
// Subfolders are included, so a listing of the root also shows a file that landed beside
// "lensmaps".
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Compares whole lines; a line that merely contains the text does not count.
int countLines(const std::string& text, const std::string& line) {
  int count = 0;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) count += l == line;
  return count;
}

// Six significant digits are written, with an exponent below 0.0001 and from a million up: 999999
// stays plain, 1234567 becomes 1.23457e+06. Reading takes the longest number at the start of the
// cell, so "1e" gives 1 and "0x10" gives the 0 before the x. The words inf and nan are text here
// and give 0.
TEST(LensMapNumbers, FormatAndRead) {
  struct Format { float value; const char* text; };
  for (const Format& c : {Format{381.0f, "381"}, Format{182.88f, "182.88"}, Format{0.0f, "0"},
                          Format{1234567.0f, "1.23457e+06"}, Format{5.6f, "5.6"}, Format{-12.5f, "-12.5"},
                          Format{0.0001f, "0.0001"}, Format{0.00001f, "1e-05"}, Format{999999.0f, "999999"}}) {
    EXPECT_EQ(formatLensNumber(c.value), c.text) << c.value;
  }

  struct Read { const char* cell; double value; };
  for (const Read& c : {Read{" 12.5abc", 12.5}, Read{"-3e2x", -300}, Read{"+.5", 0.5}, Read{"5.", 5},
                        Read{"1e", 1}, Read{"2e+", 2}, Read{"1.23457e+06", 1234570}, Read{"abc", 0}, Read{"", 0},
                        Read{".", 0}, Read{"-", 0}, Read{"inf", 0}, Read{"nan", 0}, Read{"0x10", 0},
                        Read{"1e-999", 0}}) {
    EXPECT_EQ(readLeadingNumber(c.cell), c.value) << c.cell;
  }
  // Too large for a double becomes an infinity that keeps its sign, while the too small 1e-999
  // above becomes 0.
  EXPECT_EQ(readLeadingNumber("1e999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(readLeadingNumber("-1e999"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(readLeadingInteger(" -12ft"), -12);
  EXPECT_EQ(readLeadingInteger("x1"), 0);
}

// Focus is stored in centimetres. Imperial 12.6 is 12 * 30.48 + 6 * 2.54 = 365.76 + 15.24 = 381,
// and metric 3.05 is 3 * 100 + 5 = 305.
TEST(LensMapNumbers, StoredValueByTypeAndUnit) {
  struct Case { const char* typed; int type; int unit; const char* stored; };
  const Case cases[] = {
      {"12.6", kMapFocus, kUnitImperial, "381"},   // 12 ft 6 in
      {"6", kMapFocus, kUnitImperial, "182.88"},   // 6 ft
      {"3.05", kMapFocus, kUnitMetric, "305"},     // 3 m 5 cm
      {"2.75", kMapFocus, kUnitMetric, "275"},
      {"12.6", kMapFocus, 2, "0"},                 // unknown unit
      {"5.6", kMapIris, kUnitImperial, "5.6"},     // iris and zoom: the number typed, either unit
      {"2.8", kMapIris, kUnitMetric, "2.8"},
      {"24", kMapZoom, kUnitImperial, "24"},
      {"17.5", kMapZoom, kUnitMetric, "17.5"},
      {"12.6ft", kMapFocus, kUnitImperial, "381"},  // trailing text after the numbers is ignored
      {"1.8 stop", kMapIris, kUnitMetric, "1.8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLensNumber(storedLensValue(c.typed, c.type, c.unit)), c.stored) << c.typed << " type " << c.type;
  }
}

// The digits after the point are a count of centimetres or inches, so the text the operator typed is
// what counts: trailing zeros are digits too.
TEST(LensMapNumbers, TypedFocusTextIsSplitAsTyped) {
  // "3.50" and "3.5" are the same number, so the split has to work on the text. In feet the first
  // is 3 * 30.48 + 50 * 2.54 = 218.44 and the second 3 * 30.48 + 5 * 2.54 = 104.14; inches above
  // 11 are taken as typed.
  struct Case { const char* typed; const char* metricCm; const char* imperialCm; };
  const Case cases[] = {
      {"3.50", "350", "218.44"},   // 3 m 50 cm; 3 ft 50 in
      {"3.5", "305", "104.14"},    // 3 m 5 cm; 3 ft 5 in
      {"3.05", "305", "104.14"},   // 3 m 5 cm; 3 ft 5 in
      {"12.10", "1210", "391.16"}, // 12 m 10 cm; 12 ft 10 in
      {"12.1", "1201", "368.3"},   // 12 m 1 cm; 12 ft 1 in
      {"0.5", "5", "12.7"},        // 5 cm; 5 in
      {"7", "700", "213.36"},      // 7 m; 7 ft
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatLensNumber(storedLensValue(c.typed, kMapFocus, kUnitMetric)), c.metricCm) << c.typed;
    EXPECT_EQ(formatLensNumber(storedLensValue(c.typed, kMapFocus, kUnitImperial)), c.imperialCm) << c.typed;
  }
  // The file keeps the typed text's meaning; a point made from a number stands for its six-digit text.
  const std::vector<LensMapPoint> points{{1000, 3.5, "3.50"}, {2000, 3.5, "3.5"}, {3000, 3.5}};
  // The third point has no text, so its 3.5 becomes "3.5" and is stored as 305, like the second.
  // The 0 in front of both rows is the leading column, not a fourth point.
  EXPECT_EQ(lensMapFileText(points, kMapFocus, kUnitMetric), "0,1000,2000,3000\n0,350,305,305\n");
}

TEST(LensMapSave, WorkedFocusExampleWritesAndReadsBack) {
  MapFolder folder;
  auto result = saveLensMap(folder.maps(), "Prime 50", {{1200, 12.6}, {3400, 6}}, kMapFocus, kUnitImperial);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.path, folder.maps() / "Prime 50.csv");
  EXPECT_EQ(readFile(result.path), "0,1200,3400\n0,381,182.88\n");
  EXPECT_EQ(listing(folder.maps()), std::vector<std::string>{result.path.string()});  // no temporary left

  LensMapLibrary library;
  library.reload(folder.maps());
  ASSERT_EQ(library.names(), (std::vector<std::string>{"None", "Prime 50.csv"}));
  ASSERT_TRUE(library.usable(1));
  // The leading 0,0 column is not a point of the map: raw 0 gives the first point's 381 and not 0.
  // Outside the points the nearest one's value is held.
  EXPECT_FLOAT_EQ(library.evaluate(1, 1200), 381.0f);
  EXPECT_FLOAT_EQ(library.evaluate(1, 0), 381.0f);
  EXPECT_FLOAT_EQ(library.evaluate(1, 3400), 182.88f);
  EXPECT_FLOAT_EQ(library.evaluate(1, 9000), 182.88f);
  // Raw 2300 is halfway between 1200 and 3400. The test asks for a value strictly between the two
  // ends and leaves the shape of the curve open.
  double middle = library.evaluate(1, 2300);
  EXPECT_LT(middle, 381.0);
  EXPECT_GT(middle, 182.88);

  // Saving again under the same name replaces the file whole.
  ASSERT_TRUE(saveLensMap(folder.maps(), "Prime 50", {{0, 2.8}, {500, 16}}, kMapIris, kUnitMetric).ok);
  EXPECT_EQ(readFile(result.path), "0,500\n2.8,16\n");  // first raw 0: no (0, 0) in front
}

// Six digits round the raw count 1234567 up to 1234570, so the last point lies 3 counts further on
// after reading back. Raw 1234560 is still before it and must stay below 70.
TEST(LensMapSave, LargeRawCountUsesExponentForm) {
  MapFolder folder;
  ASSERT_TRUE(saveLensMap(folder.maps(), "zoom", {{1000, 24}, {1234567, 70}}, kMapZoom, kUnitImperial).ok);
  EXPECT_EQ(readFile(folder.maps() / "zoom.csv"), "0,1000,1.23457e+06\n0,24,70\n");
  LensMapLibrary library;
  library.reload(folder.maps());
  ASSERT_TRUE(library.usable(1));
  EXPECT_DOUBLE_EQ(library.evaluate(1, 1234570), 70.0);  // read back as 1234570
  EXPECT_LT(library.evaluate(1, 1234560), 70.0);
}

// An empty point list or name fails without a log entry, unlike a refused name, which is logged as
// an error.
TEST(LensMapSave, NothingWithoutPointsOrName) {
  MapFolder folder;
  LogCapture log;
  EXPECT_FALSE(saveLensMap(folder.maps(), "a", {}, kMapIris, kUnitMetric).ok);
  EXPECT_FALSE(saveLensMap(folder.maps(), "", {{1, 2}}, kMapIris, kUnitMetric).ok);
  EXPECT_TRUE(fs::is_empty(folder.maps()));
  EXPECT_TRUE(log.entries("LensMap").empty());
}

// The names cover both kinds of slash, "..", a drive prefix, an absolute path and a control
// character. Joining an absolute path to a folder with std::filesystem drops the folder, so
// "/tmp/evil" would land outside the root. "a..b" would stay inside and is refused as well.
TEST(LensMapSave, NamesThatLeaveTheFolderAreRefused) {
  MapFolder folder;
  // Taken from the root and not from "lensmaps", so a file written one level up would show in the
  // comparison.
  const std::vector<std::string> before = listing(folder.root());
  for (const char* name : {"../evil", "..\\evil", "sub/evil", "/tmp/evil", "a..b", "..", "C:evil", "tab\tname"}) {
    // A new capture for each name, so the count of one below belongs to that name alone.
    LogCapture log;
    auto result = saveLensMap(folder.maps(), name, {{100, 2.8}, {200, 5.6}}, kMapIris, kUnitMetric);
    EXPECT_FALSE(result.ok) << name;
    const auto entries = log.entries("LensMap");
    ASSERT_EQ(entries.size(), 1u) << name;
    EXPECT_EQ(entries[0].level, LogLevel::Error);
    EXPECT_NE(entries[0].text.find("refused"), std::string::npos) << entries[0].text;
  }
  EXPECT_EQ(listing(folder.root()), before);
  EXPECT_FALSE(fs::exists(folder.root() / "evil.csv"));
  EXPECT_FALSE(fs::exists("/tmp/evil.csv"));
}

// Two ways to fail: the target folder does not exist, and must not be created by the attempt, or a
// folder already holds the final name. Both give one error in the log and a reason in the result.
TEST(LensMapSave, UnwritableTargetsAreReported) {
  MapFolder folder;
  fs::create_directory(folder.maps() / "taken.csv");  // a folder where the file would go
  struct Case { fs::path folder; const char* name; };
  for (const Case& c : {Case{folder.root() / "missing", "a"}, Case{folder.maps(), "taken"}}) {
    LogCapture log;
    auto result = saveLensMap(c.folder, c.name, {{100, 2.8}, {200, 5.6}}, kMapIris, kUnitMetric);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("not saved"), std::string::npos) << result.error;
    const auto entries = log.entries("LensMap");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::Error);
  }
  EXPECT_FALSE(fs::exists(folder.root() / "missing"));
  EXPECT_FALSE(fs::exists(folder.maps() / "taken.csv.tmp"));  // the temporary is removed again
}

// The extension decides: c.csv.tmp ends in .tmp and is left out. size() includes "None", so two
// maps make 3, and the positions of maps start at 1.
TEST(LensMapLibrary, ListsCsvFilesByNameAfterNone) {
  MapFolder folder;
  writeFile(folder.maps() / "b.csv", "0,1,2\n0,1,2\n");
  writeFile(folder.maps() / "a.csv", "0,1,2\n0,1,2\n");
  writeFile(folder.maps() / "notes.txt", "0,1,2\n0,1,2\n");
  writeFile(folder.maps() / "c.csv.tmp", "0,1\n");  // left over by an interrupted save
  LensMapLibrary library;
  EXPECT_EQ(library.names(), std::vector<std::string>{"None"});
  library.reload(folder.maps());
  EXPECT_EQ(library.names(), (std::vector<std::string>{"None", "a.csv", "b.csv"}));
  EXPECT_EQ(library.size(), 3);
  library.reload(folder.root() / "missing");
  EXPECT_EQ(library.names(), std::vector<std::string>{"None"});
}

// Names are UTF-8 on every system: saved under the name typed, listed under the same bytes.
TEST(LensMapLibrary, NamesBeyondAsciiAreSavedAndListedAsTyped) {
  MapFolder folder;
  const std::string names[] = {"Jos\xC3\xA9 50", "\xC3\x98 85", "\xE6\x97\xA5\xE6\x9C\xAC 35"};
  for (const std::string& name : names) {
    const auto result = saveLensMap(folder.maps(), name, {{1200, 12.6}, {3400, 6}}, kMapFocus, kUnitImperial);
    ASSERT_TRUE(result.ok) << result.error;
    // The path is converted explicitly because path::string() uses the system's narrow encoding,
    // which need not be UTF-8 on Windows.
    EXPECT_EQ(pathToUtf8(result.path.filename()), name + ".csv");
  }
  LensMapLibrary library;
  library.reload(folder.maps());
  std::vector<std::string> expected{"None"};
  for (const std::string& name : names) expected.push_back(name + ".csv");
  // Sorting starts after "None", which has to stay at position 0; sorted with the rest, the name
  // beginning with J would go before it.
  std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(library.names(), expected);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(library.usable(i)) << expected[static_cast<std::size_t>(i)];
}

// Both files hold the same two points, listed in opposite order. They sort by name to positions 1
// and 2, and position 3 is the first one past the end.
TEST(LensMapLibrary, EvaluatesBetweenAndOutsideThePoints) {
  MapFolder folder;
  writeFile(folder.maps() / "sorted.csv", "0,100,200\n0,5.6,2.8\n");
  writeFile(folder.maps() / "unsorted.csv", "0,200,100\n0,2.8,5.6\n");
  LensMapLibrary library;
  library.reload(folder.maps());
  ASSERT_TRUE(library.usable(1));
  ASSERT_TRUE(library.usable(2));
  EXPECT_DOUBLE_EQ(library.evaluate(1, 100), 5.6);
  EXPECT_DOUBLE_EQ(library.evaluate(1, 50), 5.6);
  EXPECT_DOUBLE_EQ(library.evaluate(1, 250), 2.8);
  double between = library.evaluate(1, 150);
  EXPECT_GT(between, 2.8);
  EXPECT_LT(between, 5.6);
  // Points need not be written in rising order: the unsorted file must agree with the sorted one
  // between, on and outside the points.
  for (double raw : {-10.0, 50.0, 100.0, 125.0, 150.0, 175.0, 200.0, 400.0}) {
    EXPECT_DOUBLE_EQ(library.evaluate(2, raw), library.evaluate(1, raw)) << raw;
  }
  // No map, a position past the end or a negative one: the raw count comes back.
  for (int position : {0, -1, 3, 1000}) EXPECT_EQ(library.evaluate(position, 123.0), 123.0);
  // The value given for a NaN is left open; the call just must not throw.
  EXPECT_NO_THROW(library.evaluate(1, std::numeric_limits<double>::quiet_NaN()));
}

struct NormalisedCase {
  const char* name;
  const char* map;  // the file's two rows
  // Says which end of the map counts as 0: the one with the larger or the one with the smaller
  // stored value.
  NormalisedZero zero;
  double raw;
  double expected;  // -1: no direction
};

// Focus 0 = infinity (the larger distance), iris 0 = open and zoom 0 = wide (the smaller value),
// whichever way the raw counts run, and over the lowest to the highest raw count of the file.
TEST(LensMapLibrary, NormalisedPositionsOverTheCalibratedRangeInTheProtocolsDirections) {
  // The fraction is taken over raw counts, not values. Raw 1500 in 1000 to 3000 is 500 / 2000 =
  // 0.25, and it stays 0.25 when infinity is at the low end but turns into 1 - 0.25 = 0.75 when
  // distance rises with the count. In the zoom map the point at 500 does not bend the scale:
  // 49151.25 / 65535 = 0.75.
  const NormalisedCase cases[] = {
      {"focus, distance falls with the count: low end is infinity", "0,1000,3000\n0,10000,50\n",
       NormalisedZero::LargerValue, 1000, 0.0},
      {"focus, distance falls: high end is closest", "0,1000,3000\n0,10000,50\n", NormalisedZero::LargerValue, 3000, 1.0},
      {"focus, distance falls: middle", "0,1000,3000\n0,10000,50\n", NormalisedZero::LargerValue, 1500, 0.25},
      {"focus, distance rises with the count", "0,1000,3000\n0,50,10000\n", NormalisedZero::LargerValue, 1500, 0.75},
      {"focus, points written high count first", "0,3000,1000\n0,50,10000\n", NormalisedZero::LargerValue, 1500, 0.25},
      {"focus below the range is clamped", "0,1000,3000\n0,10000,50\n", NormalisedZero::LargerValue, -500, 0.0},
      {"focus above the range is clamped", "0,1000,3000\n0,10000,50\n", NormalisedZero::LargerValue, 90000, 1.0},
      {"zoom rises: low end is wide", "0,0,500,65535\n0,24,50,290\n", NormalisedZero::SmallerValue, 0, 0.0},
      {"zoom rises: three quarters", "0,0,500,65535\n0,24,50,290\n", NormalisedZero::SmallerValue, 49151.25, 0.75},
      {"zoom falls with the count", "0,0,65535\n0,290,24\n", NormalisedZero::SmallerValue, 65535, 0.0},
      {"zoom falls: low end is tele", "0,0,65535\n0,290,24\n", NormalisedZero::SmallerValue, 0, 1.0},
      {"iris: open end (smaller f-stop) is 0", "0,100,200\n0,5.6,2.8\n", NormalisedZero::SmallerValue, 200, 0.0},
      {"flat map has no direction", "0,100,200\n0,4,4\n", NormalisedZero::SmallerValue, 150, -1.0},
  };
  for (const NormalisedCase& c : cases) {
    // A new library for each case puts the map at position 1. addMap takes the text directly, so
    // no file is needed.
    LensMapLibrary library;
    library.addMap("m.csv", c.map);
    const LensMapRange* range = library.range(1);
    ASSERT_NE(range, nullptr) << c.name;
    EXPECT_NEAR(normalisedPosition(*range, c.raw, c.zero), c.expected, 1e-9) << c.name;
  }
  // One point makes no range, so position 1 gives nullptr just like "None" and a position past the
  // end.
  LensMapLibrary library;
  library.addMap("bad.csv", "0,100\n0,4\n");
  EXPECT_EQ(library.range(0), nullptr);
  EXPECT_EQ(library.range(1), nullptr);  // not usable
  EXPECT_EQ(library.range(2), nullptr);
}

TEST(LensMapLibrary, CommentsQuotesAndBlankLines) {
  // Comment and blank lines give no row. Inside quotes a doubled quote stands for one, and a comma
  // does not split the cell.
  const auto rows = readCsvRows("# made by hand\n\n\"0\",\"1\"\"2\",\"a,b\",plain\r\n#x\n");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"0", "1\"2", "a,b", "plain"}));

  MapFolder folder;
  // The first cell of the raw row may be a word, and " 200 counts" is read by its leading number.
  // Rows after the second one with data are ignored, so neither 9,9,9 nor the text line spoils the
  // map.
  writeFile(folder.maps() / "hand.csv",
            "# iris map\n\nraw,\"100\",\" 200 counts\"\r\n# values follow\n\n0,5.6,\"2.8\"\n9,9,9\nnot,read,at all\n");
  LensMapLibrary library;
  library.reload(folder.maps());
  ASSERT_TRUE(library.usable(1));
  EXPECT_DOUBLE_EQ(library.evaluate(1, 100), 5.6);
  EXPECT_DOUBLE_EQ(library.evaluate(1, 200), 2.8);
}

// An unusable map stays in the list and evaluates to the raw count, so the maps after it keep
// their positions. The numbered names fix the order; "7-" sorts before "7a" because the hyphen
// comes before letters. In 7a, 1.2e308 and -1e39 exceed the float range of about 3.4e38.
TEST(LensMapLibrary, FilesWithoutAMapKeepTheirPosition) {
  MapFolder folder;
  const std::vector<std::pair<std::string, std::string>> invalid = {
      {"1-one-point.csv", "0,100\n0,5.6\n"},
      {"2-equal-raws.csv", "0,100,100\n0,5.6,2.8\n"},
      {"3-no-second-row.csv", "0,100,200\n"},
      {"4-short-second-row.csv", "0,100,200\n0,5.6\n"},
      {"5-empty.csv", ""},
      {"6-only-comments.csv", "# nothing\n\n# here\n"},
      {"7-leading-column-only.csv", "0\n0\n"},
      {"7a-beyond-float-range.csv", "0,1,2,3\n0,1.2e308,2,-1e39\n"},
  };
  for (const auto& [name, text] : invalid) writeFile(folder.maps() / name, text);
  writeFile(folder.maps() / "9-valid.csv", "0,100,200\n0,5.6,2.8\n");
  fs::create_directory(folder.maps() / "8-folder.csv");  // cannot be read: no position

  LensMapLibrary library;
  LogCapture log;
  // The notice about an invalid map also goes to standard output, so the capture must surround the
  // reload and end before its lines are counted.
  testing::internal::CaptureStdout();
  library.reload(folder.maps());
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_EQ(countLines(out, "Lens Map Invalid"), static_cast<int>(invalid.size()));
  // Eight unusable files, the valid one and "None" make 10; the folder named like a map adds no
  // entry but one error.
  ASSERT_EQ(library.size(), static_cast<int>(invalid.size()) + 2);
  for (std::size_t i = 0; i < invalid.size(); ++i) {
    const int position = static_cast<int>(i) + 1;
    EXPECT_EQ(library.names()[i + 1], invalid[i].first);
    EXPECT_FALSE(library.usable(position)) << invalid[i].first;
    EXPECT_EQ(library.evaluate(position, 150.0), 150.0) << invalid[i].first;
  }
  EXPECT_EQ(library.names().back(), "9-valid.csv");
  EXPECT_TRUE(library.usable(library.size() - 1));
  int warnings = 0, errors = 0;
  for (const test::LogEntry& e : log.entries("LensMap")) {
    warnings += e.level == LogLevel::Warning;
    errors += e.level == LogLevel::Error && e.text.find("8-folder.csv") != std::string::npos;
  }
  EXPECT_EQ(warnings, static_cast<int>(invalid.size()));
  EXPECT_EQ(errors, 1);
}

// A file over the limit gets no position at all, unlike an unusable map, so c-after.csv moves up
// to position 2.
TEST(LensMapLibrary, FilesLargerThanAMapAreRefusedUnread) {
  MapFolder folder;
  // A valid map padded with comment lines to one byte past the limit, and one exactly at it.
  const std::string map = "0,100,200\n0,5.6,2.8\n";
  // Fills up to exactly `size` bytes. The map has 20 bytes and the "#" makes 21; at the limit of
  // 1048576 this leaves 1048554 times x and one byte for the newline. The padding is a comment
  // line, so the map itself stays valid.
  auto padded = [&](std::uintmax_t size) {
    std::string text = map + "#";
    text += std::string(static_cast<std::size_t>(size) - text.size() - 1, 'x');
    return text + "\n";
  };
  writeFile(folder.maps() / "a-at-limit.csv", padded(LensMapLibrary::kMaxFileBytes));
  writeFile(folder.maps() / "b-too-large.csv", padded(LensMapLibrary::kMaxFileBytes + 1));
  writeFile(folder.maps() / "c-after.csv", map);

  LensMapLibrary library;
  LogCapture log;
  library.reload(folder.maps());
  EXPECT_EQ(library.names(), (std::vector<std::string>{"None", "a-at-limit.csv", "c-after.csv"}));
  EXPECT_TRUE(library.usable(1));
  EXPECT_TRUE(library.usable(2));
  EXPECT_EQ(log.count(LogLevel::Error, "LensMap",
                      "Cannot read lens map " + (folder.maps() / "b-too-large.csv").string() +
                          ": larger than 1048576 bytes, not a lens map"),
            1u);
}

}  // namespace
}  // namespace tarvo
