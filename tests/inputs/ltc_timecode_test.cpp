// Label arithmetic of LTC timecode and finding the frame rate from a run of decoded labels, without
// audio.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "inputs/ltc_timecode.h"

namespace tarvo {

// Rates by name in the failure messages.
void PrintTo(LtcRate rate, std::ostream* out) { *out << ltcRateInfo(rate).name; }

namespace {

TimecodeLabel parse(const std::string& text) {
  TimecodeLabel l;
  l.hours = std::stoi(text.substr(0, 2));
  l.minutes = std::stoi(text.substr(3, 2));
  l.seconds = std::stoi(text.substr(6, 2));
  l.frames = std::stoi(text.substr(9, 2));
  return l;
}

std::string text(const TimecodeLabel& label, bool drop) {
  std::string out;
  formatTimecodeLabel(label, drop, out);
  return out;
}

struct Advance {
  const char* from;
  std::int64_t frames;
  int fps;
  bool drop;
  const char* to;
};

TEST(LtcLabels, AdvanceByFramesAtEveryRate) {
  const Advance cases[] = {
      {"10:00:00:00", 1, 25, false, "10:00:00:01"},
      {"10:00:00:24", 1, 25, false, "10:00:01:00"},
      {"10:00:59:23", 1, 24, false, "10:01:00:00"},
      {"10:59:59:29", 1, 30, false, "11:00:00:00"},
      {"23:59:59:24", 1, 25, false, "00:00:00:00"},  // midnight wraps
      {"00:00:00:00", -1, 25, false, "23:59:59:24"},
      {"10:00:00:00", 25 * 3600, 25, false, "11:00:00:00"},
      // 29.97 drop-frame: ;00 and ;01 skipped at each minute but every tenth.
      {"00:00:59;29", 1, 30, true, "00:01:00;02"},
      {"00:00:59;28", 2, 30, true, "00:01:00;02"},
      {"00:09:59;29", 1, 30, true, "00:10:00;00"},
      {"00:10:00;00", 1, 30, true, "00:10:00;01"},
      {"00:01:00;02", -1, 30, true, "00:00:59;29"},
      {"00:00:00;00", 17982, 30, true, "00:10:00;00"},  // ten minutes of frames
      {"00:00:00;00", 107892, 30, true, "01:00:00;00"},  // an hour of frames
      {"23:59:59;29", 1, 30, true, "00:00:00;00"},
  };
  for (const Advance& c : cases) {
    const TimecodeLabel got = advanceLabel(parse(c.from), c.frames, c.fps, c.drop);
    EXPECT_EQ(text(got, c.drop), c.to) << c.from << " + " << c.frames << " at " << c.fps << (c.drop ? " DF" : "");
  }
}

TEST(LtcLabels, DropFrameCountingSkipsExactlyTheDroppedLabels) {
  // Every frame count of a day maps to a label and back; no label at ;00/;01 of a minute that drops them.
  for (std::int64_t n = 0; n < 17982 * 144; n += 7) {
    const TimecodeLabel label = labelOfFrameCount(n, 30, true);
    ASSERT_EQ(frameCountOfLabel(label, 30, true), n) << text(label, true);
    ASSERT_FALSE(label.seconds == 0 && label.frames < 2 && label.minutes % 10 != 0) << text(label, true);
  }
}

TEST(LtcLabels, TextHasSemicolonBeforeDropFrameFramesAndNeedsNoNewMemory) {
  std::string out;
  formatTimecodeLabel({1, 2, 3, 4}, false, out);
  EXPECT_EQ(out, "01:02:03:04");
  const char* storage = out.data();
  formatTimecodeLabel({23, 59, 59, 29}, true, out);
  EXPECT_EQ(out, "23:59:59;29");
  EXPECT_EQ(out.data(), storage);
}

TEST(LtcRates, SettingTextsReadBackAndUnknownTextsAreRefused) {
  for (LtcRate rate : kLtcRates) {
    EXPECT_EQ(ltcRateFromSettingText(ltcRateSettingText(rate)), rate) << ltcRateInfo(rate).name;
  }
  EXPECT_EQ(ltcRateFromSettingText(" 29.97 DF "), LtcRate::Fps2997Drop);
  EXPECT_EQ(ltcRateFromSettingText("23.976"), LtcRate::Fps23976);
  EXPECT_EQ(ltcRateInfo(LtcRate::Fps23976).numerator, 24000);
  EXPECT_EQ(ltcRateInfo(LtcRate::Fps23976).labelFps, 24);
  EXPECT_EQ(ltcRateFromSettingText("60"), std::nullopt);
  EXPECT_EQ(ltcRateFromSettingText("From the signal"), std::nullopt);
  EXPECT_EQ(ltcRateInfo(LtcRate::Fps2997).numerator, 30000);
  EXPECT_EQ(ltcRateInfo(LtcRate::Fps2997).denominator, 1001);
}

// A run of frames as the decoder would give them: consecutive labels from `start` at `fps`, spaced
// `samplesPerFrame` apart (0: no timing known), the first samples of some a few samples off where the
// decoder would place them, and the labels jumping by ten minutes after `jumpAfter` frames.
struct RateCase {
  const char* name;
  const char* start;
  int fps;
  bool drop;
  int frames;
  double samplesPerFrame;
  LtcRate expected;
  bool confirmed;
  int jumpAfter = -1;
  bool jitter = false;
  double sampleRate = 48000;
};

TEST(LtcRates, FoundFromTheLabelsOfWholeSecondsTheSpacingOrTheFlag) {
  const RateCase cases[] = {
      {"25 over two seconds", "10:00:00:20", 25, false, 60, 1920, LtcRate::Fps25, true},
      {"24 over two seconds", "10:00:00:20", 24, false, 60, 2000, LtcRate::Fps24, true},
      {"30 over two seconds", "10:00:00:20", 30, false, 75, 1600, LtcRate::Fps30, true},
      {"23.976 over three seconds", "10:00:00:20", 24, false, 72, 2002, LtcRate::Fps23976, true},
      {"29.97 over three seconds", "10:00:00:20", 30, false, 90, 1601.6, LtcRate::Fps2997, true},
      {"23.976 with the decoder's jitter", "10:00:00:20", 24, false, 72, 2002, LtcRate::Fps23976, true, -1, true},
      {"24 with the decoder's jitter", "10:00:00:20", 24, false, 72, 2000, LtcRate::Fps24, true, -1, true},
      {"29.97 DF by its flag", "10:00:59;25", 30, true, 10, 1601.6, LtcRate::Fps2997Drop, true},
      {"25 by spacing before a whole second", "10:00:00:00", 25, false, 10, 1920, LtcRate::Fps25, false},
      // 24 or 23.976, 30 or 29.97: not told yet, so the nominal rate of the labels, not confirmed.
      {"24 or 23.976 not told by a few frames", "10:00:00:00", 24, false, 10, 2000, LtcRate::Fps24, false},
      {"30 or 29.97 not told by a few frames", "10:00:00:00", 30, false, 10, 1600, LtcRate::Fps30, false},
      {"frame numbers above 24 without timing", "10:00:00:20", 30, false, 8, 0, LtcRate::Fps30, false},
      {"23.976 by spacing before the labels confirm", "10:00:00:10", 24, false, 50, 2002, LtcRate::Fps23976, false},
      {"nothing known from two frames without spacing", "10:00:00:00", 25, false, 2, 0, LtcRate::FromSignal, false},
      // The count starts again after the jump: the samples across it say nothing of the rate.
      {"23.976 with a jump in the labels", "00:00:56:20", 24, false, 40 + 60, 2002, LtcRate::Fps23976, true, 40},
      {"29.97 with a jump just before two seconds", "00:00:56:20", 30, false, 58 + 70, 1601.6, LtcRate::Fps2997, true, 58},
      // A capture clock some parts per million off, at 96 kHz (the decoder's frames twice as long in samples).
      {"29.97 at 96 kHz, capture clock 120 ppm fast", "10:00:00:20", 30, false, 90, 3203.2 * 1.00012, LtcRate::Fps2997,
       true, -1, true, 96000},
      {"30 at 96 kHz, capture clock 120 ppm slow", "10:00:00:20", 30, false, 90, 3200 * 0.99988, LtcRate::Fps30, true, -1,
       true, 96000},
      {"23.976 at 96 kHz, capture clock 120 ppm fast", "10:00:00:20", 24, false, 72, 4004 * 1.00012, LtcRate::Fps23976,
       true, -1, true, 96000},
      {"24 at 48 kHz, capture clock 200 ppm slow over ten seconds", "10:00:00:20", 24, false, 240, 2000 * 0.9998,
       LtcRate::Fps24, true},
  };
  for (const RateCase& c : cases) {
    LtcRateFinder finder;
    TimecodeLabel label = parse(c.start);
    for (int i = 0; i < c.frames; ++i) {
      const double jitter = c.jitter ? static_cast<double>((i * 7) % 9 - 4) : 0.0;
      finder.add(label, c.drop, i * c.samplesPerFrame + jitter, c.samplesPerFrame > 0 ? c.sampleRate : 0.0);
      label = advanceLabel(label, i + 1 == c.jumpAfter ? 1 + 10 * 60 * c.fps : 1, c.fps, c.drop);
    }
    EXPECT_EQ(finder.rate(), c.expected) << c.name;
    EXPECT_EQ(finder.confirmed(), c.confirmed) << c.name;
  }
}

// The answers a signal gives frame by frame, each new one listed once: the drop-frame flag believed only
// over a few frames whose labels count 30 (a wrong bit in a signal of 24, 25 or 30 changes nothing), and
// labels of 24 or 30 given their nominal rate from the first frames, which changes once at most, when
// the spacing finds them 0.1 % slow.
struct AnswersCase {
  const char* name;
  const char* start;
  int fps;
  bool drop;
  int frames;
  double samplesPerFrame;
  int flagFrom;   // the first frame whose drop-frame flag is set
  int flagCount;  // and how many in a row; -1: to the end
  std::vector<LtcRate> answers;
};

TEST(LtcRates, EachSignalGivesItsAnswersInTurn) {
  using R = LtcRate;
  const AnswersCase cases[] = {
      {"25 with two frames flagged", "10:00:00:00", 25, false, 100, 1920, 30, 2, {R::FromSignal, R::Fps25}},
      {"25 flagged for a second", "10:00:00:00", 25, false, 100, 1920, 30, 25, {R::FromSignal, R::Fps25}},
      {"25 flagged from its first frame", "10:00:00:00", 25, false, 60, 1920, 0, -1, {R::FromSignal, R::Fps25}},
      {"24 with three frames flagged", "10:00:00:00", 24, false, 100, 2000, 30, 3, {R::FromSignal, R::Fps24}},
      {"30 with one frame flagged", "10:00:00:00", 30, false, 90, 1600, 40, 1, {R::FromSignal, R::Fps30}},
      {"30 with two frames flagged", "10:00:00:00", 30, false, 90, 1600, 40, 2, {R::FromSignal, R::Fps30}},
      {"29.97 with two frames flagged", "10:00:00:00", 30, false, 90, 1601.6, 70, 2,
       {R::FromSignal, R::Fps30, R::Fps2997}},
      {"29.97 DF", "10:00:59;20", 30, true, 60, 1601.6, 0, -1, {R::FromSignal, R::Fps2997Drop}},
      {"29.97 DF from frame 28 of a second", "10:00:00;28", 30, true, 60, 1601.6, 0, -1, {R::FromSignal, R::Fps2997Drop}},
      {"23.976 named 24 until the spacing tells", "10:00:00:00", 24, false, 72, 2002, -1, 0,
       {R::FromSignal, R::Fps24, R::Fps23976}},
      {"29.97 named 30 until the spacing tells", "10:00:00:00", 30, false, 90, 1601.6, -1, 0,
       {R::FromSignal, R::Fps30, R::Fps2997}},
      {"24 stays 24", "10:00:00:00", 24, false, 120, 2000, -1, 0, {R::FromSignal, R::Fps24}},
  };
  for (const AnswersCase& c : cases) {
    LtcRateFinder finder;
    TimecodeLabel label = parse(c.start);
    std::vector<LtcRate> answers;
    for (int i = 0; i < c.frames; ++i) {
      const bool flag = c.flagFrom >= 0 && i >= c.flagFrom && (c.flagCount < 0 || i < c.flagFrom + c.flagCount);
      finder.add(label, flag, i * c.samplesPerFrame, 48000.0);
      if (answers.empty() || answers.back() != finder.rate()) answers.push_back(finder.rate());
      label = advanceLabel(label, 1, c.fps, c.drop);
    }
    std::string got;
    for (LtcRate rate : answers) got += std::string(" ") + ltcRateInfo(rate).name;
    EXPECT_EQ(answers, c.answers) << c.name << ":" << got;
  }
}

// After an overrun the capture's sample positions start again from 0: the count starts again too.
TEST(LtcRates, ARestartedCaptureKeepsWhatWasFoundAndCountsAfresh) {
  LtcRateFinder finder;
  TimecodeLabel label = parse("10:00:00:20");
  for (int i = 0; i < 72; ++i) {
    finder.add(label, false, i * 2002.0, 48000.0);
    label = advanceLabel(label, 1, 24, false);
  }
  ASSERT_EQ(finder.rate(), LtcRate::Fps23976);
  finder.restartSpacing();
  label = advanceLabel(label, 4, 24, false);  // the frames the overrun lost
  for (int i = 0; i < 72; ++i) {
    finder.add(label, false, 1000.0 + i * 2002.0, 48000.0);
    label = advanceLabel(label, 1, 24, false);
    ASSERT_EQ(finder.rate(), LtcRate::Fps23976) << i;
  }
  EXPECT_TRUE(finder.confirmed());
}

TEST(LtcRates, ASecondWithAMissingFrameDoesNotDecide) {
  // At 25 fps the decoder missed frame 24 of second 01: that second is not taken as 24 fps.
  LtcRateFinder finder;
  TimecodeLabel label = parse("10:00:00:20");
  for (int i = 0; i < 35; ++i) {
    if (!(label.seconds == 1 && label.frames == 24)) finder.add(label, false, 0.0, 0.0);
    label = advanceLabel(label, 1, 25, false);
  }
  EXPECT_FALSE(finder.confirmed());
  for (int i = 0; i < 30; ++i) {
    finder.add(label, false, 0.0, 0.0);
    label = advanceLabel(label, 1, 25, false);
  }
  EXPECT_EQ(finder.rate(), LtcRate::Fps25);
  EXPECT_TRUE(finder.confirmed());
}

}  // namespace
}  // namespace tarvo
