#include "engine/delay_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "platform/log.h"

namespace tarvo {
namespace {

using test::LogCapture;

// Fills the line as the manager's tick does: a tick, then one sample for each named camera (a camera
// with no name makes none), then the ceilings and the stale-queue removal.
void addTick(DelayLine& line, std::uint64_t time, const std::vector<std::string>& cameraNames) {
  const std::uint64_t tickNumber = line.addTick(time);
  CameraList cameras;
  std::size_t named = 0;
  for (const std::string& name : cameraNames) {
    Camera& camera = cameras.emplace_back();
    camera.name.set(name);
    if (name.empty()) continue;
    ++named;
    auto& queue = line.queueOf(name);
    DelayLine::QueuedSample& queued = queue.nextSlot();
    queued.tickNumber = tickNumber;
    queued.sample.cameraName = name;
    queued.sample.sampleTime = time;
    queue.commitPush();
  }
  line.bound(named, cameras);
}

// What a release let out, as "name@tick time".
std::vector<std::string> releasedNames(const DelayLine& line) {
  std::vector<std::string> names;
  for (const CameraSample& sample : line.released()) names.push_back(sample.cameraName + "@" + std::to_string(sample.sampleTime));
  return names;
}

struct Op {
  bool isTick;
  std::uint64_t time;
  std::vector<std::string> names;  // a tick: its cameras' names; a release: what leaves
  std::uint64_t delay = 0;         // a release: the delay in force (microseconds)
  bool leaves = true;              // a release: whether a tick leaves
  int count = 1;                   // a tick: how many, 1000 us apart
  bool keepOverdue = false;        // a release: while a take plays
};

Op tick(std::uint64_t time, std::vector<std::string> names, int count = 1) { return {true, time, std::move(names), 0, true, count}; }
Op release(std::uint64_t now, std::uint64_t delay, std::vector<std::string> out) { return {false, now, std::move(out), delay}; }
Op hold(std::uint64_t now, std::uint64_t delay) { return {false, now, {}, delay, false}; }
Op playedRelease(std::uint64_t now, std::uint64_t delay, std::vector<std::string> out) {
  return {false, now, std::move(out), delay, true, 1, true};
}

struct Case {
  const char* name;
  std::uint64_t period;  // the tick period (microseconds)
  std::vector<Op> ops;
  std::uint64_t dropped;  // ticksDropped at the end
  std::size_t pending;    // ticks still held
  std::vector<std::string> queues;  // the names that have a queue
  std::size_t overdueNotices = 0;   // "N held ticks overdue were dropped" (only for more than one)
};

class DelayLineTable : public testing::TestWithParam<Case> {};

TEST_P(DelayLineTable, ReleasesDueTicksInOrder) {
  const Case& c = GetParam();
  LogCapture log;
  DelayLine line;
  for (const Op& op : c.ops) {
    if (op.isTick) {
      for (int i = 0; i < op.count; ++i) addTick(line, op.time + 1000u * static_cast<std::uint64_t>(i), op.names);
      continue;
    }
    EXPECT_EQ(line.release(op.time, op.delay, c.period, op.keepOverdue), op.leaves) << "release at " << op.time;
    EXPECT_EQ(releasedNames(line), op.names) << "release at " << op.time;
  }
  EXPECT_EQ(line.ticksDropped(), c.dropped);
  EXPECT_EQ(line.pendingTicks().size(), c.pending);
  std::vector<std::string> queues;
  for (const auto& [name, queue] : line.sampleQueues()) queues.push_back(name);
  EXPECT_EQ(queues, c.queues);
  EXPECT_EQ(log.count(LogLevel::Notice, "EncoderManager", std::to_string(c.dropped) + " held ticks overdue were dropped"),
            c.overdueNotices);
  EXPECT_EQ(log.count(LogLevel::Warning, "EncoderManager", "Sample queue full"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayLineTable,
    testing::Values(
        // Due once the clock has passed the tick time plus the delay, not at it.
        Case{"ZeroDelay", 1000, {tick(1000, {"A"}), hold(1000, 0), release(1001, 0, {"A@1000"}), hold(1001, 0)}, 0, 0, {"A"}},
        // Of two due ticks only the first leaves at a release; the names leave in their order.
        Case{"OneTickPerRelease", 2000,
             {tick(1000, {"B", "A"}), tick(3000, {"B", "A"}), hold(501000, 500000), release(504000, 500000, {"A@1000", "B@1000"}),
              release(504000, 500000, {"A@3000", "B@3000"}), hold(504000, 500000)},
             0, 0, {"A", "B"}},
        // The delay in force at the release counts: raising it holds a due tick back again.
        Case{"RaisedDelayHoldsBack", 1000,
             {tick(1000, {"A"}), hold(2000, 100000), hold(150000, 200000), release(201001, 200000, {"A@1000"})}, 0, 0, {"A"}},
        // Lowered from 1 s to 0: ten held ticks due at once; the long overdue go, the newest leaves.
        Case{"LoweredDelayDropsTheOverdue", 1000,
             {tick(1000, {"A"}, 10), hold(20000, 1000000), release(20000, 0, {"A@10000"}), hold(20000, 0)}, 9, 0, {"A"}, 1},
        // Within the window (the make-up limit at this rate) every due tick leaves, in order.
        Case{"ALittleLateStillLeaves", 1000,
             {tick(1000, {"A"}, 3), release(502501, 500000, {"A@1000"}), release(502501, 500000, {"A@2000"}), hold(502501, 500000),
              release(503001, 500000, {"A@3000"})},
             0, 0, {"A"}},
        Case{"MadeUpTicksLeave", 1000,
             {tick(1000, {"A"}, 5), release(6000, 0, {"A@1000"}), release(6000, 0, {"A@2000"}), release(6000, 0, {"A@3000"}),
              release(6000, 0, {"A@4000"}), release(6000, 0, {"A@5000"})},
             0, 0, {"A"}},
        // At a slow rate the window is two periods: one tick dropped, without a notice.
        Case{"SlowRateWindowIsTwoPeriods", 100000,
             {tick(1000, {"A"}), tick(101000, {"A"}), tick(201000, {"A"}), release(300000, 0, {"A@101000"}),
              release(300000, 0, {"A@201000"})},
             1, 0, {"A"}},
        // While a take plays nothing is dropped as overdue: every recorded sample goes out, in order.
        Case{"APlayedTakeDropsNothing", 1000,
             {tick(1000, {"Take"}, 4), hold(20000, 1000000), playedRelease(20000, 0, {"Take@1000"}),
              playedRelease(20000, 0, {"Take@2000"}), playedRelease(20000, 0, {"Take@3000"}),
              playedRelease(20000, 0, {"Take@4000"}), hold(20000, 0)},
             0, 0, {"Take"}},
        // A single due tick leaves however late.
        Case{"ALoneOverdueTickLeaves", 1000, {tick(1000, {"A"}), release(10000000, 0, {"A@1000"})}, 0, 0, {"A"}},
        // A tick without samples still takes its turn.
        Case{"TickWithoutSamples", 1000, {tick(1000, {""}), tick(2000, {"A"}), release(3000, 0, {}), release(3000, 0, {"A@2000"})},
             0, 0, {"A"}},
        // Two cameras of one name: both samples leave with their tick; the queue does not grow.
        Case{"TwoCamerasWithOneName", 1000,
             {tick(1000, {"Twin", "Twin"}), tick(2000, {"Twin", "Twin"}), release(2001, 0, {"Twin@1000", "Twin@1000"}),
              release(2001, 0, {"Twin@2000", "Twin@2000"})},
             0, 0, {"Twin"}},
        // A name no camera bears any more keeps its queue while a sample waits, then the queue goes.
        Case{"StaleNameKeptWhileASampleWaits", 1000, {tick(0, {"Cam"}), tick(10, {"Camera"})}, 0, 2, {"Cam", "Camera"}},
        Case{"StaleNameGoesOnceReleased", 1000,
             {tick(0, {"Cam"}), tick(10, {"Camera"}), release(1001, 1000, {"Cam@0"}), tick(20, {"Camera"})}, 0, 2, {"Camera"}},
        Case{"EveryStaleNameGoes", 1000, {tick(0, {"A", "B"}), release(1, 0, {"A@0", "B@0"}), tick(10, {"C"})}, 0, 1, {"C"}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The release queue's ceiling: past it the oldest ticks and their samples go, with one warning.
TEST(DelayLine, TheTickCeilingDropsTheOldestWithOneWarning) {
  LogCapture log;
  DelayLine line;
  const std::size_t ticks = DelayLine::kMaxQueuedTicks + 500;
  for (std::size_t i = 0; i < ticks; ++i) addTick(line, 1000 + i, {"A", "A"});
  ASSERT_EQ(line.pendingTicks().size(), DelayLine::kMaxQueuedTicks);
  EXPECT_EQ(line.pendingTicks().front().tickTime, 1500u);
  EXPECT_EQ(line.sampleQueues().at("A").size(), 2 * DelayLine::kMaxQueuedTicks);
  EXPECT_EQ(line.sampleQueues().at("A").front().tickNumber, line.pendingTicks().front().tickNumber);
  EXPECT_EQ(log.count(LogLevel::Warning, "EncoderManager", "Sample queue full (2000 ticks waiting)"), 1u);
  EXPECT_EQ(line.ticksDropped(), 0u);  // the ceiling's drops are not the catch-up's
}

// One name's queue has a ceiling of its own, below what the tick ceiling allows for many cameras.
TEST(DelayLine, TheSampleCeilingDropsTheOldestSamplesOfAName) {
  LogCapture log;
  DelayLine line;
  const std::vector<std::string> five(5, "A");
  for (std::uint64_t i = 0; i < 1700; ++i) addTick(line, 1000 + i, five);  // 8500 samples
  EXPECT_EQ(line.pendingTicks().size(), 1700u);
  EXPECT_EQ(line.sampleQueues().at("A").size(), DelayLine::kMaxQueuedSamples);
  EXPECT_EQ(line.sampleQueues().at("A").front().tickNumber, 101u);  // the first 100 ticks' samples went
  EXPECT_EQ(log.count(LogLevel::Warning, "EncoderManager", "Sample queue full"), 1u);
  // The first tick, its samples gone, leaves empty-handed.
  EXPECT_TRUE(line.release(1001, 0, 1000));
  EXPECT_TRUE(line.released().empty());
}

// After an overflow the warning comes again only once the release queue has drained below half.
TEST(DelayLine, TheWarningComesAgainOnlyAfterTheQueueDrained) {
  const struct {
    std::size_t drainTo;
    std::size_t warnings;
  } cases[] = {{DelayLine::kMaxQueuedTicks / 2 - 2, 2}, {DelayLine::kMaxQueuedTicks / 2 + 200, 1}};
  for (const auto& c : cases) {
    LogCapture log;
    DelayLine line;
    std::uint64_t time = 0;
    for (std::size_t i = 0; i <= DelayLine::kMaxQueuedTicks; ++i) addTick(line, ++time, {"A"});
    // One tick at a time, each only a little late: nothing is dropped on the way.
    while (line.pendingTicks().size() > c.drainTo) ASSERT_TRUE(line.release(line.pendingTicks().front().tickTime + 1, 0, 1000));
    EXPECT_EQ(line.ticksDropped(), 0u);
    for (std::size_t i = c.drainTo; i <= DelayLine::kMaxQueuedTicks; ++i) addTick(line, ++time, {"A"});  // one past the ceiling
    EXPECT_EQ(log.count(LogLevel::Warning, "EncoderManager", "Sample queue full"), c.warnings) << c.drainTo;
  }
}

// The released entries are kept and assigned again: a steady flow reuses them.
TEST(DelayLine, ReleasedEntriesAreReused) {
  DelayLine line;
  addTick(line, 1000, {"A", "B"});
  ASSERT_TRUE(line.release(1001, 0, 1000));
  const CameraSample* first = line.released().data();
  addTick(line, 2000, {"A", "B"});
  ASSERT_TRUE(line.release(2001, 0, 1000));
  EXPECT_EQ(line.released().data(), first);
  EXPECT_EQ(releasedNames(line), (std::vector<std::string>{"A@2000", "B@2000"}));
  line.clearReleased();
  EXPECT_TRUE(line.released().empty());
}

}  // namespace
}  // namespace tarvo
