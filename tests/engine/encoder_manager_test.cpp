#include "engine/encoder_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <cmath>
#include <filesystem>
#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>
#include <thread>

#include "common/log_capture.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace tarvo {
namespace {

using test::LogCapture;

struct CaptureOutput : SampleOutput {
  void setTiming(const TickTiming& t) override { timings.push_back(t); }
  void send(const CameraSample& s) override {
    if (failNext) {
      failNext = false;
      throw std::runtime_error("boom");
    }
    samples.push_back(s);
  }
  std::vector<TickTiming> timings;
  std::vector<CameraSample> samples;
  bool failNext = false;
};

struct FakeTimecode : ExternalTimecodeSource {
  bool timecodeActive() const override { return active; }
  std::string timecodeText() const override { return text; }
  void clearTimecodeActive() override { active = false; }
  bool active = false;
  std::string text = "Free Run";
};

// 2024-05-01 12:00:07.5 UTC in 100-ns units.
constexpr std::uint64_t kWallClock = 17145648075000000ull;

// Whether another thread can take the manager's lock now; never waits for it.
bool lockIsFree(EncoderManager& m) {
  bool free = false;
  std::thread other([&] {
    free = m.mutex().try_lock();
    if (free) m.mutex().unlock();
  });
  other.join();
  return free;
}

class ManagerTest : public testing::Test {
 protected:
  ManagerTest() {
    auto none = std::make_unique<EncoderObject>();
    none->name = "None";
    m.addEncoder(std::move(none));
    for (int i = 1; i <= 2; ++i) {
      auto e = std::make_unique<EncoderObject>();
      e->name = "E" + std::to_string(i);
      e->rawValue.set(i * 100);
      m.addEncoder(std::move(e));
    }
    m.addOutput(&out);
    m.setWallClock([] { return kWallClock; });
  }
  // A camera on the encoders at these positions of the list (a position outside it is none).
  void addCamera(const std::string& name, int focus = 0, int iris = 0, int zoom = 0, std::int32_t freeDId = 0) {
    Camera c;
    c.name.set(name);
    c.freeDId.set(freeDId);
    std::lock_guard lock(m.mutex());
    c.focusEncoderName = nameAtPosition(m.encoders(), focus);
    c.irisEncoderName = nameAtPosition(m.encoders(), iris);
    c.zoomEncoderName = nameAtPosition(m.encoders(), zoom);
    m.addCamera(c);
  }
  std::array<std::int32_t, 3> positionsOf(std::size_t camera) const { return m.snapshot().cameras.at(camera).positions; }
  // The worker's way: take the due samples under the lock, then send them.
  bool releaseNow(std::uint64_t now) {
    bool released = m.release(now);
    m.sendReleased();
    return released;
  }
  EncoderManager m;
  CaptureOutput out;
};

// Free-run ticks on a grid, driven by injected clock values: each case is a run of tick decisions at
// the given times, the times the ticks were stamped with, and the grid points counted as missed.
struct GridCase {
  const char* name;
  std::int32_t rate;
  std::vector<std::uint64_t> decisions;  // clock values of successive tick decisions
  std::vector<std::uint64_t> ticks;      // the tick times made, in order
  std::uint64_t lastDue;                 // lastTickDue after the run
  std::uint64_t missed = 0;              // ticksMissed after the run
};

class TickGridTable : public ManagerTest, public testing::WithParamInterface<GridCase> {};

TEST_P(TickGridTable, TicksFallOnTheGrid) {
  const GridCase& c = GetParam();
  m.outputer.outputRate.set(c.rate);
  addCamera("A");
  for (std::uint64_t now : c.decisions) m.tickDecision(now);
  std::vector<std::uint64_t> ticked;
  for (std::size_t i = 0; i < m.pendingTicks().size(); ++i) ticked.push_back(m.pendingTicks()[i].tickTime);
  EXPECT_EQ(ticked, c.ticks);
  EXPECT_EQ(m.lastTickDue(), c.lastDue);
  EXPECT_EQ(m.ticksMissed(), c.missed);
  if (!ticked.empty()) {
    EXPECT_EQ(m.lastTickTime(), ticked.back());
    EXPECT_EQ(m.currentTimecode().size(), 11u);  // free-run text HH:MM:SS:FF
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TickGridTable,
    testing::Values(
        // Due at the grid point itself, from the clock's start.
        GridCase{"OnTime", 1000, {999, 1000, 1999, 2000, 3000}, {1000, 2000, 3000}, 3000},
        // A late wake-up does not move the grid: the tick carries its grid point's time, so the rate
        // and the spacing hold.
        GridCase{"LateWakeUpKeepsTheGrid", 1000, {1400, 1999, 2000, 3050, 3999, 4000}, {1400, 2000, 3000, 4000}, 4000},
        // Late by most of a period: still one tick for each grid point.
        GridCase{"AlmostAPeriodLate", 500, {2000, 5990, 6000, 8000}, {2000, 4000, 6000, 8000}, 8000},
        // A brief stall: every missed grid point is made up at once, each with its own time.
        GridCase{"BriefStallIsMadeUp", 1000, {1000, 5500, 6000}, {1000, 2000, 3000, 4000, 5000, 6000}, 6000},
        GridCase{"StallOfExactlyTheLimitIsMadeUp", 1000, {1000, 7000}, {1000, 2000, 3000, 4000, 5000, 6000, 7000}, 7000},
        // A longer stall: one tick, the grid starts again at that moment, the skipped points counted.
        GridCase{"LongStallDropsAndCounts", 1000, {1000, 7500, 8000, 8499, 8500}, {1000, 7500, 8500}, 8500, 5},
        GridCase{"LongStallAtASlowRate", 50, {20000, 90000}, {20000, 90000}, 90000, 2},
        // The first decision long after start: ticks at once and anchors there, nothing counted.
        GridCase{"FirstTickAnchorsAtThePresent", 500, {1234567, 1236566, 1236567}, {1234567, 1236567}, 1236567},
        // Rate 3: period 333,333 us (333,333,333 ns truncated to microseconds).
        GridCase{"SlowRate", 3, {333332, 333333, 666665, 666700}, {333333, 666666}, 666666}),
    [](const testing::TestParamInfo<GridCase>& info) { return std::string(info.param.name); });

// Made-up ticks carry the timecode of their own grid point, not of the moment the worker woke.
TEST_F(ManagerTest, MadeUpTicksCarryTheTimecodeOfTheirOwnTime) {
  // kWallClock is hh:mm:07.5; at 25 fps frame 12 runs from 07.48 to 07.52. The grid starts at clock
  // 1000 when the wall clock reads 07.5195; the worker then stalls until clock 4500 (07.523).
  std::uint64_t wallNow = kWallClock + 195000;
  m.setWallClock([&] { return wallNow; });
  m.outputer.outputRate.set(1000);
  addCamera("A");
  m.tickDecision(1000);
  wallNow += 3500 * 10;
  m.tickDecision(4500);  // made up: 2000 (07.5205), 3000, 4000, all in frame 13
  std::vector<std::string> frames;
  while (releaseNow(5001)) frames.push_back(out.samples.back().timecode.substr(9));
  EXPECT_EQ(frames, (std::vector<std::string>{"12", "13", "13", "13"}));
}

// A timecode reference with a signal stamps the free-run ticks with its label at each tick's own
// time, its frame rate goes to the outputs, it wins over the network devices' timecode, and when its
// signal goes the free-run timecode takes over with one warning.
struct FakeReference : TimecodeReference {
  bool locked() const override { return signal; }
  bool timecodeAt(std::uint64_t micros, ReferenceTimecode& out) const override {
    if (!signal) return false;
    asked.push_back(micros);
    out.text = "01:02:03;" + std::to_string(10 + micros / 1000 % 10);
    out.rateNumerator = 30000;
    out.rateDenominator = 1001;
    out.dropFrame = true;
    return true;
  }
  bool signal = true;
  mutable std::vector<std::uint64_t> asked;
};

TEST_F(ManagerTest, TimecodeReferenceStampsTicksAndFreeRunTakesOverWhenItIsLost) {
  LogCapture log;
  FakeReference reference;
  FakeTimecode devices;
  devices.active = true;
  devices.text = "10:00:00:00";
  m.setTimecodeReference(&reference);
  m.setExternalTimecodeSource(&devices);
  m.outputer.outputRate.set(1000);
  addCamera("A");
  m.tickDecision(1000);
  m.tickDecision(3500);  // a brief stall: 2000 and 3000 made up, each asked for its own time
  EXPECT_EQ(reference.asked, (std::vector<std::uint64_t>{1000, 2000, 3000}));
  EXPECT_EQ(m.currentTimecode(), "01:02:03;13");
  EXPECT_TRUE(m.referenceTimecodeInUse());
  ASSERT_FALSE(out.timings.empty());
  EXPECT_EQ(out.timings.back().frameRateNumerator, 30000);
  EXPECT_EQ(out.timings.back().frameRateDenominator, 1001);
  EXPECT_TRUE(out.timings.back().dropFrame);
  EXPECT_FALSE(out.timings.back().externalTiming);  // the ticks still follow the output rate
  EXPECT_EQ(out.timings.back().sampleRateNumerator, 1000);
  EXPECT_EQ(log.count(LogLevel::Notice, "EncoderManager", "Timecode from LTC"), 1u);

  reference.signal = false;
  m.setExternalTimecodeSource(nullptr);
  m.tickDecision(4000);
  EXPECT_EQ(m.currentTimecode().size(), 11u);
  EXPECT_NE(m.currentTimecode(), "01:02:03;14");
  EXPECT_FALSE(m.referenceTimecodeInUse());
  m.tickDecision(5000);
  EXPECT_EQ(log.count(LogLevel::Warning, "EncoderManager", "LTC signal lost; reverting to free-run timecode"), 1u);
  EXPECT_EQ(out.timings.back().frameRateNumerator, 25);  // the operator's rate again

  // Without a reference signal the network devices' timecode drives the ticks as before.
  m.setExternalTimecodeSource(&devices);
  m.tickDecision(5100);
  EXPECT_EQ(m.currentTimecode(), "10:00:00:00");
  EXPECT_TRUE(out.timings.back().externalTiming);
}

TEST_F(ManagerTest, ReturnToFreeRunAfterExternalTimecodeTicksAtOnce) {
  FakeTimecode source;
  m.setExternalTimecodeSource(&source);
  m.outputer.outputRate.set(1000);
  addCamera("A");
  m.tickDecision(1000);
  ASSERT_EQ(m.pendingTicks().size(), 1u);
  source.active = true;
  source.text = "10:00:00:00";
  m.tickDecision(1500);  // new external text: a tick off the grid
  ASSERT_EQ(m.pendingTicks().size(), 2u);
  source.active = false;
  m.tickDecision(1600);  // free-run again: the grid point 2000 is not yet due
  EXPECT_EQ(m.pendingTicks().size(), 2u);
  m.tickDecision(9000);  // far behind: one tick, grid anchored at 9000
  EXPECT_EQ(m.pendingTicks().size(), 3u);
  EXPECT_EQ(m.lastTickDue(), 9000u);
}

TEST_F(ManagerTest, ZeroDelayReleasesOnceTheClockHasPassedTheTick) {
  addCamera("A", 1, 2, 0);
  m.tick(5000);
  EXPECT_FALSE(releaseNow(5000));
  EXPECT_TRUE(releaseNow(5001));
  ASSERT_EQ(out.samples.size(), 1u);
  const CameraSample& s = out.samples[0];
  EXPECT_EQ(s.cameraName, "A");
  EXPECT_EQ(s.focusRaw, 100);
  EXPECT_EQ(s.irisRaw, 200);
  EXPECT_EQ(s.zoomRaw, 0);
  EXPECT_FLOAT_EQ(s.focusMapped, 100.0f);
  EXPECT_TRUE(s.focusAssigned);
  EXPECT_FALSE(s.zoomAssigned);
  EXPECT_FALSE(s.focusFromMap);
  ASSERT_EQ(out.timings.size(), 1u);
  EXPECT_EQ(out.timings[0].frameRateNumerator, 25);
  EXPECT_FALSE(out.timings[0].externalTiming);
}

// A take played back: while the source is active its samples (with their timecode) replace the
// cameras' at each tick, through the same delay and release; afterwards the cameras come back.
struct ScriptedSource : SampleSource {
  bool active() const override { return !script.empty(); }
  std::size_t samplesForTick(std::uint64_t, std::vector<CameraSample>& out) override {
    const std::vector<CameraSample> tick = script.front();
    script.erase(script.begin());
    if (out.size() < tick.size()) out.resize(tick.size());
    std::copy(tick.begin(), tick.end(), out.begin());
    return tick.size();
  }
  std::vector<std::vector<CameraSample>> script;
};

TEST_F(ManagerTest, AnActiveSampleSourceSuppliesTheTicksSamples) {
  addCamera("Live", 1, 0, 0);
  ScriptedSource source;
  auto played = [](const char* camera, std::int32_t raw, const char* timecode) {
    CameraSample s;
    s.cameraName = camera;
    s.focusRaw = raw;
    s.timecode = timecode;
    return s;
  };
  source.script = {{played("P", 1, "01:00:00:00"), played("Q", 2, "01:00:00:00")}, {}, {played("P", 3, "01:00:00:01")}};
  m.setSampleSource(&source);
  struct Step {
    std::uint64_t time;
    std::vector<std::pair<std::string, std::int32_t>> sent;
  } steps[] = {{1000, {{"P", 1}, {"Q", 2}}}, {2000, {}}, {3000, {{"P", 3}}}, {4000, {{"Live", 100}}}};
  for (const Step& step : steps) {
    out.samples.clear();
    m.tick(step.time);
    releaseNow(step.time + 1);
    std::vector<std::pair<std::string, std::int32_t>> sent;
    for (const CameraSample& s : out.samples) sent.emplace_back(s.cameraName, s.focusRaw);
    EXPECT_EQ(sent, step.sent) << step.time;
    for (const CameraSample& s : out.samples) EXPECT_EQ(s.sampleTime, step.time);
  }
  EXPECT_EQ(m.currentTimecode(), "01:00:00:01");  // the last played timecode until a live tick stamps its own
}

// A played take declares its own frame rate while it plays; the operator's comes back after it.
TEST_F(ManagerTest, APlayedTakeDeclaresTheRateItWasRecordedAt) {
  struct RatedSource : ScriptedSource {
    bool frameRate(std::int32_t& num, std::int32_t& den, bool& drop) const override {
      num = 24000;
      den = 1001;
      drop = false;
      return true;
    }
  } source;
  CameraSample played;
  played.cameraName = "P";
  played.timecode = "01:00:00:00";
  source.script = {{played}, {played}};
  m.setSampleSource(&source);
  m.timecodeFrameRate.set(2);  // the operator's 25
  for (std::uint64_t time : {1000u, 2000u, 3000u}) m.tick(time);
  ASSERT_EQ(out.timings.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(out.timings[i].frameRateNumerator, 24000) << i;
    EXPECT_EQ(out.timings[i].frameRateDenominator, 1001) << i;
    EXPECT_FALSE(out.timings[i].dropFrame) << i;
  }
  EXPECT_EQ(out.timings[2].frameRateNumerator, 25);  // played to its end: live again
  EXPECT_EQ(out.timings[2].frameRateDenominator, 1);
}

TEST_F(ManagerTest, SamplesCarryTheCamerasFreeDIdClampedToOneByte) {
  const struct {
    const char* camera;
    std::int32_t id;
    std::uint8_t sent;
  } cases[] = {{"zero", 0, 0},         {"one", 1, 1},          {"seven", 7, 7},
               {"254", 254, 254},      {"255", 255, 255},      {"256", 256, 255},
               {"huge", 100000, 255},  {"minus one", -1, 0},   {"lowest", INT32_MIN, 0}};
  for (const auto& c : cases) {
    addCamera(c.camera, 0, 0, 0, c.id);
  }
  m.tick(5000);
  EXPECT_TRUE(releaseNow(5001));
  ASSERT_EQ(out.samples.size(), std::size(cases));
  // Samples leave in the order of the camera names, not of the list.
  std::map<std::string, std::uint8_t> sent;
  for (const CameraSample& s : out.samples) sent[s.cameraName] = s.freeDId;
  for (const auto& c : cases) EXPECT_EQ(sent.at(c.camera), c.sent) << c.camera;
}

TEST_F(ManagerTest, DelayedTicksLeaveInOrderOneTickPerRelease) {
  m.outputDelay.set(0.5f);
  addCamera("A");
  addCamera("B");
  m.tick(1000);
  m.assignEncoder(m.cameras()[0].id, LensAxis::Focus, "E1");
  m.tick(3000);
  EXPECT_FALSE(releaseNow(501000));
  EXPECT_TRUE(releaseNow(504000));  // both ticks are due, only the first leaves
  ASSERT_EQ(out.samples.size(), 2u);
  EXPECT_EQ(out.samples[0].cameraName, "A");
  EXPECT_EQ(out.samples[0].focusRaw, 0);
  EXPECT_EQ(out.samples[1].cameraName, "B");
  EXPECT_TRUE(releaseNow(504000));
  ASSERT_EQ(out.samples.size(), 4u);
  EXPECT_EQ(out.samples[2].focusRaw, 100);
  EXPECT_FALSE(releaseNow(504000));
}

// Lowering the delay brings the held ticks due at once: the old ones are dropped, not sent in a burst,
// and from then on one tick leaves per period.
TEST_F(ManagerTest, LoweringTheDelayDropsOverdueTicksInsteadOfSendingABurst) {
  addCamera("A", 1);  // focus: E1, whose raw value numbers the ticks
  m.outputer.outputRate.set(1000);
  m.outputDelay.set(1.0f);
  std::uint64_t now = 10000;
  std::int32_t tickIndex = 0;
  for (; tickIndex < 1500; ++tickIndex, now += 1000) {  // 1.5 s at 1000/s: 500 sent, 1000 held
    m.encoders()[1]->rawValue.set(tickIndex);
    m.tick(now);
    while (releaseNow(now + 1)) {
    }
  }
  EXPECT_EQ(out.samples.size(), 500u);
  ASSERT_EQ(m.pendingTicks().size(), 1000u);

  m.outputDelay.set(0.0f);
  // One iteration per period from now on, as the worker runs; count what leaves in each.
  std::vector<std::size_t> perIteration;
  const std::size_t firstAfterChange = out.samples.size();
  for (int i = 0; i < 100; ++i, now += 1000, ++tickIndex) {
    m.encoders()[1]->rawValue.set(tickIndex);
    m.tick(now);
    const std::size_t before = out.samples.size();
    while (releaseNow(now + 1)) {
    }
    perIteration.push_back(out.samples.size() - before);
  }
  // The first iteration lets out the ticks of the last catch-up window at most (the longer of two
  // periods and the make-up limit), every later one a single tick: the receivers see a jump in time.
  const std::size_t window = std::max(EncoderManager::kCatchUpPeriods, EncoderManager::kMakeUpMicros / 1000);
  EXPECT_LE(perIteration.front(), window + 2);
  for (std::size_t i = 1; i < perIteration.size(); ++i) EXPECT_EQ(perIteration[i], 1u) << "iteration " << i;
  EXPECT_GE(m.ticksDropped(), 1000u - window - 2);
  EXPECT_LE(m.pendingTicks().size(), 1u);
  // What left after the change is the newest samples, in order: a jump from tick 499 to about 1500.
  ASSERT_GT(out.samples.size(), firstAfterChange);
  EXPECT_GE(out.samples[firstAfterChange].focusRaw, 1500 - static_cast<std::int32_t>(window) - 1);
  for (std::size_t i = firstAfterChange + 1; i < out.samples.size(); ++i)
    EXPECT_EQ(out.samples[i].focusRaw, out.samples[i - 1].focusRaw + 1);
}

// A tick that is only a little late (the worker woke late) still leaves, ahead of the newer one.
TEST_F(ManagerTest, ATickALittleLateStillLeavesAheadOfTheNewerOne) {
  addCamera("A");
  m.outputer.outputRate.set(1000);
  m.outputDelay.set(0.5f);
  m.tick(1000);
  m.tick(2000);
  m.tick(3000);
  // 1.5 ms late for the first: within the catch-up window, both due ticks leave in order.
  EXPECT_TRUE(releaseNow(502501));
  EXPECT_TRUE(releaseNow(502501));
  EXPECT_FALSE(releaseNow(502501));
  EXPECT_TRUE(releaseNow(503001));
  EXPECT_EQ(out.samples.size(), 3u);
  EXPECT_EQ(m.ticksDropped(), 0u);
}

TEST_F(ManagerTest, RenamedCameraStillReleasesItsOldQueueUnderTheOldName) {
  m.outputDelay.set(0.1f);
  addCamera("Old");
  m.tick(1000);
  m.renameCamera(m.cameras()[0].id, "New");
  m.tick(2000);
  releaseNow(101001);
  releaseNow(102001);
  ASSERT_EQ(out.samples.size(), 2u);
  EXPECT_EQ(out.samples[0].cameraName, "Old");
  EXPECT_EQ(out.samples[1].cameraName, "New");
  EXPECT_EQ(m.sampleQueues().count("Old"), 1u);
}

TEST_F(ManagerTest, CamerasWithOneNameDoNotGrowAQueue) {
  addCamera("Twin", 1);
  addCamera("Twin", 2);
  for (std::uint64_t t = 1; t <= 100; ++t) {
    m.tick(t * 10);
    releaseNow(t * 10 + 1);
  }
  EXPECT_TRUE(m.sampleQueues().at("Twin").empty());
  EXPECT_EQ(out.samples.size(), 200u);
}

TEST_F(ManagerTest, EmptyNamedCameraMakesNoSamples) {
  addCamera("");
  m.tick(10);
  releaseNow(11);
  EXPECT_TRUE(out.samples.empty());
  EXPECT_TRUE(m.sampleQueues().empty());
}

TEST_F(ManagerTest, PositionsOutsideTheEncoderListAreResetToNone) {
  addCamera("A", 5, -1, 2);
  m.tick(10);
  releaseNow(11);
  EXPECT_EQ(positionsOf(0)[0], 0);
  EXPECT_EQ(positionsOf(0)[1], 0);
  EXPECT_EQ(positionsOf(0)[2], 2);
  ASSERT_EQ(out.samples.size(), 1u);
  EXPECT_EQ(out.samples[0].focusRaw, 0);
  EXPECT_FLOAT_EQ(out.samples[0].focusMapped, 0.0f);
  EXPECT_EQ(out.samples[0].zoomRaw, 200);
}

TEST_F(ManagerTest, ExternalTimecodeTicksOnEachNewTextAndStallsBackToFreeRun) {
  FakeTimecode source;
  m.setExternalTimecodeSource(&source);
  addCamera("A");
  source.active = true;
  source.text = "10:00:00:01";
  m.tickDecision(1000);
  EXPECT_EQ(m.pendingTicks().size(), 1u);
  releaseNow(1001);
  EXPECT_EQ(m.pendingTicks().size(), 0u);
  EXPECT_EQ(m.currentTimecode(), "10:00:00:01");
  m.tickDecision(50000);  // same text, well past a free-run period: no tick
  EXPECT_EQ(m.pendingTicks().size(), 0u);
  source.text = "10:00:00:02";
  m.tickDecision(60000);
  EXPECT_EQ(m.pendingTicks().size(), 1u);
  EXPECT_EQ(m.lastTimecodeChange(), 60000u);
  releaseNow(60001);

  LogCapture log;
  m.tickDecision(1060000);  // exactly one second: not yet stalled
  EXPECT_TRUE(source.active);
  m.tickDecision(1060001);
  EXPECT_FALSE(source.active);
  EXPECT_TRUE(
      log.contains(LogLevel::Warning, "EncoderManager", "Timecode source stalled; reverting to free-run output"));
  EXPECT_EQ(m.pendingTicks().size(), 0u);
  m.tickDecision(1060002);  // free-run again
  EXPECT_EQ(m.pendingTicks().size(), 1u);
  EXPECT_NE(m.currentTimecode(), "10:00:00:02");
  releaseNow(1060003);
  ASSERT_EQ(out.samples.size(), 3u);
  EXPECT_EQ(out.samples[1].timecode, "10:00:00:02");
  EXPECT_TRUE(out.timings[1].externalTiming);
  EXPECT_FALSE(out.timings[2].externalTiming);
  // Samples come once a frame while the timecode drives the ticks, at the output rate in free-run.
  EXPECT_EQ(out.timings[1].sampleRateNumerator, 25);
  EXPECT_EQ(out.timings[1].sampleRateDenominator, 1);
  EXPECT_EQ(out.timings[2].sampleRateNumerator, 500);
  EXPECT_EQ(out.timings[2].sampleRateDenominator, 1);
}

TEST_F(ManagerTest, AnOutputThatThrowsIsLoggedAndTheOthersStillGetTheSample) {
  LogCapture log;
  CaptureOutput second;
  m.addOutput(&second);
  addCamera("A");
  m.outputer.outputRate.set(1);  // no free-run tick of its own during the iterations below
  sleepForMicros(20);
  const std::uint64_t t = elapsedMicros();
  m.tick(t - 10);  // two ticks, both due
  m.tick(t - 5);
  out.failNext = true;
  m.runIteration();
  EXPECT_TRUE(log.contains(LogLevel::Error, "EncoderManager", "Worker loop error (recovering): boom"));
  EXPECT_EQ(out.samples.size(), 0u);
  EXPECT_EQ(second.samples.size(), 1u);
  EXPECT_EQ(m.sampleQueues().at("A").size(), 1u);  // the failed sample is not retried; the next tick waits
  m.runIteration();
  EXPECT_EQ(out.samples.size(), 1u);
  EXPECT_EQ(second.samples.size(), 2u);
  // The lock was released: another thread can take it (a held lock fails the test, never hangs it).
  EXPECT_TRUE(lockIsFree(m));
}

TEST_F(ManagerTest, QueuesHaveACeilingAndAStuckOutputDropsTheOldestWithOneWarning) {
  LogCapture log;
  m.outputDelay.set(1.0f);
  addCamera("A");
  addCamera("A");  // two cameras of one name share a queue
  const std::size_t ticks = EncoderManager::kMaxQueuedTicks + 500;
  for (std::size_t i = 0; i < ticks; ++i) m.tick(1000 + i);  // nothing is due: the output looks stuck
  EXPECT_EQ(m.pendingTicks().size(), EncoderManager::kMaxQueuedTicks);
  EXPECT_EQ(m.sampleQueues().at("A").size(), 2 * EncoderManager::kMaxQueuedTicks);
  EXPECT_EQ(m.pendingTicks().front().tickTime, 1000 + 500u);  // the oldest 500 went
  EXPECT_EQ(m.sampleQueues().at("A").front().tickNumber, m.pendingTicks().front().tickNumber);
  EXPECT_EQ(log.count(LogLevel::Warning, "EncoderManager", "Sample queue full"), 1u);

  // The output comes back seconds later: the newest tick leaves, the older ones, long overdue, are
  // dropped and counted rather than sent in a burst.
  while (releaseNow(5000000)) ASSERT_EQ(out.samples.size() % 2, 0u);
  EXPECT_EQ(out.samples.size(), 2u);
  EXPECT_EQ(m.ticksDropped(), EncoderManager::kMaxQueuedTicks - 1);
  EXPECT_TRUE(m.pendingTicks().empty());
  EXPECT_TRUE(m.sampleQueues().at("A").empty());
  // A second overflow warns again, once.
  for (std::size_t i = 0; i < ticks; ++i) m.tick(6000000 + i);
  EXPECT_EQ(log.count(LogLevel::Warning, "EncoderManager", "Sample queue full"), 2u);
}

TEST_F(ManagerTest, QueueOfANameNoCameraBearsGoesOnceReleased) {
  m.outputDelay.set(0.001f);  // 1000 us
  addCamera("Cam");
  m.tick(0);
  m.renameCamera(m.cameras()[0].id, "Camera");  // renamed while a sample waits
  m.tick(10);
  ASSERT_EQ(m.sampleQueues().size(), 2u);
  releaseNow(1001);  // the old name's sample leaves under the old name
  ASSERT_EQ(out.samples.size(), 1u);
  EXPECT_EQ(out.samples[0].cameraName, "Cam");
  m.tick(20);
  EXPECT_EQ(m.sampleQueues().size(), 1u);  // "Cam" is drained and no camera bears it: gone
  EXPECT_EQ(m.sampleQueues().count("Camera"), 1u);
  releaseNow(1011);
  releaseNow(1021);
  EXPECT_EQ(out.samples.size(), 3u);
  EXPECT_EQ(out.samples[2].cameraName, "Camera");
  m.tick(30);
  EXPECT_EQ(m.sampleQueues().size(), 1u);  // the queue of a camera's own name stays
}

// While an output sends, the manager's lock is free: another thread can take it at once.
TEST_F(ManagerTest, OutputsSendWithoutTheManagersLock) {
  struct ProbeOutput : SampleOutput {
    explicit ProbeOutput(EncoderManager& m) : manager(m) {}
    void send(const CameraSample&) override {
      bool free = false;
      std::thread other([&] {
        free = manager.mutex().try_lock();
        if (free) manager.mutex().unlock();
      });
      other.join();
      results.push_back(free);
    }
    EncoderManager& manager;
    std::vector<bool> results;
  } probe(m);
  m.addOutput(&probe);
  addCamera("A");
  addCamera("B");
  m.outputer.outputRate.set(1000);
  for (int i = 0; i < 20 && probe.results.size() < 6; ++i) {
    m.runIteration();
    sleepForMicros(1500);
  }
  ASSERT_GE(probe.results.size(), 6u);
  for (bool free : probe.results) EXPECT_TRUE(free);
}

TEST_F(ManagerTest, RateAndDelayFromAHandEditedFileAreBroughtIntoRange) {
  struct Case {
    std::int32_t rate;
    std::int32_t expectRate;
    std::uint64_t expectPeriod;
  } rates[] = {{500, 500, 2000000}, {3, 3, 333333333}, {0, 1, 1000000000}, {-20, 1, 1000000000}, {5000, 1000, 1000000}};
  for (const Case& c : rates) {
    m.outputer.outputRate.set(c.rate);
    EXPECT_EQ(m.outputer.outputRate.get(), c.expectRate) << c.rate;
    EXPECT_EQ(m.outputer.tickPeriod.load(), c.expectPeriod) << c.rate;
  }
  struct DelayCase {
    float in, out;
  } delays[] = {{0.25f, 0.25f}, {-1.0f, 0.0f}, {3.0f, 1.0f}, {NAN, 0.0f}, {INFINITY, 0.0f}};
  for (const DelayCase& c : delays) {
    m.outputDelay.set(c.in);
    EXPECT_EQ(m.outputDelay.get(), c.out) << c.in;
  }
}

TEST_F(ManagerTest, MappedValuesGoThroughTheEncodersLensMap) {
  auto dir = std::filesystem::temp_directory_path() / ("tarvo-maps-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "lensmaps");
  std::ofstream(dir / "lensmaps" / "a.csv") << "0,100,200\n0,5.6,2.8\n";
  std::ofstream(dir / "lensmaps" / "b.csv") << "0,100\n0,5.6\n";  // one point: not a usable map
  setDataDir(dir);
  m.reloadLensMaps();
  setDataDir({});
  std::filesystem::remove_all(dir);
  ASSERT_EQ(m.lensMaps().size(), 3);

  struct Case {
    std::int32_t map, raw;
    bool fromMap;
    float low, high;
  } cases[] = {
      {1, 150, true, 2.8f, 5.6f}, {1, 50, true, 5.6f, 5.6f}, {1, 250, true, 2.8f, 2.8f},
      {2, 150, false, 150.0f, 150.0f}, {4, 150, false, 150.0f, 150.0f}, {-1, 150, false, 150.0f, 150.0f},
  };
  addCamera("A", 1);
  for (const Case& c : cases) {
    m.encoders()[1]->lensMap.set(c.map);
    m.encoders()[1]->rawValue.set(c.raw);
    out.samples.clear();
    m.tick(10);
    releaseNow(11);
    ASSERT_EQ(out.samples.size(), 1u);
    const CameraSample& s = out.samples[0];
    EXPECT_EQ(s.focusFromMap, c.fromMap) << c.map;
    EXPECT_EQ(s.focusRaw, c.raw);
    EXPECT_GE(s.focusMapped, c.low) << c.map << " " << c.raw;
    EXPECT_LE(s.focusMapped, c.high) << c.map << " " << c.raw;
  }
}

// Each axis's position over its map's calibrated range, in the protocol's direction; none without a map.
TEST_F(ManagerTest, SamplesCarryNormalisedPositionsOverTheLensMapsRange) {
  LensMapLibrary maps;
  maps.addMap("focus.csv", "0,1000,3000\n0,10000,50\n");  // distance falls as the count rises
  maps.addMap("zoom.csv", "0,0,65535\n0,290,24\n");       // focal length falls as the count rises
  {
    std::lock_guard lock(m.mutex());
    m.replaceLensMaps(std::move(maps));
    m.encoders()[1]->lensMap.set(1);
    m.encoders()[2]->lensMap.set(2);
  }
  addCamera("A", 1, 0, 2);
  m.encoders()[1]->rawValue.set(1500);
  m.encoders()[2]->rawValue.set(65535);
  m.tick(10);
  releaseNow(11);
  ASSERT_EQ(out.samples.size(), 1u);
  EXPECT_FLOAT_EQ(out.samples[0].focusNormalised, 0.25f);
  EXPECT_FLOAT_EQ(out.samples[0].zoomNormalised, 0.0f);  // the wide end
  EXPECT_LT(out.samples[0].irisNormalised, 0.0f);        // no encoder, no map
}

// Smoothing changes the lens values, never the raw count on the wire; off, the values follow the count.
TEST_F(ManagerTest, SmoothedEncodersMapTheSmoothedCountAndSendTheMeasuredOne) {
  LensMapLibrary maps;
  maps.addMap("rising.csv", "0,0,10000\n0,0,10000\n");
  {
    std::lock_guard lock(m.mutex());
    m.replaceLensMaps(std::move(maps));
    m.encoders()[1]->lensMap.set(1);
  }
  addCamera("A", 1);
  m.setSmoothing("E1", SmoothingSettings{true, 1.0f, 0.0f});  // a plain 1 Hz low-pass
  EXPECT_TRUE(m.snapshot().encoders[1].smoothing.on);
  m.encoders()[1]->rawValue.set(1000);
  m.tick(1000);
  m.encoders()[1]->rawValue.set(3000);
  m.tick(2000);  // 1 ms later
  releaseNow(2001);
  releaseNow(2002);
  auto mapped = [&](double count) { return static_cast<float>(m.evaluateLensMap(1, count)); };
  ASSERT_EQ(out.samples.size(), 2u);
  EXPECT_EQ(out.samples[0].focusMapped, mapped(1000));  // the first value passes through
  EXPECT_EQ(out.samples[1].focusRaw, 3000);             // as measured
  EXPECT_GT(out.samples[1].focusMapped, mapped(1000));
  EXPECT_LT(out.samples[1].focusMapped, mapped(1020));  // alpha of 1 Hz at 1 ms is 0.0062

  // Kept by name: an encoder of that name that comes later smooths too; off maps the count again.
  auto later = std::make_unique<EncoderObject>();
  later->name = "E3";
  m.setSmoothing("E3", SmoothingSettings{true, 200.0f, -1.0f});  // brought into range
  m.addEncoder(std::move(later));
  EXPECT_EQ(m.smoothingSettings().at("E3"), (SmoothingSettings{true, kMaxSmoothingCutoff, 0.0f}));
  EXPECT_TRUE(m.snapshot().encoders[3].smoothing.on);
  m.setSmoothing("E1", SmoothingSettings{});
  out.samples.clear();
  m.tick(3000);
  releaseNow(3001);
  ASSERT_EQ(out.samples.size(), 1u);
  EXPECT_EQ(out.samples[0].focusMapped, mapped(3000));
}

// A camera's lens file: chosen by name, evaluated at the tick at the camera's mapped zoom and focus,
// kept by name across a reload that adds or removes the file, listed and plotted in the snapshot.
TEST_F(ManagerTest, ACamerasLensFileIsEvaluatedAtItsMappedZoomAndFocusAndKeptByName) {
  const auto dir = std::filesystem::temp_directory_path() / ("tarvo-lensfiles-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "lensmaps");
  std::filesystem::create_directories(dir / "lensfiles");
  std::ofstream(dir / "lensmaps" / "focus.csv") << "0,0,1000\n0,100,1000\n";
  std::ofstream(dir / "lensmaps" / "zoom.csv") << "0,0,1000\n0,24,70\n";
  const std::string zoomLens = "# make: Ardent\nzoom_mm,focus_cm,focal_length_mm,k1\n"
                               "24,100,25,-0.1\n70,100,72,-0.05\n24,1000,24,-0.09\n70,1000,70,-0.04\n";
  std::ofstream(dir / "lensfiles" / "zoom lens.csv") << zoomLens;
  setDataDir(dir);
  m.reloadLensMaps();
  m.reloadLensFiles();
  m.setLensMap("E1", "focus.csv");
  m.setLensMap("E2", "zoom.csv");
  addCamera("A", 1, 0, 2);
  addCamera("B", 1, 0, 0);  // no zoom encoder: a zoom lens has no values
  const std::uint64_t a = m.snapshot().cameras[0].id;
  const std::uint64_t b = m.snapshot().cameras[1].id;
  m.setLensFile(a, "zoom lens.csv");
  m.setLensFile(b, "zoom lens.csv");

  auto tickAt = [&](std::int32_t focusRaw, std::int32_t zoomRaw) {
    m.encoders()[1]->rawValue.set(focusRaw);
    m.encoders()[2]->rawValue.set(zoomRaw);
    out.samples.clear();
    m.tick(10);
    releaseNow(11);
    EXPECT_EQ(out.samples.size(), 2u);
  };
  tickAt(1000, 1000);  // focus 1000 cm, zoom 70 mm: a node
  ASSERT_EQ(out.samples.size(), 2u);
  const CameraSample& atNode = out.samples[0];
  EXPECT_EQ(atNode.lens.values[kLensFocalLength], 70.0f);
  EXPECT_EQ(atNode.lens.values[kLensK1], -0.04f);
  ASSERT_TRUE(atNode.lens.present());
  EXPECT_EQ(atNode.lens.identity->make, "Ardent");
  EXPECT_EQ(out.samples[1].lens.columns, 0);
  EXPECT_TRUE(out.samples[1].lens.present());

  const EngineSnapshot view = m.snapshot();
  ASSERT_EQ(view.lensFiles.size(), 1u);
  EXPECT_EQ(view.lensFiles[0].name, "zoom lens.csv");
  EXPECT_EQ(view.lensFiles[0].zoomCount, 2);
  EXPECT_EQ(view.lensFiles[0].columns, (std::vector<std::string>{"focal_length_mm", "k1"}));
  EXPECT_EQ(view.cameras[0].lensFileName, "zoom lens.csv");
  const LensPlotView& plot = view.cameras[0].lensPlot;
  ASSERT_TRUE(plot.available && plot.hasPoint);
  EXPECT_EQ(plot.zoomsMm.size(), static_cast<std::size_t>(EncoderManager::kLensPlotPoints));
  EXPECT_EQ(plot.pointZoomMm, 70.0f);
  EXPECT_EQ(plot.pointFocalLengthMm, 70.0f);
  EXPECT_EQ(plot.focusCm, 1000.0f);
  EXPECT_FALSE(view.cameras[1].lensPlot.hasPoint);

  // The file gone: the camera keeps its name and sends no lens values; back again, it is used again.
  std::filesystem::remove(dir / "lensfiles" / "zoom lens.csv");
  m.reloadLensFiles();
  tickAt(1000, 1000);
  EXPECT_FALSE(out.samples[0].lens.present());
  EXPECT_EQ(m.snapshot().cameras[0].lensFileName, "zoom lens.csv");
  std::ofstream(dir / "lensfiles" / "zoom lens.csv") << zoomLens;
  m.reloadLensFiles();
  tickAt(0, 0);  // focus 100 cm, zoom 24 mm
  EXPECT_EQ(out.samples[0].lens.values[kLensFocalLength], 25.0f);
  m.setLensFile(a, "None");
  tickAt(0, 0);
  EXPECT_FALSE(out.samples[0].lens.present());
  EXPECT_EQ(m.snapshot().cameras[0].lensFileName, "");
  setDataDir({});
  std::filesystem::remove_all(dir);
}

// The window's face: a copy of what it shows, and its edits as commands by name and camera id.
TEST_F(ManagerTest, SnapshotAndCommandsWorkByNameAndCameraId) {
  auto dir = std::filesystem::temp_directory_path() / ("tarvo-face-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "lensmaps");
  std::ofstream(dir / "lensmaps" / "Zoom 24-70.csv") << "0,100,200\n0,24,70\n";
  setDataDir(dir);
  m.reloadLensMaps();
  setDataDir({});
  std::filesystem::remove_all(dir);

  const std::uint64_t a = m.addCamera("A", {"E2", "", "None"});
  const std::uint64_t b = m.addCamera("B");
  m.assignEncoder(b, LensAxis::Zoom, "E1");
  m.assignEncoder(b, LensAxis::Focus, "no such encoder");
  m.renameCamera(a, "A2");
  m.setLensMap("E1", "Zoom 24-70.csv");
  m.setLensMap("E2", "no such map");
  int blinks = 0;
  m.encoders()[1]->identify.addListener([&](const bool&) { ++blinks; });
  m.identify("E1");
  m.identify("None");
  m.identify("nobody");
  m.tickDecision(100000);

  const EngineSnapshot view = m.snapshot();
  ASSERT_EQ(view.encoders.size(), 3u);
  EXPECT_EQ(view.encoderNames(), (std::vector<std::string>{"None", "E1", "E2"}));
  EXPECT_EQ(view.encoders[1].lensMapName, "Zoom 24-70.csv");
  EXPECT_EQ(view.encoders[2].lensMapName, "");
  EXPECT_EQ(view.encoders[1].rawValue, 100);
  EXPECT_EQ(view.encoders[1].status, "OK");
  EXPECT_EQ(view.lensMapNames, (std::vector<std::string>{"None", "Zoom 24-70.csv"}));
  EXPECT_EQ(blinks, 1);
  ASSERT_EQ(view.cameras.size(), 2u);
  EXPECT_EQ(view.cameras[0].id, a);
  EXPECT_EQ(view.cameras[0].name, "A2");
  EXPECT_EQ(view.cameras[0].encoderNames, (std::array<std::string, 3>{"E2", "", ""}));
  EXPECT_EQ(view.cameras[0].positions, (std::array<std::int32_t, 3>{2, 0, 0}));
  EXPECT_EQ(view.cameras[1].encoderNames, (std::array<std::string, 3>{"", "", "E1"}));
  EXPECT_FALSE(view.currentTimecode.empty());

  m.removeCamera(a);
  m.removeCamera(a);  // gone already: nothing
  ASSERT_EQ(m.snapshot().cameras.size(), 1u);
  EXPECT_EQ(m.snapshot().cameras[0].id, b);
}

// A link that hands over the encoders it was given at its next adoption, as the device links do.
class HandingLink : public DeviceLink {
 public:
  void adoptNewEncoders(EncoderList& encoders) override {
    for (const std::string& name : waiting) {
      auto encoder = std::make_unique<EncoderObject>();
      encoder->name = name;
      encoders.push_back(std::move(encoder));
    }
    waiting.clear();
  }
  std::vector<std::string> waiting;
};

std::unique_ptr<EncoderObject> encoderNamed(const std::string& name) {
  auto encoder = std::make_unique<EncoderObject>();
  encoder->name = name;
  return encoder;
}

const EncoderObject* encoderAt(const EncoderManager& m, std::size_t position) {
  std::lock_guard lock(m.mutex());
  return m.encoders().at(position).get();
}

// A camera holds its encoders by name; the manager finds them whenever its encoder list changes
// (added, retired, adopted from a link) and the tick reads what it found.
struct ResolveCase {
  const char* title;
  std::vector<std::string> present;       // the list after "None", before the change
  std::array<std::string, 3> assigned;    // the camera's names (focus, iris, zoom)
  std::function<void(EncoderManager&, HandingLink&)> change;
  std::array<std::int32_t, 3> positions;  // found after the change
  std::array<std::string, 3> remembered;  // the camera's names after the change
};

const ResolveCase kResolveCases[] = {
    {"absent: none, and the name is kept", {"X"}, {"A", "", ""}, nullptr, {0, 0, 0}, {"A", "", ""}},
    {"\"\" and \"None\" are none, even beside an encoder named None",
     {"None", "A"}, {"", "None", "A"}, nullptr, {0, 0, 2}, {"", "", "A"}},
    {"two encoders of one name: the first from position 1 wins",
     {"A", "B", "A"}, {"A", "B", "A"}, nullptr, {1, 2, 1}, {"A", "B", "A"}},
    {"an encoder added later is found", {"X"}, {"A", "", "X"},
     [](EncoderManager& m, HandingLink&) { m.addEncoder(encoderNamed("A")); }, {2, 0, 1}, {"A", "", "X"}},
    {"an encoder adopted from a link is found in the same iteration", {}, {"", "L", ""},
     [](EncoderManager& m, HandingLink& link) {
       link.waiting = {"K", "L"};
       m.runIteration();
     },
     {0, 2, 0}, {"", "L", ""}},
    {"retiring an encoder before it moves its position", {"X", "A"}, {"A", "", ""},
     [](EncoderManager& m, HandingLink&) { m.retireEncoder(encoderAt(m, 1)); }, {1, 0, 0}, {"A", "", ""}},
    {"retiring its encoder clears the axis and its name", {"X", "A"}, {"A", "A", "X"},
     [](EncoderManager& m, HandingLink&) { m.retireEncoder(encoderAt(m, 2)); }, {0, 0, 1}, {"", "", "X"}},
    {"retiring the second of one name leaves the camera on the first", {"A", "A"}, {"A", "", ""},
     [](EncoderManager& m, HandingLink&) { m.retireEncoder(encoderAt(m, 2)); }, {1, 0, 0}, {"A", "", ""}},
    {"retiring the first of one name clears the axis", {"A", "A"}, {"A", "", ""},
     [](EncoderManager& m, HandingLink&) { m.retireEncoder(encoderAt(m, 1)); }, {0, 0, 0}, {"", "", ""}},
    {"retiring an encoder that is not in the list does nothing", {"A"}, {"A", "", ""},
     [](EncoderManager& m, HandingLink&) {
       const EncoderObject stranger;
       m.retireEncoder(&stranger);
       m.retireEncoder(nullptr);
       m.retireEncoder(encoderAt(m, 0));  // "None" stays
     },
     {1, 0, 0}, {"A", "", ""}},
    {"a list renamed: encoders gone, others come, a name comes back", {"A", "B"}, {"B", "A", "C"},
     [](EncoderManager& m, HandingLink&) {
       m.retireEncoder(encoderAt(m, 1));  // A: the iris forgets it
       m.addEncoder(encoderNamed("C"));
       m.addEncoder(encoderNamed("A"));
     },
     {1, 0, 2}, {"B", "", "C"}},
};

TEST(EncoderNames, CamerasFindTheirEncodersWhenTheListChanges) {
  for (const ResolveCase& c : kResolveCases) {
    SCOPED_TRACE(c.title);
    EncoderManager m;
    HandingLink link;
    CaptureOutput out;
    m.addOutput(&out);
    m.addDeviceLink(&link);
    m.addEncoder(encoderNamed("None"));
    for (const std::string& name : c.present) m.addEncoder(encoderNamed(name));
    m.addCamera("Cam", c.assigned);
    if (c.change) c.change(m, link);

    const EngineSnapshot view = m.snapshot();
    ASSERT_EQ(view.cameras.size(), 1u);
    EXPECT_EQ(view.cameras[0].positions, c.positions);
    EXPECT_EQ(view.cameras[0].encoderNames, c.remembered);

    // The tick reads the encoders found: each one's own raw value.
    std::array<std::int32_t, 3> raws{};
    {
      std::lock_guard lock(m.mutex());
      for (std::size_t p = 1; p < m.encoders().size(); ++p) m.encoders()[p]->rawValue.set(static_cast<std::int32_t>(10 * p + 1));
    }
    for (std::size_t a = 0; a < 3; ++a) raws[a] = c.positions[a] == 0 ? 0 : 10 * c.positions[a] + 1;
    // After any tick an iteration made: the last sample sent is this tick's.
    const std::uint64_t now = elapsedMicros() + 1000000;
    m.tick(now);
    out.samples.clear();
    while (m.release(now + 1)) m.sendReleased();
    ASSERT_FALSE(out.samples.empty());
    const CameraSample& s = out.samples.back();
    EXPECT_EQ((std::array<std::int32_t, 3>{s.focusRaw, s.irisRaw, s.zoomRaw}), raws);
    EXPECT_EQ((std::array<bool, 3>{s.focusAssigned, s.irisAssigned, s.zoomAssigned}),
              (std::array<bool, 3>{c.positions[0] != 0, c.positions[1] != 0, c.positions[2] != 0}));
  }
}

// A lens map read for an encoder that is not there waits under its name and is applied by the
// engine when the encoder appears, whichever way it comes; then it no longer waits.
TEST(EncoderNames, AWaitingLensMapIsAppliedWhenItsEncoderAppears) {
  auto dir = std::filesystem::temp_directory_path() / ("tarvo-waiting-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "lensmaps");
  std::ofstream(dir / "lensmaps" / "a.csv") << "0,100,200\n0,5.6,2.8\n";
  std::ofstream(dir / "lensmaps" / "b.csv") << "0,100,200\n0,24,70\n";
  EncoderManager m;
  HandingLink link;
  m.addDeviceLink(&link);
  setDataDir(dir);
  m.reloadLensMaps();
  setDataDir({});
  std::filesystem::remove_all(dir);
  m.addEncoder(encoderNamed("None"));
  m.addEncoder(encoderNamed("Here"));
  m.setWaitingLensMaps({{"Here", {1, "b.csv"}}, {"Added", {0, "a.csv"}}, {"Adopted", {2, ""}}, {"Never", {1, ""}}});

  auto mapOf = [&](const std::string& name) {
    for (const EncoderView& e : m.snapshot().encoders)
      if (e.name == name) return e.lensMapName;
    return std::string("(absent)");
  };
  auto waiting = [&] {
    std::vector<std::string> names;
    std::lock_guard lock(m.mutex());
    for (const auto& [name, saved] : m.waitingLensMaps()) names.push_back(name);
    return names;
  };
  EXPECT_EQ(mapOf("Here"), "b.csv");  // there already: at once, by the map's name
  EXPECT_EQ(waiting(), (std::vector<std::string>{"Added", "Adopted", "Never"}));
  m.addEncoder(encoderNamed("Added"));
  EXPECT_EQ(mapOf("Added"), "a.csv");
  link.waiting = {"Adopted"};
  m.runIteration();
  EXPECT_EQ(mapOf("Adopted"), "b.csv");  // no name saved: the position
  EXPECT_EQ(waiting(), (std::vector<std::string>{"Never"}));
}

TEST(ManagerWorker, RunsAtTheOutputRateAndStopsWithinItsWait) {
  auto dir = std::filesystem::temp_directory_path() / ("tarvo-manager-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "lensmaps");
  setDataDir(dir);
  CaptureOutput out;
  std::chrono::duration<double> ran{};
  {
    EncoderManager m;
    m.addOutput(&out);
    Camera c;
    c.name.set("Camera 1");
    m.addCamera(c);
    const auto started = std::chrono::steady_clock::now();
    m.start();
    ASSERT_EQ(m.encoders().size(), 1u);
    EXPECT_EQ(m.encoders()[0]->name, "None");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    auto before = std::chrono::steady_clock::now();
    m.stop();
    const auto stopped = std::chrono::steady_clock::now();
    ran = stopped - started;
    EXPECT_LT(stopped - before, std::chrono::milliseconds(500));
    EXPECT_FALSE(m.isRunning());
  }
  setDataDir({});
  std::filesystem::remove_all(dir);
  // 500 a second for as long as it ran (about a second; longer when the machine is loaded): never
  // more than the rate allows (how many fewer depends on the machine's load; the rate itself is
  // tested with fixed clock values above).
  EXPECT_GT(out.samples.size(), 0u);
  EXPECT_LE(static_cast<double>(out.samples.size()), 500.0 * ran.count() + 1.0);
}

}  // namespace
}  // namespace tarvo
