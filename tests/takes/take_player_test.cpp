// The streamed player: a take file read by the player's own thread through a bounded queue, in order
// and at the recorded pace, bad lines skipped with their line numbers, stopped or replaced while it
// loads, played again; the line reader under it; the USD rebuilt from the CSV at the end of a take.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "common/log_capture.h"
#include "common/temp_files.h"
#include "inputs/wait_for.h"
#include "net/opentrackio_message.h"
#include "takes/take_files.h"
#include "takes/take_player.h"
#include "takes/take_recorder.h"

namespace tarvo {
namespace {

// A recorded line: camera "A", focus raw `raw`, sent `micros` after a fixed second, at 25 fps.
std::string takeLine(std::int32_t raw, std::uint64_t micros, const std::string& camera = "A") {
  CameraSample sample;
  sample.cameraName = camera;
  sample.focusRaw = raw;
  sample.focusAssigned = true;
  sample.focusMapped = static_cast<float>(raw);
  const int frame = raw / 4;
  char tc[16];
  std::snprintf(tc, sizeof tc, "10:%02d:%02d:%02d", frame / 1500 % 60, frame / 25 % 60, frame % 25);
  sample.timecode = tc;
  TickTiming timing;
  timing.sampleRateNumerator = 100;
  timing.frameRateNumerator = 25;
  timing.frameRateDenominator = 1;
  OpenTrackIOSampleCount count;
  const std::uint64_t at = 500000 + micros;
  return openTrackIOMessage(sample, 1, timing,
                            {1700000000 + at / 1000000, static_cast<std::uint32_t>(at % 1000000 * 1000)}, &count);
}

struct Played {
  std::uint64_t tick;
  std::int32_t raw;
};

// Ticks every `period` from `start` until the player ends (or `maxTicks`).
std::vector<Played> playThrough(TakePlayer& player, std::uint64_t start, std::uint64_t period, int maxTicks = 1000000) {
  std::vector<Played> played;
  std::vector<CameraSample> out;
  for (int i = 0; i < maxTicks && player.active(); ++i) {
    // The reader fills the queue as the worker frees it; a test's ticks come faster than real ones,
    // so each waits for the reader to be well ahead (a slow build may parse slower than the take plays):
    // 16 samples hold more than a tick's worth in every take here.
    for (int wait = 0; wait < 5000 && player.queued() < 16 && !player.readToEnd(); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::uint64_t tick = start + static_cast<std::uint64_t>(i) * period;
    const std::size_t n = player.samplesForTick(tick, out);
    for (std::size_t k = 0; k < n; ++k) played.push_back({tick, out[k].focusRaw});
  }
  return played;
}

TEST(TakeLineReaderTest, LinesAcrossPiecesTooLongLinesAndLineEnds) {
  const std::string longLine(kMaxTakeLine + 10, 'x');
  // Lines of 1000 bytes with their ends: the 263rd runs across the first piece's end.
  std::string filler;
  std::vector<std::string> fillerLines(262, std::string(999, 'f'));
  for (const std::string& line : fillerLines) filler += line + "\n";
  const std::string acrossPieces(999, 'y');
  struct Case {
    std::string name, text;
    std::vector<std::string> lines;
  } cases[] = {
      {"plain", "a\nbb\n", {"a", "bb"}},
      {"no last line end, CR LF, empty line", "a\r\n\nb", {"a", "", "b"}},
      {"a line across two pieces", filler + acrossPieces + "\nzz\nend", {}},
      {"a line too long comes back cut one past the limit", "a\n" + longLine + "\nb\n",
       {"a", longLine.substr(0, kMaxTakeLine + 1), "b"}},
      {"empty file", "", {}},
  };
  cases[2].lines = fillerLines;
  cases[2].lines.insert(cases[2].lines.end(), {acrossPieces, "zz", "end"});
  for (const Case& c : cases) {
    test::TempFolder folder;
    test::writeFile(folder.path() / "t.jsonl", c.text);
    TakeLineReader reader;
    ASSERT_TRUE(reader.open(folder.path() / "t.jsonl")) << c.name;
    std::vector<std::string> got;
    std::string_view line;
    std::size_t number = 0;
    while (reader.next(line, number)) {
      got.emplace_back(line);
      EXPECT_EQ(number, got.size()) << c.name;
    }
    EXPECT_FALSE(reader.failed()) << c.name;
    ASSERT_EQ(got.size(), c.lines.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i] == c.lines[i]) << c.name << " line " << i + 1 << " of " << got[i].size() << " bytes";
  }
  TakeLineReader missing;
  EXPECT_FALSE(missing.open("/nonexistent/take.jsonl"));
}

// A take much longer than the queue: every good sample once, in order, at the first tick at or after
// its recorded time; the bad lines logged with their numbers.
TEST(TakePlayerStreamTest, ATakeLongerThanTheQueuePlaysInOrderAtItsTimes) {
  test::TempFolder folder;
  std::string text;
  std::vector<std::uint64_t> times;
  const int count = 3000;
  for (int i = 0; i < count; ++i) {
    const std::uint64_t at = static_cast<std::uint64_t>(i) * 5000 + (i % 3) * 700;  // send jitter
    times.push_back(at);
    text += takeLine(i, at) + "\n";
    if (i == 10) text += "not json\n";
    if (i == 2000) text += "{\"lens\":{}}\n";
  }
  test::writeFile(folder.path() / "long.jsonl", text);
  test::LogCapture log;
  TakePlayer player(64);
  player.load(folder.path() / "long.jsonl");
  EXPECT_EQ(player.state(), TakePlayer::State::Loading);
  ASSERT_TRUE(player.waitLoaded(5000));
  ASSERT_EQ(player.state(), TakePlayer::State::Playing);
  const std::uint64_t start = 7000000;
  const std::vector<Played> played = playThrough(player, start, 5000);
  ASSERT_EQ(played.size(), static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(played[i].raw, i);
    // Its tick is the first of the 5 ms grid at or after its time from the first sample.
    const std::uint64_t due = start + (times[i] - times[0] + 4999) / 5000 * 5000;
    ASSERT_EQ(played[i].tick, due) << i;
  }
  EXPECT_FALSE(player.active());
  EXPECT_EQ(player.state(), TakePlayer::State::Idle);
  EXPECT_EQ(player.takesFinished(), 1u);
  EXPECT_FALSE(player.lastLoadFailed());
  EXPECT_EQ(log.count(LogLevel::Warning, "Takes", "long.jsonl line 12: not a JSON object"), 1u);
  EXPECT_EQ(log.count(LogLevel::Warning, "Takes", "long.jsonl line 2003: no camera label (static.camera.label)"), 1u);
}

// The first samples of a take against the engine's first ticks: whatever the phase of the grid and
// the send jitter of the recording, every sample of the take leaves, one tick's worth at a time, and
// no sample leaves before its time.
TEST(TakePlayerStreamTest, EverySampleLeavesWhateverTheFirstTick) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> times;  // recorded, from the first line's timestamp
    std::uint64_t firstTick, period;
  } cases[] = {
      {"on the grid", {0, 5000, 10000, 15000, 20000}, 1000000, 5000},
      {"first sample sent late", {0, 4100, 9200, 14000, 19100}, 1000000, 5000},
      {"second sample sent late", {0, 5900, 10100, 15000, 20000}, 1000003, 5000},
      {"two in one tick", {0, 100, 5000, 5100, 10000}, 999999, 5000},
  };
  for (const Case& c : cases) {
    std::vector<PlayedSample> samples(c.times.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i].sample.cameraName = "A";
      samples[i].sample.focusRaw = static_cast<std::int32_t>(i);
      samples[i].timeMicros = c.times[i];
    }
    TakePlayer player;
    player.play(samples);
    ASSERT_TRUE(player.waitLoaded(5000)) << c.name;
    const std::vector<Played> played = playThrough(player, c.firstTick, c.period, 100);
    ASSERT_EQ(played.size(), samples.size()) << c.name;
    for (std::size_t i = 0; i < played.size(); ++i) {
      EXPECT_EQ(played[i].raw, static_cast<std::int32_t>(i)) << c.name;
      EXPECT_GE(played[i].tick - c.firstTick, c.times[i]) << c.name << " sample " << i;
      EXPECT_LT(played[i].tick - c.firstTick, c.times[i] + c.period) << c.name << " sample " << i;
    }
  }
}

