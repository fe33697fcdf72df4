// The take files' text (names, CSV rows, USD), the recorder's files from a run of samples, the
// JSONL read back for playback and the player's pace.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "common/log_capture.h"
#include "common/temp_files.h"
#include "net/opentrackio_message.h"
#include "platform/append_file.h"
#include "takes/take_files.h"
#include "takes/take_player.h"
#include "takes/take_recorder.h"

namespace tarvo {
namespace {

// Builds the sample most tests here record. Focus comes with a mapped value. Iris has
// `irisFromMap` left unset, so its mapped 7 must not reach the f-stop cell, and zoom stays
// unassigned, which leaves both of its cells empty.
CameraSample focusSample(const std::string& camera, std::int32_t raw, float cm, const std::string& timecode,
                         std::uint64_t time) {
  CameraSample s;
  s.cameraName = camera;
  s.focusRaw = raw;
  s.focusMapped = cm;
  s.focusAssigned = true;
  s.focusFromMap = true;
  s.irisAssigned = true;  // an encoder without a map: raw cell only
  s.irisRaw = 7;
  s.irisMapped = 7;
  s.timecode = timecode;
  s.sampleTime = time;
  return s;
}

// Splits with `getline`, so the line end that closes a file adds no empty last entry: a CSV with a
// header and 40 rows gives 41 entries, and an empty text gives none.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Replacement is one underscore per unsafe character, so the six in `*?"<>|` become six. Dots and
// spaces are replaced where they end a name or make up the whole of it, while the leading dots of
// `../../etc` stay because the slashes that made it a path are gone. The UTF-8 `ü` passes through
// unchanged.
TEST(TakeNames, UnsafeCharactersBecomeUnderscores) {
  struct Case {
    std::string name, safe;
  } cases[] = {
      {"Camera 1", "Camera 1"},   {"A/B", "A_B"},           {"a\\b", "a_b"},       {"c:d", "c_d"},
      {"*?\"<>|", "______"},      {"tab\there", "tab_here"}, {"new\nline", "new_line"}, {"", "_"},
      {".", "_"},                 {"..", "__"},             {"end. ", "end__"},    {"Kamera ü", "Kamera ü"},
      {"../../etc", ".._.._etc"},
  };
  for (const Case& c : cases) EXPECT_EQ(safeFileName(c.name), c.safe) << c.name;
  // The take number is padded to three digits but not cut to them: 12 gives T012 and 1234 gives
  // T1234. The scene name goes through the same character replacement as a camera name.
  EXPECT_EQ(takeBaseName(2024, 3, 7, "Scene 4/B", 12), "20240307_Scene 4_B_T012");
  EXPECT_EQ(takeBaseName(2024, 12, 31, "S", 1234), "20241231_S_T1234");
  EXPECT_EQ(usdPrimName("Camera 1"), "Camera_1");
  // A USD identifier cannot start with a digit, hence the underscore put in front.
  EXPECT_EQ(usdPrimName("1st"), "_1st");
}

TEST(TakeCsv, RowsCarryTheValuesAsSentWithEmptyCellsForMissingAxes) {
  EXPECT_EQ(takeCsvHeader(),
            "timecode,frame_rate,drop_frame,sample_time_us,focus_raw,focus_cm,iris_raw,iris_fstop,zoom_raw,zoom_mm\n");
  // The fractional rates check the rounding of the rate cell: 24000/1001 is 23.97602..., written
  // as 23.976, and 30000/1001 is 29.97002..., written as 29.97 with no trailing zero.
  struct Case {
    std::int32_t num, den;
    bool drop;
    std::string rate;
  } rates[] = {{25, 1, false, "25"}, {30000, 1001, true, "29.97"}, {24000, 1001, false, "23.976"}, {60, 1, false, "60"}};
  for (const Case& c : rates) {
    std::string row;
    // The sample's own `sampleTime` is 0 here while the last argument is 2000. The 2000 in the
    // expected row shows that `sample_time_us` is taken from the argument.
    appendTakeCsvRow(row, focusSample("A", 1500, 123.5f, c.drop ? "01:02:03;04" : "01:02:03:04", 0), c.num, c.den,
                     c.drop, 2000);
    // The row keeps its ten cells whatever is missing: after iris raw 7 come the empty f-stop,
    // zoom raw and zoom mm cells, so a reader can go by column position.
    EXPECT_EQ(row, (c.drop ? "01:02:03;04," : "01:02:03:04,") + c.rate + (c.drop ? ",1" : ",0") + ",2000,1500,123.5,7,,,\n");
  }
  // A raw value of 0 on an assigned axis is a real reading and is written as `0`; an empty cell is
  // kept for a missing value.
  CameraSample all = focusSample("A", 0, 0.25f, "00:00:00:00", 0);
  all.irisFromMap = true;
  all.irisMapped = 2.8f;
  all.zoomAssigned = all.zoomFromMap = true;
  all.zoomRaw = 4000;
  all.zoomMapped = 50;
  std::string row;
  appendTakeCsvRow(row, all, 25, 1, false, 0);
  EXPECT_EQ(row, "00:00:00:00,25,0,0,0,0.25,7,2.8,4000,50\n");
}

TEST(TakeUsd, TimecodeFramesAndTheFileText) {
  // Drop-frame numbering skips two frame labels a minute except in each tenth minute. So
  // 00:01:00;02 is 60 * 30 + 2 - 2 = 1800, and 00:10:00;00 is 18000 - 2 * 9 = 17982. A text that
  // does not parse gives -1, which no real timecode can produce.
  struct Case {
    const char* text;
    std::int32_t num, den;
    bool drop;
    std::int64_t frame;
  } cases[] = {
      {"00:00:00:00", 25, 1, false, 0},        {"00:00:01:00", 25, 1, false, 25},
      {"01:00:00:00", 25, 1, false, 90000},    {"00:01:00;02", 30000, 1001, true, 1800},
      {"00:10:00;00", 30000, 1001, true, 17982}, {"bad", 25, 1, false, -1},
      {"00:00:00:0x", 25, 1, false, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(timecodeFrameNumber(c.text, c.num, c.den, c.drop), c.frame) << c.text;

  std::vector<UsdFrame> frames;
  for (int i = 0; i < 3; ++i) {
    UsdFrame f;
    f.timeCode = 100 + i;
    f.focusDistance = 150.5f + i;
    f.hasFocusDistance = true;
    frames.push_back(f);
  }
  // The quotes in the name test two rules at once: the prim name turns the space and both quotes
  // into underscores (`Cam__A_`), while the doc string keeps the name and escapes its quotes.
  const std::string usd = writeTakeUsd("Cam \"A\"", frames, 25, 1);
  EXPECT_EQ(usd.rfind("#usda 1.0\n", 0), 0u);
  EXPECT_NE(usd.find("timeCodesPerSecond = 25\n"), std::string::npos);
  EXPECT_NE(usd.find("framesPerSecond = 25\n"), std::string::npos);
  // The layer's time range comes from the frames: 100 is the time code of the first and 102 that
  // of the last.
  EXPECT_NE(usd.find("startTimeCode = 100\n"), std::string::npos);
  EXPECT_NE(usd.find("endTimeCode = 102\n"), std::string::npos);
  EXPECT_NE(usd.find("def Camera \"Cam__A_\"\n{\n"), std::string::npos);
  EXPECT_NE(usd.find("    float focusDistance.timeSamples = {\n        100: 150.5,\n        101: 151.5,\n        102: 152.5,\n    }\n"),
            std::string::npos)
      << usd;
  // No frame has a focal length, yet the attribute is still written with an empty block. The
  // layout of the file therefore does not depend on which lens values a camera delivered.
  EXPECT_NE(usd.find("    float focalLength.timeSamples = {\n    }\n"), std::string::npos) << usd;
  EXPECT_EQ(usd.find("doc = \"Lens of camera Cam \\\"A\\\"\""), usd.find("doc = "));
}

TEST(AppendFileTest, RefusesToOverwriteAndAppendsWholePieces) {
  test::TempFolder folder;
  const auto path = folder.path() / "a.csv";
  std::string error;
  {
    // The inner scope ends the first writer before the second one tries the same path, so the
    // refusal below is about the file being there and not about two writers open at once.
    AppendFile file;
    ASSERT_TRUE(file.create(path, error)) << error;
    ASSERT_TRUE(file.append("one\n", error));
    ASSERT_TRUE(file.append("two\n", error));
    // Two pieces of four bytes each, line ends included.
    EXPECT_EQ(file.size(), 8u);
  }
  AppendFile again;
  // `create` fails on an existing file and names it in the error. The read after it shows that the
  // refused attempt neither emptied the file nor added to it.
  EXPECT_FALSE(again.create(path, error));
  EXPECT_NE(error.find("a.csv"), std::string::npos) << error;
  EXPECT_EQ(test::readFile(path), "one\ntwo\n");
}

// The worker's side driven from the test thread: releases of two cameras, with the OpenTrackIO text.
void recordReleases(TakeRecorder& recorder, OpenTrackIOSender& sender, int ticks, std::uint64_t start) {
  // Only the sample rate is set; the frame rate keeps its default, which the tests below see as 25
  // in the CSV. At 100 samples a second the releases lie 10000 microseconds apart, which is the
  // step added to `start`.
  TickTiming timing;
  timing.sampleRateNumerator = 100;
  for (int i = 0; i < ticks; ++i) {
    // Integer division gives ticks 0 to 3 the same timecode, so 40 ticks cover frames 0 to 9 and
    // the USD should hold one value for each of those frames.
    const int frame = i / 4;  // 4 samples per frame
    char tc[16];
    std::snprintf(tc, sizeof tc, "10:00:%02d:%02d", frame / 25, frame % 25);
    std::vector<CameraSample> release = {focusSample("A/1", 1000 + i, 100.0f + i, tc, start + i * 10000u),
                                         focusSample("B", 2000 + i, 200.0f + i, tc, start + i * 10000u)};
    // Both ends get the timing before the batch it describes. The sender turns the samples into
    // OpenTrackIO text, which the attached recorder writes as the JSONL; the recorder's own
    // `sendBatch` feeds the CSV and USD files. A test that wants complete files has to drive both.
    sender.setTiming(timing);
    recorder.setTiming(timing);
    sender.sendBatch(release);
    recorder.sendBatch(release);
  }
}

TEST(TakeRecorderTest, WritesEveryFileOfATakeAndCountsTheTakeUp) {
  test::TempFolder folder;
  OpenTrackIOSender sender;  // never started: its messages are written, nothing leaves
  TakeRecorder recorder;
  recorder.attachTo(sender);
  // The folder does not exist yet; the recorder has to make it when the take starts.
  recorder.setFolder(folder.path() / "takes");
  recorder.startOutput();
  recorder.startTake("Sc 1");
  // Starting a take is handed to the recorder's own thread, so the status means something only
  // after this wait. The same holds after `stopTake`, before the files are read.
  ASSERT_TRUE(recorder.waitIdle(5000));
  const TakeStatus running = recorder.status();
  ASSERT_TRUE(running.recording) << running.lastError;
  // The number counts up when the take starts, not when it stops, so it reads 2 while T001 is
  // still recording.
  EXPECT_EQ(running.nextTakeNumber, 2);
  recordReleases(recorder, sender, 40, 5000000);
  recorder.stopTake();
  ASSERT_TRUE(recorder.waitIdle(5000));
  const TakeStatus done = recorder.status();
  EXPECT_FALSE(done.recording);
  EXPECT_EQ(done.lastError, "");
  // 40 ticks of two cameras. A sample counts once, although it reaches the recorder both as a
  // message and as a sample.
  EXPECT_EQ(done.samplesWritten, 80u);
  const auto base = folder.path() / "takes" / done.takeName;
  EXPECT_TRUE(std::regex_match(done.takeName, std::regex(R"(\d{8}_Sc 1_T001)"))) << done.takeName;

  const auto csv = lines(test::readFile(base.string() + "_A_1.csv"));
  ASSERT_EQ(csv.size(), 41u);
  // `sample_time_us` counts from the take's first sample: the start of 5000000 becomes 0, and tick
  // 39 becomes 390000. That last tick is in frame 39 / 4 = 9 and has raw 1000 + 39.
  EXPECT_EQ(csv[1], "10:00:00:00,25,0,0,1000,100,7,,,");
  EXPECT_EQ(csv[40], "10:00:00:09,25,0,390000,1039,139,7,,,");
  EXPECT_EQ(lines(test::readFile(base.string() + "_B.csv")).size(), 41u);

  const auto jsonl = lines(test::readFile(base.string() + ".jsonl"));
  // One JSONL holds both cameras, interleaved in release order and without a header. Its label
  // keeps the real name `A/1`; the replaced form `A_1` appears in file names and USD prim names.
  ASSERT_EQ(jsonl.size(), 80u);
  EXPECT_NE(jsonl[0].find(R"("label":"A/1")"), std::string::npos) << jsonl[0];
  EXPECT_NE(jsonl[1].find(R"("label":"B")"), std::string::npos) << jsonl[1];

  const std::string usd = test::readFile(base.string() + "_A_1.usda");
  const auto samples = std::count(usd.begin(), usd.end(), ':') - 0;
  EXPECT_NE(usd.find("def Camera \"A_1\""), std::string::npos);
  // 10:00:00:00 at 25 fps is 36000 * 25 = 900000. A frame takes the value of its first sample:
  // ticks 0 and 4 give 100 and 104, and the three samples between them do not appear in the USD.
  EXPECT_NE(usd.find("        900000: 100,\n        900001: 104,\n"), std::string::npos) << usd;
  EXPECT_GE(samples, 10);

  // The next take: T002, files of its own.
  recorder.startTake("Sc 1");
  ASSERT_TRUE(recorder.waitIdle(5000));
  recorder.stopTake();
  ASSERT_TRUE(recorder.waitIdle(5000));
  // The first nine characters are the date and its underscore; skipping them keeps the check
  // independent of the day the test runs. This take had no samples and still used up its number.
  EXPECT_EQ(recorder.status().takeName.substr(9), "Sc 1_T002");
  recorder.finish();
}

// A take's number is free only while no file of the take is in the folder.
TEST(TakeNames, ANumberIsFreeOnlyWhileNoFileOfTheTakeIsThere) {
  const std::string base = "20261217_Sc 1_T001";
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool ignoreCase;
    bool free;
  };
  // A file belongs to the take when the base name is followed directly by `.jsonl`, or by `_`, a
  // camera and `.csv` or `.usda`. A bare prefix match would wrongly claim T0010 for T001, and
  // `_notes.txt` or `.jsonl.bak` would block a number that is free. Letter case counts or not
  // depending on the flag, for the extension as well.
  const std::vector<Case> cases = {
      {"empty folder", {}, false, true},
      {"its JSONL", {base + ".jsonl"}, false, false},
      {"only a camera's CSV (JSONL moved away)", {base + "_A.csv"}, false, false},
      {"only a camera's USD", {base + "_Crane_2.usda"}, false, false},
      {"other takes and other files", {"20261217_Sc 1_T0010.jsonl", "20261217_Sc 1_T0010_A.csv", base + "_notes.txt",
                                       base + ".jsonl.bak", "20261217_Sc 1_T002_A.csv"}, false, true},
      {"another letter case, case kept apart", {"20261217_SC 1_T001.jsonl", "20261217_sc 1_T001_A.csv"}, false, true},
      {"another letter case, case ignored", {"20261217_SC 1_t001.jsonl"}, true, false},
      {"another letter case in the extension, case ignored", {"20261217_Sc 1_T001.JSONL"}, true, false},
      {"another letter case, case ignored (CSV)", {"20261217_sc 1_T001_a.CSV"}, true, false},
      {"another letter case in the extension, case kept apart", {base + "_A.CSV"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(takeNameFree(c.files, base, c.ignoreCase), c.free);
  }
  EXPECT_TRUE(sameFileName("CamA.csv", "cama.csv", true));
  EXPECT_FALSE(sameFileName("CamA.csv", "cama.csv", false));
  // The trailing space makes these different names even with case ignored.
  EXPECT_FALSE(sameFileName("CamA.csv", "CamA.csv ", true));
}

TEST(TakeRecorderTest, ATakeWhoseJsonlWasMovedAwayKeepsItsNumber) {
  test::TempFolder folder;
  OpenTrackIOSender sender;  // never started: its messages are written, nothing leaves
  TakeRecorder recorder;
  recorder.attachTo(sender);
  recorder.setFolder(folder.path());
  recorder.startOutput();
  recorder.startTake("Sc 2");
  ASSERT_TRUE(recorder.waitIdle(5000));
  recordReleases(recorder, sender, 5, 1000000);
  recorder.stopTake();
  ASSERT_TRUE(recorder.waitIdle(5000));
  const std::string first = recorder.status().takeName;
  ASSERT_TRUE(std::filesystem::exists(folder.path() / (first + "_B.csv")));
  std::filesystem::create_directory(folder.path() / "moved");
  // Moving the JSONL into a subfolder leaves the cameras' CSV and USD files behind as the only
  // sign that T001 was used.
  std::filesystem::rename(folder.path() / (first + ".jsonl"), folder.path() / "moved" / (first + ".jsonl"));

  // Asks for number 1 again. The recorder must go on to T002, because camera files of the same
  // names are still there and an existing file is not overwritten.
  recorder.setNextTakeNumber(1);
  recorder.startTake("Sc 2");
  ASSERT_TRUE(recorder.waitIdle(5000));
  const TakeStatus second = recorder.status();
  EXPECT_TRUE(second.recording) << second.lastError;
  EXPECT_EQ(second.takeName.substr(9), "Sc 2_T002");
  recordReleases(recorder, sender, 5, 2000000);
  recorder.stopTake();
  ASSERT_TRUE(recorder.waitIdle(5000));
  EXPECT_EQ(recorder.status().lastError, "");
  // The header and this take's five rows: nothing was added to the first take's file or mixed in
  // from it.
  EXPECT_EQ(lines(test::readFile(folder.path() / (second.takeName + "_B.csv"))).size(), 6u);
  recorder.finish();
}

// A dangling link or a file deleted between listing and reading is skipped, not a crash.
TEST(TakeListing, UnreadableFilesInTheFolderAreSkipped) {
  test::TempFolder folder;
  test::writeFile(folder.path() / "T1.jsonl", "");
  // The JSONL is empty, so the length of 2.5 seconds can only come from the 2500000 microseconds
  // in this row.
  test::writeFile(folder.path() / "T1_A.csv", std::string(takeCsvHeader()) + "10:00:00:00,25,0,2500000,1,,,,,\n");
  std::error_code ec;
  // Neither link has a target. `T1_B.csv` must not add a camera B to T1, and `T2.jsonl` must not
  // produce a take of its own.
  std::filesystem::create_symlink(folder.path() / "gone.csv", folder.path() / "T1_B.csv", ec);
  if (!ec) std::filesystem::create_symlink(folder.path() / "gone.jsonl", folder.path() / "T2.jsonl", ec);
  // Creating links can fail for lack of rights or support, for example on Windows. The test is
  // then skipped, since without the links it would check nothing.
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  const std::vector<TakeEntry> takes = listTakes(folder.path());
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0].name, "T1");
  EXPECT_EQ(takes[0].cameras, (std::vector<std::string>{"A"}));
  EXPECT_DOUBLE_EQ(takes[0].seconds, 2.5);
}

TEST(TakeRecorderTest, AFullQueueEndsTheTakeWithItsFilesWhole) {
  test::TempFolder folder;
  // A very small queue, so that the single release of 20000 samples below outruns the writer.
  TakeRecorder recorder(2);
  recorder.setFolder(folder.path());
  recorder.startOutput();
  recorder.startTake("Q");
  ASSERT_TRUE(recorder.waitIdle(5000));
  std::vector<CameraSample> release;
  for (int i = 0; i < 20000; ++i) release.push_back(focusSample("A", i, 1.0f, "00:00:00:00", i));
  recorder.sendBatch(release);
  // The recorder ends this take by itself, with no `stopTake`, so the test polls the status for up
  // to 500 * 10 ms = 5 seconds.
  for (int i = 0; i < 500 && recorder.status().recording; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const TakeStatus status = recorder.status();
  EXPECT_FALSE(status.recording);
  EXPECT_NE(status.lastError.find("queue was full"), std::string::npos) << status.lastError;
  const std::string csv = test::readFile(folder.path() / (status.takeName + "_A.csv"));
  // How many rows were written before the overflow depends on thread timing, and none is a valid
  // outcome. What must hold is that the file does not end in the middle of a row.
  EXPECT_TRUE(csv.empty() || csv.back() == '\n');
  recorder.finish();
}

// A camera's USD that cannot be written ends the take with that error in its status and the log,
// never as a take that ended well; the other files of the take are whole and no side file is left.
TEST(TakeRecorderTest, AUsdThatCannotBeWrittenIsTheTakesError) {
  test::TempFolder folder;
  test::LogCapture log;
  OpenTrackIOSender sender;  // never started: its messages are written, nothing leaves
  TakeRecorder recorder;
  recorder.attachTo(sender);
  recorder.setFolder(folder.path());
  recorder.startOutput();
  recorder.startTake("U");
  ASSERT_TRUE(recorder.waitIdle(5000));
  // The take's name is known once the take has started, and the blocking folder must be in place
  // before camera B's first sample. That is why it is made between `waitIdle` and the releases.
  const std::string name = recorder.status().takeName;
  // A folder where camera B's USD goes: neither its empty layer nor the whole file can take its place.
  std::filesystem::create_directory(folder.path() / (name + "_B.usda"));
  recordReleases(recorder, sender, 20, 1000000);
  recorder.stopTake();
  ASSERT_TRUE(recorder.waitIdle(5000));
  const TakeStatus done = recorder.status();
  EXPECT_FALSE(done.recording);
  // The failed USD costs no samples: both cameras' 20 are counted, and B's CSV below has its
  // header and 20 rows.
  EXPECT_EQ(done.samplesWritten, 40u);
  EXPECT_NE(done.lastError.find("cannot write " + name + "_B.usda"), std::string::npos) << done.lastError;
  // The plain end of a take is logged as a notice and a failed one as an error, so the log must
  // hold the second and not the first.
  EXPECT_EQ(log.count(LogLevel::Notice, "Takes", "Take " + name + " ended"), 0u);
  EXPECT_EQ(log.count(LogLevel::Error, "Takes", "Take " + name + " ended with an error"), 1u);
  EXPECT_NE(test::readFile(folder.path() / (name + "_A_1.usda")).find("        900000: 100,\n"), std::string::npos);
  EXPECT_EQ(lines(test::readFile(folder.path() / (name + "_B.csv"))).size(), 21u);
  // Side files have names that start with a dot, so a dot in front here would be one left behind.
  for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  recorder.finish();
}

// A takes folder as a crash mid-take leaves it: each camera's CSV and the JSONL, the USD an empty
// layer (or not made yet), the USD's side files with a torn last line. The writer's start makes each
// USD from its CSV and removes the side files before any take opens; side files without their CSV,
// and files that only look like side files, are left as they are.
TEST(TakeRecorderTest, ATakeCutOffIsFinishedFromItsCsvAtTheNextStart) {
  test::TempFolder folder;
  test::LogCapture log;
  const std::string base = "20200101_Crash_T004";
  struct Camera {
    const char* name;
    const char* file;
    std::int32_t rateNumerator;
    std::int32_t rateDenominator;
    bool emptyUsd;  // its empty layer was written before the crash
    bool csv;       // its CSV is there
  };
  // Three states a crash can leave: an empty layer with its CSV, a CSV with no layer yet, and an
  // empty layer whose CSV is gone. The first two can be finished; the third has nothing to be
  // rebuilt from.
  const Camera cameras[] = {
      {"Crane/2", "Crane_2", 25, 1, true, true},
      {"B", "B", 30000, 1001, false, true},  // cut off between its side files and its empty layer
      {"Moved", "Moved", 25, 1, true, false},
  };
  test::writeFile(folder.path() / (base + ".jsonl"), "{}\n");
  for (const Camera& camera : cameras) {
    const std::string usd = base + "_" + camera.file + ".usda";
    // The 1001 denominator stands for drop-frame in this table, and the timecode then needs `;`
    // before its frames.
    const bool drop = camera.rateDenominator == 1001;
    std::string csv(takeCsvHeader());
    for (int i = 0; i < 12; ++i) {  // 3 samples a frame
      char tc[16];
      std::snprintf(tc, sizeof tc, drop ? "10:00:00;%02d" : "10:00:00:%02d", i / 3);
      appendTakeCsvRow(csv, focusSample(camera.name, 1000 + i, 100.0f + i, tc, 0), camera.rateNumerator,
                       camera.rateDenominator, drop, static_cast<std::uint64_t>(i) * 10000);
    }
    if (camera.csv) test::writeFile(folder.path() / (base + "_" + camera.file + ".csv"), csv);
    if (camera.emptyUsd)
      test::writeFile(folder.path() / usd, writeTakeUsd(camera.name, {}, camera.rateNumerator, camera.rateDenominator));
    // One whole line and a second cut off after `9000`. The CSV has four frames, so a USD made
    // from these side files would differ from the expected one.
    for (int a = 0; a < kUsdAttributeCount; ++a)
      test::writeFile(folder.path() / takeUsdSideFileName(usd, a), "        900000: 100,\n        9000");
  }
  // Near misses of a side file's name: `notes.usda.0`, for one, lacks the leading dot. The
  // clean-up must not delete a file because it looks similar.
  const std::vector<std::string> unrelated = {".notes.usda.7", "notes.usda.0", ".usda.0"};
  for (const std::string& name : unrelated) test::writeFile(folder.path() / name, "x");

  TakeRecorder recorder;
  recorder.setFolder(folder.path());
  recorder.startOutput();
  recorder.startTake("New");
  // The unfinished takes are dealt with before the new one opens, so waiting for this start also
  // waits for the repair.
  ASSERT_TRUE(recorder.waitIdle(5000));
  ASSERT_TRUE(recorder.status().recording);
  for (const Camera& camera : cameras) {
    SCOPED_TRACE(camera.name);
    const std::string usd = base + "_" + camera.file + ".usda";
    std::vector<UsdFrame> frames;
    // The reader remembers the last frame it gave out, so each camera needs a fresh one. Of three
    // rows with the same timecode it returns a frame for the first, which makes the expected focus
    // values 100, 103, 106 and 109.
    TakeCsvFrames reader;
    for (const std::string& row : lines(test::readFile(folder.path() / (base + "_" + camera.file + ".csv"))))
      if (UsdFrame frame; reader.row(row, frame)) frames.push_back(frame);
    const std::string empty = writeTakeUsd(camera.name, {}, camera.rateNumerator, camera.rateDenominator);
    const std::string whole = writeTakeUsd(camera.name, frames, camera.rateNumerator, camera.rateDenominator);
    // With its CSV gone, the `Moved` camera keeps the empty layer it had. Its side files stay too,
    // as the last copy of its values, and a warning names them.
    EXPECT_EQ(test::readFile(folder.path() / usd), camera.csv ? whole : empty);
    for (int a = 0; a < kUsdAttributeCount; ++a)
      EXPECT_EQ(std::filesystem::exists(folder.path() / takeUsdSideFileName(usd, a)), !camera.csv);
    EXPECT_EQ(log.count(LogLevel::Notice, "Takes", usd + " made; its side files removed"), camera.csv ? 1u : 0u);
  }
  EXPECT_EQ(log.count(LogLevel::Warning, "Takes", "A take cut off left the side files of " + base + "_Moved.usda"), 1u);
  for (const std::string& name : unrelated) EXPECT_TRUE(std::filesystem::exists(folder.path() / name)) << name;

  // The new take's own side files are there while it runs, and its USD is whole at its end.
  const std::string name = recorder.status().takeName;
  EXPECT_EQ(name.substr(9), "New_T001");
  recorder.sendBatch(std::vector<CameraSample>{focusSample("A", 1, 50.0f, "10:00:00:00", 0)});
  ASSERT_TRUE(recorder.waitIdle(5000));
  // Waits for the sample itself to be counted as written, up to 5 seconds, before looking for the
  // side file of its camera.
  for (int i = 0; i < 500 && recorder.status().samplesWritten == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / takeUsdSideFileName(name + "_A.usda", 0)));
  recorder.stopTake();
  ASSERT_TRUE(recorder.waitIdle(5000));
  EXPECT_EQ(recorder.status().lastError, "");
  // No timing was set on this recorder, so the default 25 fps applies and 10:00:00:00 is again
  // frame 900000.
  EXPECT_NE(test::readFile(folder.path() / (name + "_A.usda")).find("        900000: 50,\n"), std::string::npos);
  recorder.finish();
}

TEST(TakeRecorderTest, AnUnwritableFolderIsAnErrorNotACrash) {
  test::TempFolder folder;
  test::writeFile(folder.path() / "file", "x");
  TakeRecorder recorder;
  // A regular file cannot have a folder inside it, so this fails on any platform and even for a
  // user with full rights, unlike a folder made read-only.
  recorder.setFolder(folder.path() / "file" / "takes");  // under a file: cannot be made
  recorder.startOutput();
  recorder.startTake("S");
  // A failed start still counts as handled: the wait succeeds, and the failure is reported through
  // the status.
  ASSERT_TRUE(recorder.waitIdle(5000));
  EXPECT_FALSE(recorder.status().recording);
  EXPECT_NE(recorder.status().lastError.find("cannot create"), std::string::npos) << recorder.status().lastError;
  recorder.finish();
}

TEST(TakeReading, MessagesReadBackIntoSamples) {
  CameraSample sample = focusSample("Cam \"1\"", 1500, 250.0f, "01:02:03:04", 0);
  sample.zoomAssigned = sample.zoomFromMap = true;
  sample.zoomRaw = 900;
  sample.zoomMapped = 35;
  TickTiming timing;
  timing.sampleRateNumerator = 200;
  OpenTrackIOSampleCount count;
  const std::string first = openTrackIOMessage(sample, 1, timing, {1700000000, 500000000}, &count);
  sample.timecode = "01:02:03:05";
  const std::string second = openTrackIOMessage(sample, 1, timing, {1700000000, 540000000}, &count);
  const TakeText take = parseTakeText(first + "\n\nnot json\n{\"lens\":{}}\n" + second + "\n");
  ASSERT_EQ(take.samples.size(), 2u);
  EXPECT_EQ(take.badLines, 2u);
  ASSERT_EQ(take.errors.size(), 2u);
  EXPECT_EQ(take.errors[0], "line 3: not a JSON object");
  EXPECT_EQ(take.errors[1], "line 4: no camera label (static.camera.label)");
  const PlayedSample& a = take.samples[0];
  EXPECT_EQ(a.sample.cameraName, "Cam \"1\"");
  EXPECT_EQ(a.sample.focusRaw, 1500);
  EXPECT_FLOAT_EQ(a.sample.focusMapped, 250.0f);
  // The difference between a mapped and an unmapped axis survives the trip through the message:
  // iris comes back assigned, with its raw value but without a map.
  EXPECT_TRUE(a.sample.focusFromMap && a.sample.zoomFromMap && a.sample.irisAssigned && !a.sample.irisFromMap);
  EXPECT_EQ(a.sample.irisRaw, 7);
  EXPECT_EQ(a.sample.zoomRaw, 900);
  EXPECT_FLOAT_EQ(a.sample.zoomMapped, 35.0f);
  EXPECT_EQ(a.sample.timecode, "01:02:03:04");
  EXPECT_EQ(a.timeMicros, 0u);
  // Times count from the take's first sample: 540000000 - 500000000 nanoseconds is 40000
  // microseconds.
  EXPECT_EQ(take.samples[1].timeMicros, 40000u);
  EXPECT_EQ(take.samples[1].sample.timecode, "01:02:03:05");

  // The `lens` and timecode cases are correct up to the fault they test, so an earlier check
  // cannot hide it. The last line is one byte over the limit and made of spaces: the expected
  // error shows that length is checked before the text is parsed.
  struct Broken {
    std::string line, error;
  } broken[] = {
      {"[1,2]", "not a JSON object"},
      {R"({"static":{"camera":{"label":""}}})", "no camera label (static.camera.label)"},
      {R"({"static":{"camera":{"label":"A"}},"lens":3})", "lens is not an object"},
      {R"({"static":{"camera":{"label":"A"}}})", "no timing.sampleTimestamp"},
      {R"({"static":{"camera":{"label":"A"}},"timing":{"sampleTimestamp":{"seconds":-1,"nanoseconds":0}}})",
       "no timing.sampleTimestamp"},
      {R"({"static":{"camera":{"label":"A"}},"timing":{"sampleTimestamp":{"seconds":1,"nanoseconds":0},"timecode":{"hours":25}}})",
       "broken timing.timecode"},
      {std::string(kMaxTakeLine + 1, ' '), "line too long"},
  };
  for (const Broken& b : broken) {
    PlayedSample out;
    std::string error;
    EXPECT_FALSE(parseTakeLine(b.line, out, error)) << b.line.substr(0, 80);
    EXPECT_EQ(error, b.error) << b.line.substr(0, 80);
  }
}

TEST(TakePlayerTest, SamplesLeaveAtTheirRecordedTimes) {
  std::vector<PlayedSample> samples(5);
  for (int i = 0; i < 5; ++i) {
    samples[i].sample.cameraName = "A";
    samples[i].sample.focusRaw = i;
    samples[i].timeMicros = static_cast<std::uint64_t>(i) * 10000;
  }
  TakePlayer player;
  player.play(samples);
  ASSERT_TRUE(player.waitLoaded(5000));
  std::vector<CameraSample> out;
  EXPECT_TRUE(player.active());
  // The first tick sets the take's zero, so 1000000 releases the sample at 0. At 1005000 nothing
  // is due. The late tick at 1035000 releases both the 20000 and the 30000 sample, in order, so a
  // slow tick delays samples but does not drop them.
  struct Tick {
    std::uint64_t time;
    std::vector<int> raws;
  } ticks[] = {{1000000, {0}}, {1005000, {}}, {1010000, {1}}, {1035000, {2, 3}}, {1040000, {4}}};
  for (const Tick& tick : ticks) {
    const std::size_t n = player.samplesForTick(tick.time, out);
    ASSERT_EQ(n, tick.raws.size()) << tick.time;
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out[i].focusRaw, tick.raws[i]);
  }
  // The take ends with the tick that hands out its last sample; no extra empty tick is needed.
  EXPECT_FALSE(player.active());
  EXPECT_EQ(player.takesFinished(), 1u);
}

// The rate the take's messages declare is the rate it plays at: read back from what the recorder
// wrote, a 29.97 drop-frame take says so whatever the operator's rate.
TEST(TakePlayerTest, TheTakesOwnFrameRateIsDeclared) {
  // The player is given no rate of its own here. The values travel only inside the message text,
  // so they must survive both the writing and the parsing.
  struct Case {
    std::int32_t num, den;
    bool drop;
    const char* timecode;
  } cases[] = {{24000, 1001, false, "01:00:00:00"}, {30000, 1001, true, "01:00:00;02"}, {25, 1, false, "01:00:00:03"}};
  for (const Case& c : cases) {
    CameraSample sample = focusSample("A", 1, 1.0f, c.timecode, 0);
    TickTiming timing;
    timing.frameRateNumerator = c.num;
    timing.frameRateDenominator = c.den;
    timing.dropFrame = c.drop;
    timing.sampleRateNumerator = 100;
    OpenTrackIOSampleCount count;
    const std::string line = openTrackIOMessage(sample, 1, timing, {1700000000, 0}, &count);
    TakeText take = parseTakeText(line + "\n");
    ASSERT_EQ(take.samples.size(), 1u) << (take.errors.empty() ? line : take.errors[0]);
    TakePlayer player;
    player.play(std::move(take.samples));
    ASSERT_TRUE(player.waitLoaded(5000));
    std::int32_t num = 0, den = 0;
    // Starts as the opposite of the expected value, so the check below can pass only if
    // `frameRate` really wrote it.
    bool drop = !c.drop;
    ASSERT_TRUE(player.frameRate(num, den, drop)) << c.timecode;
    EXPECT_EQ(num, c.num) << c.timecode;
    EXPECT_EQ(den, c.den) << c.timecode;
    EXPECT_EQ(drop, c.drop) << c.timecode;
  }
  TakePlayer idle;
  std::int32_t num = 0, den = 0;
  bool drop = false;
  // With no take loaded there is no rate to declare, and the result says so; the caller has to
  // check it before using the three values.
  EXPECT_FALSE(idle.frameRate(num, den, drop));
}

}  // namespace
}  // namespace tarvo
