#include "engine/timecode_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "platform/log.h"

namespace tarvo {
namespace {

using test::LogCapture;
using Source = TimecodeChoice::Source;
using ExternalStep = TimecodeChoice::ExternalStep;

// 2024-05-01 12:00:07.5 UTC in 100-ns units: half a second into a second, whatever the time zone.
constexpr std::uint64_t kWallClock = 17145648075000000ull;

// One tick decision's inputs, as the manager gathers them, and what it should come to.
struct Step {
  std::uint64_t now;
  bool referenceLocked = false;
  const char* label = nullptr;  // the reference's label at the tick (29.97 drop-frame), or none
  bool externalActive = false;
  const char* externalText = "";
  std::uint64_t lateMicros = 0;  // free-run: how long after its grid point the tick is made
  ExternalStep outcome = ExternalStep::Tick;
};

Step freeRun(std::uint64_t now, std::uint64_t late = 0) { return {.now = now, .lateMicros = late}; }
Step labelled(std::uint64_t now, const char* label, const char* externalText = nullptr) {
  return {.now = now, .referenceLocked = true, .label = label, .externalActive = externalText != nullptr,
          .externalText = externalText != nullptr ? externalText : ""};
}
Step external(std::uint64_t now, const char* text, ExternalStep outcome = ExternalStep::Tick) {
  return {.now = now, .externalActive = true, .externalText = text, .outcome = outcome};
}

struct Case {
  const char* name;
  TimecodeSettings settings;
  std::vector<Step> steps;
  // After the last step:
  const char* textEnd;  // the end of the current text (a free-run text's frames, or a whole text)
  Source source;
  TickTiming timing;
  std::size_t fromLtcNotices = 0, lostWarnings = 0, stalledWarnings = 0;
};

class TimecodeChoiceTable : public testing::TestWithParam<Case> {
 protected:
  // Drives the choice as the manager's tick decision does (the grid aside); returns whether the
  // external timecode drove this step.
  bool decide(const Step& step, const TimecodeSettings& settings) {
    const bool externalActive = !step.referenceLocked && step.externalActive;
    if (TimecodeChoice::externalDrives(step.referenceLocked, externalActive)) {
      const ExternalStep outcome = choice.external(step.externalText, step.now);
      EXPECT_EQ(outcome, step.outcome) << "at " << step.now;
      if (outcome == ExternalStep::Tick) choice.externalTicked(step.now);
      return true;
    }
    ReferenceTimecode label{step.label != nullptr ? step.label : "", 30000, 1001, true};
    const std::uint64_t due = step.now - step.lateMicros;
    choice.freeRun(step.label != nullptr ? &label : nullptr, settings, due, step.now, kWallClock);
    return false;
  }
  TimecodeChoice choice;
};

TEST_P(TimecodeChoiceTable, ChoosesTheSourceTextAndTiming) {
  const Case& c = GetParam();
  LogCapture log;
  bool drivenByExternal = false;
  for (const Step& step : c.steps) drivenByExternal = decide(step, c.settings);

  const std::string& text = choice.text();
  EXPECT_TRUE(text.ends_with(c.textEnd)) << text;
  EXPECT_EQ(text.size(), 11u) << text;  // HH:MM:SS:FF in every case here
  EXPECT_EQ(choice.source(), c.source);
  EXPECT_EQ(choice.referenceInUse(), c.source == Source::Reference);

  const TickTiming timing = choice.timing(c.settings, drivenByExternal);
  EXPECT_EQ(timing.frameRateNumerator, c.timing.frameRateNumerator);
  EXPECT_EQ(timing.frameRateDenominator, c.timing.frameRateDenominator);
  EXPECT_EQ(timing.dropFrame, c.timing.dropFrame);
  EXPECT_EQ(timing.externalTiming, c.timing.externalTiming);
  EXPECT_EQ(timing.sampleRateNumerator, c.timing.sampleRateNumerator);
  EXPECT_EQ(timing.sampleRateDenominator, c.timing.sampleRateDenominator);

  EXPECT_EQ(log.count(LogLevel::Notice, "EncoderManager", "Timecode from LTC"), c.fromLtcNotices);
  EXPECT_EQ(log.count(LogLevel::Warning, "EncoderManager", "LTC signal lost; reverting to free-run timecode"), c.lostWarnings);
  EXPECT_EQ(log.count(LogLevel::Warning, "EncoderManager", "Timecode source stalled; reverting to free-run output"),
            c.stalledWarnings);
}

// Timing fields in TickTiming order: frame rate, external timing, drop frame, sample rate.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimecodeChoiceTable,
    testing::Values(
        // Free-run: the wall clock at the operator's rate; samples at the output rate.
        Case{"FreeRun25", {2, false, 500}, {freeRun(1000)}, ":12", Source::FreeRun, {25, 1, false, false, 500, 1}},
        Case{"FreeRun2997DropFrame", {3, true, 1000}, {freeRun(1000)}, ";14", Source::FreeRun, {30000, 1001, false, true, 1000, 1}},
        Case{"FreeRun30DropFrameAskedIsNotInEffect", {4, true, 500}, {freeRun(1000)}, ":15", Source::FreeRun, {30, 1, false, false, 500, 1}},
        Case{"FreeRun5994NonDrop", {6, false, 500}, {freeRun(1000)}, ":29", Source::FreeRun, {60000, 1001, false, false, 500, 1}},
        // A tick made 40 ms after its grid point carries the wall clock of the grid point (07.46 s).
        Case{"MadeUpTickCarriesItsOwnTime", {2, false, 500}, {freeRun(50000, 40000)}, ":11", Source::FreeRun, {25, 1, false, false, 500, 1}},
        // A locked reference stamps the tick with its label and rate, and wins over the devices' timecode.
        Case{"ReferenceLocked", {2, false, 500}, {labelled(1000, "01:02:03;04")}, "01:02:03;04", Source::Reference,
             {30000, 1001, false, true, 500, 1}, 1},
        Case{"ReferenceWinsOverExternal", {2, false, 500}, {labelled(1000, "01:02:03;04", "10:00:00:00")}, "01:02:03;04",
             Source::Reference, {30000, 1001, false, true, 500, 1}, 1},
        Case{"ReferenceKeptLogsOnce", {2, false, 500}, {labelled(1000, "01:02:03;04"), labelled(3000, "01:02:03;05")},
             "01:02:03;05", Source::Reference, {30000, 1001, false, true, 500, 1}, 1},
        // Locked but no label at the tick's time: the wall clock stamps it.
        Case{"ReferenceLockedWithoutALabel", {2, false, 500}, {labelled(1000, nullptr)}, ":12", Source::FreeRun,
             {25, 1, false, false, 500, 1}},
        // The signal goes: free-run with the operator's rate again, one warning however many ticks.
        Case{"ReferenceLostToFreeRun", {5, false, 500}, {labelled(1000, "01:02:03;04"), freeRun(3000), freeRun(5000)}, ":25",
             Source::FreeRun, {50, 1, false, false, 500, 1}, 1, 1},
        Case{"ReferenceLostToExternal", {2, false, 500}, {labelled(1000, "01:02:03;04"), external(2000, "10:00:00:01")},
             "10:00:00:01", Source::External, {25, 1, true, false, 25, 1}, 1, 1},
        // External timecode: a tick on each new text, none on the same one; samples once a frame.
        Case{"ExternalNewTextTicks", {2, false, 500},
             {external(1000, "10:00:00:01"), external(50000, "10:00:00:01", ExternalStep::Hold), external(60000, "10:00:00:02")},
             "10:00:00:02", Source::External, {25, 1, true, false, 25, 1}},
        Case{"External5994DropFrame", {6, true, 500}, {external(1000, "10:00:00;04")}, "10:00:00;04", Source::External,
             {60000, 1001, true, true, 60000, 1001}},
        // The same text for exactly a second still holds; a microsecond more is a stall, warned each time.
        Case{"ExternalStalls", {2, false, 500},
             {external(60000, "10:00:00:02"), external(1060000, "10:00:00:02", ExternalStep::Hold),
              external(1060001, "10:00:00:02", ExternalStep::Stalled)},
             "10:00:00:02", Source::External, {25, 1, true, false, 25, 1}, 0, 0, 1},
        // Stalled, the source is cleared by the manager: the next decision runs free.
        Case{"FreeRunAfterAStall", {2, false, 500},
             {external(60000, "10:00:00:02"), external(1060001, "10:00:00:02", ExternalStep::Stalled), freeRun(1060002)},
             ":12", Source::FreeRun, {25, 1, false, false, 500, 1}, 0, 0, 1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TimecodeChoice, ExternalTimeIsMeasuredFromTheLastTickMade) {
  TimecodeChoice choice;
  // Before any external tick the stall is not measured: a source whose text never changes from ""
  // makes no tick and no warning.
  EXPECT_EQ(choice.external("", 5000000), ExternalStep::Hold);
  EXPECT_EQ(choice.lastChange(), 0u);
  // A tick asked for but not made (the tick failed) does not move the stall's start.
  EXPECT_EQ(choice.external("10:00:00:01", 1000), ExternalStep::Tick);
  choice.externalTicked(1000);
  EXPECT_EQ(choice.external("10:00:00:02", 500000), ExternalStep::Tick);
  EXPECT_EQ(choice.lastChange(), 1000u);
  EXPECT_EQ(choice.external("10:00:00:02", 1000001), ExternalStep::Hold);
  EXPECT_EQ(choice.external("10:00:00:02", 1001001), ExternalStep::Stalled);
}

TEST(TimecodeChoice, APlayedTakesTimecodeShowsAndTheNextExternalTextStillTicks) {
  TimecodeChoice choice;
  choice.showPlayed("01:00:00:00");
  EXPECT_EQ(choice.text(), "01:00:00:00");
  EXPECT_EQ(choice.source(), Source::Played);
  EXPECT_EQ(choice.external("01:00:00:00", 1000), ExternalStep::Hold);  // the same text as shown
  EXPECT_EQ(choice.external("01:00:00:01", 2000), ExternalStep::Tick);
  EXPECT_EQ(choice.source(), Source::External);
}

}  // namespace
}  // namespace tarvo