// The junk a test skips: enough that the reader takes seconds over it.
constexpr std::size_t kJunkBytes = 32u << 20;

std::string bigTake(const test::TempFolder& folder, const char* name, int lines, std::int32_t firstRaw) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += takeLine(firstRaw + i, static_cast<std::uint64_t>(i) * 1000) + "\n";
  test::writeFile(folder.path() / name, text);
  return (folder.path() / name).string();
}

TEST(TakePlayerStreamTest, StoppedOrReplacedWhileLoadingAndPlayedAgain) {
  test::TempFolder folder;
  // A queue far larger than a take that reads in a few milliseconds: the player is still loading
  // when the test acts.
  const std::string big = bigTake(folder, "big.jsonl", 40000, 0);
  const std::string small = bigTake(folder, "small.jsonl", 50, 100000);
  TakePlayer player(1 << 17);

  player.load(big);
  EXPECT_EQ(player.state(), TakePlayer::State::Loading);
  EXPECT_EQ(player.takeName(), "big.jsonl");
  player.stop();
  EXPECT_EQ(player.state(), TakePlayer::State::Idle);
  std::vector<CameraSample> out;
  EXPECT_EQ(player.samplesForTick(1000, out), 0u);
  EXPECT_EQ(player.takesFinished(), 1u);
  player.finish();  // the reader joined

  // Another take while one loads: only the second plays, whole.
  player.load(big);
  player.load(small);
  ASSERT_TRUE(player.waitLoaded(5000));
  std::vector<Played> played = playThrough(player, 5000000, 1000);
  ASSERT_EQ(played.size(), 50u);
  for (std::size_t i = 0; i < played.size(); ++i) EXPECT_EQ(played[i].raw, 100000 + static_cast<std::int32_t>(i));
  EXPECT_EQ(player.takesFinished(), 3u);

  // Played again: the same samples at the same pace.
  player.load(small);
  ASSERT_TRUE(player.waitLoaded(5000));
  const std::vector<Played> again = playThrough(player, 9000000, 1000);
  ASSERT_EQ(again.size(), played.size());
  for (std::size_t i = 0; i < again.size(); ++i) {
    EXPECT_EQ(again[i].raw, played[i].raw);
    EXPECT_EQ(again[i].tick - 9000000, played[i].tick - 5000000);
  }
  EXPECT_EQ(player.takesFinished(), 4u);

  // Ended while loading by the end of the program: finish() joins the reader at once.
  player.load(big);
  player.finish();
  EXPECT_EQ(player.state(), TakePlayer::State::Idle);
}

