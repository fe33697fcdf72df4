#include "inputs/ltc_timecode.h"

#include <array>
#include <cmath>

namespace tarvo {
namespace {

constexpr std::array<LtcRateInfo, 7> kRates{{
    {25, 25, 1, false, "From the signal"},
    {24, 24000, 1001, false, "23.976"},
    {24, 24, 1, false, "24"},
    {25, 25, 1, false, "25"},
    {30, 30000, 1001, false, "29.97"},
    {30, 30000, 1001, true, "29.97 DF"},
    {30, 30, 1, false, "30"},
}};

// The menus' choice index is the rate's own value.
constexpr bool ratesInOrder() {
  for (std::size_t i = 0; i < std::size(kLtcRates); ++i)
    if (kLtcRates[i] != static_cast<LtcRate>(i)) return false;
  return std::size(kLtcRates) == kRates.size();
}
static_assert(ratesInOrder());

// 29.97 drop-frame: frames in ten minutes, and in each minute that drops two labels.
constexpr std::int64_t kDropTenMinutes = 17982;
constexpr std::int64_t kDropMinute = 1798;

std::int64_t framesPerDay(int labelFps, bool dropFrame) {
  return dropFrame ? kDropTenMinutes * 144 : std::int64_t{labelFps} * 86400;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

bool isLabelFps(int fps) { return fps == 24 || fps == 25 || fps == 30; }

// 1000/1001 of the labelled rate is 0.1 % slow: the spacing decides at half of that, far beyond a sound
// card's clock error (some tens of parts per million) and the decoder's jitter.
constexpr double kSlowRatio = 1.0 - 0.0005;
// What a span of frames may differ from its labels' count and still be one run: the decoder's
// uncertainty in a frame's first sample, a part of the frame (20 samples of a 30 fps frame at 48 kHz,
// 40 at 96 kHz), and the capture clock's error over the span (a poor card's 300 parts per million,
// below the 500 that decide). The longest span counted from one anchor: over it, a label one frame off
// (a jump, a bogus frame) still stands out of the 0.1 % between the two rates, so it starts a new count
// instead of tipping the answer.
constexpr double kJitterFrames = 1.0 / 80;
constexpr double kClockError = 0.0003;
constexpr double kLongestSpanSeconds = 10;
// Frames in a row whose drop-frame flag is set, their labels counting 30, before the flag is believed.
constexpr int kDropFlagFrames = 3;

}  // namespace

const LtcRateInfo& ltcRateInfo(LtcRate rate) { return kRates[static_cast<std::size_t>(rate)]; }

std::string_view ltcRateSettingText(LtcRate rate) { return rate == LtcRate::FromSignal ? "" : ltcRateInfo(rate).name; }

std::optional<LtcRate> ltcRateFromSettingText(std::string_view text) {
  text = trim(text);
  for (std::size_t i = 0; i < kRates.size(); ++i) {
    const auto rate = static_cast<LtcRate>(i);
    if (text == ltcRateSettingText(rate)) return rate;
  }
  return std::nullopt;
}

std::int64_t frameCountOfLabel(const TimecodeLabel& label, int labelFps, bool dropFrame) {
  const std::int64_t minutes = std::int64_t{label.hours} * 60 + label.minutes;
  std::int64_t count = (minutes * 60 + label.seconds) * labelFps + label.frames;
  if (dropFrame) count -= 2 * (minutes - minutes / 10);
  return count;
}

TimecodeLabel labelOfFrameCount(std::int64_t count, int labelFps, bool dropFrame) {
  if (labelFps <= 0) return {};
  const std::int64_t day = framesPerDay(labelFps, dropFrame);
  count %= day;
  if (count < 0) count += day;
  if (dropFrame) {
    const std::int64_t tens = count / kDropTenMinutes;
    const std::int64_t within = count % kDropTenMinutes;
    std::int64_t skipped = 18 * tens;
    if (within >= 2) skipped += 2 * ((within - 2) / kDropMinute);
    count += skipped;
  }
  TimecodeLabel label;
  label.frames = static_cast<int>(count % labelFps);
  const std::int64_t seconds = count / labelFps;
  label.seconds = static_cast<int>(seconds % 60);
  label.minutes = static_cast<int>(seconds / 60 % 60);
  label.hours = static_cast<int>(seconds / 3600);
  return label;
}

void formatTimecodeLabel(const TimecodeLabel& label, bool dropFrame, std::string& out) {
  auto two = [](char* at, int value) {
    value = value < 0 ? 0 : value % 100;
    at[0] = static_cast<char>('0' + value / 10);
    at[1] = static_cast<char>('0' + value % 10);
  };
  char text[11];
  two(text, label.hours);
  text[2] = ':';
  two(text + 3, label.minutes);
  text[5] = ':';
  two(text + 6, label.seconds);
  text[8] = dropFrame ? ';' : ':';
  two(text + 9, label.frames);
  out.assign(text, sizeof text);
}

void LtcRateFinder::add(const TimecodeLabel& label, bool dropFlag, double startSample, double sampleRate) {
  if (label.frames > highestEver_) highestEver_ = label.frames;

  const int second = (label.hours * 60 + label.minutes) * 60 + label.seconds;
  if (second != second_) {
    // A second ends: it was seen whole when it began at its first label (;02 at a drop-frame minute),
    // the next one begins at its own and no frame went missing.
    if (haveSecond_ && firstFrame_ <= 2 && framesSeen_ == maxFrame_ - firstFrame_ + 1 && label.frames <= 2) {
      // A missed last frame makes a second look short, never long: the highest count wins.
      if (maxFrame_ + 1 > highestWhole_) highestWhole_ = maxFrame_ + 1;
      ++wholeSeconds_;
    }
    haveSecond_ = true;
    second_ = second;
    firstFrame_ = label.frames;
    maxFrame_ = label.frames;
    framesSeen_ = 0;
  }
  if (label.frames > maxFrame_) maxFrame_ = label.frames;
  if (label.frames != lastFrame_ || framesSeen_ == 0) ++framesSeen_;
  lastFrame_ = label.frames;

  if (sampleRate <= 0) {
    haveLast_ = false;
    haveAnchor_ = false;
  } else {
    // A first answer from the spacing of two frames in a row.
    if (haveLast_ && startSample > lastStart_) {
      const double fps = sampleRate / (startSample - lastStart_);
      for (int candidate : {24, 25, 30}) {
        if (std::fabs(fps - candidate) < candidate * 0.015 && candidate > highestEver_) provisionalFps_ = candidate;
      }
    }
    haveLast_ = true;
    lastStart_ = startSample;
    measureSpacing(label, startSample, sampleRate);
  }
  if (highestEver_ >= 25) provisionalFps_ = 30;

  // The drop-frame flag: one wrong bit changes nothing. Believed once it is set on a few frames in a row
  // whose labels count 30; labels of 24 or 25 clear it.
  const int fps = labelFps();
  if (fps == 24 || fps == 25) {
    dropFlags_ = 0;
    dropConfirmed_ = false;
  } else if (fps == 30) {
    dropFlags_ = dropFlag ? dropFlags_ + 1 : 0;
    if (dropFlags_ >= kDropFlagFrames) dropConfirmed_ = true;
  }
  answer_ = answer();
}

void LtcRateFinder::measureSpacing(const TimecodeLabel& label, double startSample, double sampleRate) {
  const int fps = labelFps();
  if (fps != 24 && fps != 30) {
    haveAnchor_ = false;
    return;
  }
  if (haveAnchor_ && anchorFps_ == fps) {
    const std::int64_t frames = frameCountOfLabel(label, fps, false) - frameCountOfLabel(anchorLabel_, fps, false);
    const double samples = startSample - anchorStart_;
    // The samples the frames take at the labelled rate, and at 1000/1001 of it.
    const double atLabelled = static_cast<double>(frames) * sampleRate / fps;
    const double allowance = sampleRate / fps * kJitterFrames + atLabelled * kClockError;
    const bool oneRun = frames > 0 && samples >= atLabelled - allowance &&
                        samples <= atLabelled * 1001.0 / 1000.0 + allowance;
    if (oneRun && samples <= kLongestSpanSeconds * sampleRate) {
      if (samples >= kSpacingSeconds * sampleRate) {
        spacingFps_ = fps;
        slow_ = static_cast<double>(frames) * sampleRate / samples < fps * kSlowRatio;
      }
      return;
    }
  }
  // A label that does not follow (or a span long enough to hide one): counted afresh from here.
  haveAnchor_ = true;
  anchorFps_ = fps;
  anchorLabel_ = label;
  anchorStart_ = startSample;
}

void LtcRateFinder::restartSpacing() {
  haveLast_ = false;
  haveAnchor_ = false;
}

int LtcRateFinder::labelFps() const {
  if (wholeSeconds_ >= 2 && isLabelFps(highestWhole_)) return highestWhole_;
  return provisionalFps_;
}

LtcRate LtcRateFinder::answer() const {
  if (dropConfirmed_) return LtcRate::Fps2997Drop;
  switch (labelFps()) {
    case 25: return LtcRate::Fps25;
    case 24:
      if (spacingFps_ == 24 && slow_) return LtcRate::Fps23976;
      return LtcRate::Fps24;
    case 30:
      // A flag not believed yet: the answer before it stands (none at the start of a drop-frame signal,
      // so it does not begin as 30).
      if (dropFlags_ > 0) return answer_;
      if (spacingFps_ == 30 && slow_) return LtcRate::Fps2997;
      return LtcRate::Fps30;
    default: break;
  }
  return LtcRate::FromSignal;
}

bool LtcRateFinder::confirmed() const {
  if (dropConfirmed_) return true;
  if (wholeSeconds_ < 2 || !isLabelFps(highestWhole_)) return false;
  return highestWhole_ == 25 || spacingFps_ == highestWhole_;
}

}  // namespace tarvo