TEST(TakePlayerStreamTest, ATakeWithNothingToPlayEndsAsItBegan) {
  test::TempFolder folder;
  test::writeFile(folder.path() / "bad.jsonl", "x\n[1]\n\n");
  test::writeFile(folder.path() / "empty.jsonl", "");
  const struct {
    std::filesystem::path file;
    const char* logged;
    const char* why;  // for the operator
  } cases[] = {{folder.path() / "bad.jsonl", "Nothing to play in ", "no sample in bad.jsonl (2 lines that are not samples of a take)"},
               {folder.path() / "empty.jsonl", "Nothing to play in ", "no sample in empty.jsonl (it is empty)"},
               {folder.path() / "none.jsonl", "Nothing to play in ", "cannot read none.jsonl"}};
  for (const auto& c : cases) {
    test::LogCapture log;
    TakePlayer player;
    player.load(c.file);
    // What the answer to "play" waits for: the first sample, or the failure.
    ASSERT_TRUE(player.waitStarted(5000));
    EXPECT_EQ(player.state(), TakePlayer::State::Idle);
    EXPECT_TRUE(player.lastLoadFailed());
    EXPECT_EQ(player.lastLoadError(), c.why);
    EXPECT_EQ(player.takesFinished(), 1u);
    EXPECT_EQ(log.count(LogLevel::Error, "Takes", c.logged), 1u) << c.file;
    // The next take starts clean.
    player.load(folder.path() / "bad.jsonl");
    player.stop();
    EXPECT_EQ(player.lastLoadError(), "");
  }
}

// A take replaced while the reader skips a long stretch of lines that are not samples: the reader lets
// go at once and the new take plays, whole; the end of the program does not wait for the skipping.
TEST(TakePlayerStreamTest, ReplacedOrEndedWhileBrokenLinesAreSkipped) {
  test::TempFolder folder;
  // Lines that are not JSON, two bytes each: far more of them than the reader rejects in the time the
  // main thread waits for it to end.
  const std::string junkLine = "x\n";
  std::string junk;
  for (std::size_t i = 0; i < kJunkBytes / junkLine.size(); ++i) junk += junkLine;
  test::writeFile(folder.path() / "junk.jsonl", junk);
  junk = std::string();
  const std::string small = bigTake(folder, "small.jsonl", 50, 100000);
  test::LogCapture log;
  TakePlayer player;
  const auto skipping = [&] {
    // The reader is well into the junk once it has logged the last of the broken lines it names.
    return test::waitFor([&] { return log.count(LogLevel::Warning, "Takes", "junk.jsonl line 20:") == 1; });
  };
  player.load(folder.path() / "junk.jsonl");
  ASSERT_TRUE(skipping());
  player.load(small);
  ASSERT_TRUE(player.waitLoaded(5000));
  EXPECT_EQ(player.state(), TakePlayer::State::Playing);
  EXPECT_EQ(player.takeName(), "small.jsonl");
  const std::vector<Played> played = playThrough(player, 5000000, 1000);
  ASSERT_EQ(played.size(), 50u);
  for (std::size_t i = 0; i < played.size(); ++i) EXPECT_EQ(played[i].raw, 100000 + static_cast<std::int32_t>(i));

  EXPECT_EQ(log.count(LogLevel::Error, "Thread"), 0u);  // no reader left running, detached
  log.clear();
  player.load(folder.path() / "junk.jsonl");
  ASSERT_TRUE(skipping());
  player.finish();
  EXPECT_EQ(player.state(), TakePlayer::State::Idle);
  EXPECT_EQ(log.count(LogLevel::Error, "Thread"), 0u);
  EXPECT_EQ(log.count(LogLevel::Error, "Takes"), 0u);
}

// Every camera name costs the worker a queue and each output an entry: a take holds at most
// kMaxTakeCameras of them, each at most kMaxTakeCameraName bytes; the samples past that are skipped,
// with one log line for the cameras and one per line for a label too long.
TEST(TakePlayerStreamTest, ATakesCameraNamesAreBounded) {
  test::TempFolder folder;
  std::string text;
  const auto name = [](int i) { return "Cam " + std::to_string(i); };
  // A label a byte too long, one of the longest length, then two rounds of kMaxTakeCameras + 6 cameras
  // (one sample each a round), and a camera the take has already.
  text += takeLine(5001, 0, std::string(kMaxTakeCameraName + 1, 'L')) + "\n";
  text += takeLine(5002, 0, std::string(kMaxTakeCameraName, 'L')) + "\n";
  const int cameras = static_cast<int>(kMaxTakeCameras) + 6;
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < cameras; ++i) text += takeLine(round * 1000 + i, static_cast<std::uint64_t>(round) * 10000, name(i)) + "\n";
  text += takeLine(5000, 20000, "Cam 0") + "\n";
  test::writeFile(folder.path() / "many.jsonl", text);
  test::LogCapture log;
  TakePlayer player;
  player.load(folder.path() / "many.jsonl");
  ASSERT_TRUE(player.waitLoaded(5000));
  std::vector<std::int32_t> raws;
  for (const Played& p : playThrough(player, 1000000, 10000, 100)) raws.push_back(p.raw);
  std::vector<std::int32_t> expected{5002};
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i + 1 < static_cast<int>(kMaxTakeCameras); ++i) expected.push_back(round * 1000 + i);
  expected.push_back(5000);
  EXPECT_EQ(raws, expected);
  EXPECT_EQ(log.count(LogLevel::Warning, "Takes", "many.jsonl: more than 64 cameras; the samples of \"Cam 63\""), 1u);
  EXPECT_EQ(log.count(LogLevel::Warning, "Takes", "many.jsonl: more than"), 1u);
  EXPECT_EQ(log.count(LogLevel::Warning, "Takes", "many.jsonl line 1: camera label longer than 128 bytes"), 1u);
}

// The take's times come from the recording machine's wall clock: set forward or back while the take
// was recorded, the take plays on at its pace (the step counts as one sample period); a real pause of
// less than TakeTimeline::kMaxStepMicros is kept. The samples' own timecodes stay as recorded.
TEST(TakePlayerStreamTest, AClockSetDuringTheRecordingKeepsThePace) {
  constexpr std::uint64_t kHour = 3600000000ull;
  const struct {
    const char* name;
    std::uint64_t before, after;  // added to the timestamps of the first five samples and of the rest
    std::uint64_t pause;          // how much later than the grid the rest plays
  } cases[] = {
      {"an hour forward", 0, kHour, 0},
      {"an hour back", kHour, 0, 0},
      {"two seconds forward", 0, 2000000, 0},
      {"a pause of half a second", 0, 500000, 500000},
  };
  for (const auto& c : cases) {
    test::TempFolder folder;
    std::string text;
    std::vector<std::string> timecodes;
    for (int i = 0; i < 10; ++i) {
      const std::string line = takeLine(i * 4, (i < 5 ? c.before : c.after) + static_cast<std::uint64_t>(i) * 10000);
      timecodes.push_back(parseTakeText(line).samples.at(0).sample.timecode);
      text += line + "\n";
    }
    test::writeFile(folder.path() / "clock.jsonl", text);
    TakePlayer player;
    player.load(folder.path() / "clock.jsonl");
    ASSERT_TRUE(player.waitLoaded(5000)) << c.name;
    // Ticks at the take's rate (100/s), at most two seconds' worth.
    std::vector<CameraSample> out;
    std::vector<std::pair<std::uint64_t, CameraSample>> played;
    for (std::uint64_t tick = 0; tick < 200 && player.active(); ++tick) {
      const std::size_t n = player.samplesForTick(1000000 + tick * 10000, out);
      for (std::size_t k = 0; k < n; ++k) played.emplace_back(tick * 10000, out[k]);
    }
    ASSERT_EQ(played.size(), 10u) << c.name;
    for (std::size_t i = 0; i < played.size(); ++i) {
      EXPECT_EQ(played[i].second.focusRaw, static_cast<std::int32_t>(i * 4)) << c.name;
      EXPECT_EQ(played[i].first, i * 10000 + (i < 5 ? 0 : c.pause)) << c.name << " sample " << i;
      EXPECT_EQ(played[i].second.timecode, timecodes[i]) << c.name;
    }
  }
}

TEST(TakeCsvFramesTest, FramesOutOfTheRecordersRows) {
  struct Row {
    std::string text;
    bool frame;
    double timeCode;
    bool focus, iris, zoom;
  } rows[] = {
      {"timecode,frame_rate,drop_frame,sample_time_us,focus_raw,focus_cm,iris_raw,iris_fstop,zoom_raw,zoom_mm", false, 0, false, false, false},
      {"00:00:01:00,25,0,0,10,150.5,7,,900,35", true, 25, true, false, true},
      {"00:00:01:00,25,0,5000,11,151,7,,900,35", false, 0, false, false, false},  // same frame
      {"00:00:01:01,25,0,10000,,,,,,", true, 26, false, false, false},           // no lens values
      {"00:00:01:00,25,0,15000,12,1,7,2.8,,", true, 27, true, true, false},      // going back: the next
      {"00:01:00;02,29.97,1,20000,1,2,3,4,5,6", true, 1800, true, true, true},
      {"00:01:00;02,29.97", false, 0, false, false, false},  // not a row of the recorder
  };
  TakeCsvFrames frames;
  for (const Row& r : rows) {
    UsdFrame frame;
    ASSERT_EQ(frames.row(r.text, frame), r.frame) << r.text;
    if (!r.frame) continue;
    EXPECT_EQ(frame.timeCode, r.timeCode) << r.text;
    EXPECT_EQ(frame.hasFocusDistance, r.focus) << r.text;
    EXPECT_EQ(frame.hasFStop, r.iris) << r.text;
    EXPECT_EQ(frame.hasFocalLength, r.zoom) << r.text;
  }
  UsdFrame frame;
  ASSERT_TRUE(frames.row("00:00:02:00,25,0,0,10,150.25,7,,900,35.125", frame));
  EXPECT_EQ(frame.focusDistance, 150.25f);
  EXPECT_EQ(frame.focalLength, 35.125f);
}

// A take long enough that its time samples are copied, and its CSV read back, in several pieces:
// during the take the USD is the empty layer and its time samples wait in hidden side files; at the
// end the USD is exactly the file of all its frames and the side files are gone. A side file that
// cannot be read back (removed here) makes the USD from the CSV instead, the same file.
TEST(TakeRecorderUsdTest, TheUsdAtTheEndHoldsEveryFrame) {
  for (const bool sideFileLost : {false, true}) {
    SCOPED_TRACE(sideFileLost ? "a side file lost" : "from the side files");
    test::TempFolder folder;
    TakeRecorder recorder;
    recorder.setFolder(folder.path());
    recorder.startOutput();
    recorder.startTake("Usd");
    ASSERT_TRUE(recorder.waitIdle(5000));
    ASSERT_TRUE(recorder.status().recording);
    TickTiming timing;
    timing.frameRateNumerator = 25;
    timing.frameRateDenominator = 1;
    timing.sampleRateNumerator = 100;
    recorder.setTiming(timing);
    std::vector<UsdFrame> expected;
    const int ticks = 48000;  // 4 a frame: 12000 frames, a CSV of about 2 MB
    for (int i = 0; i < ticks; ++i) {
      const int frame = 90000 + i / 4;
      char tc[16];
      std::snprintf(tc, sizeof tc, "%02d:%02d:%02d:%02d", frame / 90000, frame / 1500 % 60, frame / 25 % 60, frame % 25);
      CameraSample s;
      s.cameraName = "Cam";
      s.focusAssigned = s.focusFromMap = true;
      s.focusRaw = i;
      s.focusMapped = 100.0f + static_cast<float>(i) / 3.0f;
      s.zoomAssigned = s.zoomFromMap = (i / 4) % 5 != 0;  // some frames without a zoom value
      s.zoomMapped = 24.0f + static_cast<float>(i % 97) / 7.0f;
      s.timecode = tc;
      s.sampleTime = 1000000 + static_cast<std::uint64_t>(i) * 10000;
      if (i % 4 == 0) {
        UsdFrame f;
        f.timeCode = frame;
        f.focusDistance = s.focusMapped;
        f.hasFocusDistance = true;
        f.focalLength = s.zoomMapped;
        f.hasFocalLength = s.zoomFromMap;
        expected.push_back(f);
      }
      recorder.send(s);
      while (recorder.queued() > 8000) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (recorder.queued() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string name = recorder.status().takeName;
    const auto usd = folder.path() / (name + "_Cam.usda");
    EXPECT_EQ(test::readFile(usd), writeTakeUsd("Cam", {}, 25, 1));
    std::vector<std::filesystem::path> sideFiles;
    for (int a = 0; a < kUsdAttributeCount; ++a) {
      sideFiles.push_back(folder.path() / ("." + name + "_Cam.usda." + std::to_string(a)));
      EXPECT_TRUE(std::filesystem::exists(sideFiles.back())) << sideFiles.back();
    }
    std::error_code ignored;
    if (sideFileLost) std::filesystem::remove(sideFiles[1], ignored);
    recorder.stopTake();
    ASSERT_TRUE(recorder.waitIdle(10000));
    EXPECT_EQ(recorder.status().lastError, "");
    const std::string text = test::readFile(usd);
    EXPECT_GT(text.size(), 2 * kTakeReadBytes);
    EXPECT_TRUE(text == writeTakeUsd("Cam", expected, 25, 1)) << text.substr(0, 600);
    EXPECT_FALSE(std::filesystem::exists(usd.string() + ".tmp"));
    for (const auto& sideFile : sideFiles) EXPECT_FALSE(std::filesystem::exists(sideFile)) << sideFile;
    // The listing shows the take's own files only.
    const std::vector<TakeEntry> takes = listTakes(folder.path());
    ASSERT_EQ(takes.size(), 1u);
    EXPECT_EQ(takes[0].files.size(), 3u);  // the JSONL, the CSV and the USD
    recorder.finish();
  }
}

}  // namespace
}  // namespace tarvo

