// Timecode labels as LTC carries them, and how the LTC reader finds the frame rate of a signal.
//
// A label is hours, minutes, seconds and frames. Counting frames since 00:00:00:00 lets a label be
// advanced by any number of frames: at 29.97 drop-frame the labels ;00 and ;01 are skipped at the start
// of every minute but each tenth (00:00:59;29 is followed by 00:01:00;02, 00:09:59;29 by 00:10:00;00).
// The count wraps at 24 hours.
//
// The rate of a signal: the bits carry only the labels and the drop-frame flag. The highest frame
// number of a whole second of labels plus one gives 24, 25 or 30 (taken once two whole seconds were
// seen: a frame the decoder missed at the end of a second makes it look short, never long); the flag
// marks 29.97 drop-frame, believed once a few frames in a row carry it while the labels count 30 (a
// single wrong bit changes nothing; labels of 24 or 25 clear it).
// 23.976 has the labels of 24, and 29.97 without drop-frame those of 30: they run 0.1 % slower. The
// frames' spacing against the capture clock tells them apart: the labels counted from an anchor frame
// against the samples between the two, over at least kSpacingSeconds (a missed frame changes nothing,
// a label that does not follow starts the count again, and so does a span over ten seconds; the
// allowance for the decoder's jitter is a part of a frame, and for the capture clock's error a part of
// the span). Until then a signal labelled 24 or 30 is given the nominal 24 or 30: its labels are right
// whatever the rate, so they are stamped from the first frames, and the rate changes once at most,
// to 23.976 or 29.97 when the spacing says so.
// Until a whole second was seen the spacing of the frames in samples gives a first answer.
//
// Threads: any; LtcRateFinder is used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

enum class LtcRate { FromSignal, Fps23976, Fps24, Fps25, Fps2997, Fps2997Drop, Fps30 };

// Every choice, in the order the menus list them.
inline constexpr LtcRate kLtcRates[] = {LtcRate::FromSignal, LtcRate::Fps23976, LtcRate::Fps24, LtcRate::Fps25,
                                       LtcRate::Fps2997,    LtcRate::Fps2997Drop, LtcRate::Fps30};

struct LtcRateInfo {
  int labelFps;  // frames per labelled second: 24, 25 or 30
  std::int32_t numerator;
  std::int32_t denominator;
  bool dropFrame;
  const char* name;  // "25", "29.97 DF", ...
};

// FromSignal has no rate of its own: it gives the 25 fps entry named "From the signal".
const LtcRateInfo& ltcRateInfo(LtcRate rate);
// The rate as settings.xml keeps it: "" for FromSignal, else its name ("23.976", "24", "25",
// "29.97", "29.97 DF", "30").
std::string_view ltcRateSettingText(LtcRate rate);
// The reverse; white space around the text is ignored. Nothing for a text that names no rate.
std::optional<LtcRate> ltcRateFromSettingText(std::string_view text);

struct TimecodeLabel {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  int frames = 0;
  bool operator==(const TimecodeLabel&) const = default;
};

// Frames since 00:00:00:00 at `labelFps` (drop-frame only at 30).
std::int64_t frameCountOfLabel(const TimecodeLabel& label, int labelFps, bool dropFrame);
// The label of a frame count; any count (negative too) is taken modulo 24 hours.
TimecodeLabel labelOfFrameCount(std::int64_t count, int labelFps, bool dropFrame);
inline TimecodeLabel advanceLabel(const TimecodeLabel& label, std::int64_t frames, int labelFps, bool dropFrame) {
  return labelOfFrameCount(frameCountOfLabel(label, labelFps, dropFrame) + frames, labelFps, dropFrame);
}
// "HH:MM:SS:FF", ";" before the frames when drop-frame. Allocates nothing once `out` has held 11
// characters.
void formatTimecodeLabel(const TimecodeLabel& label, bool dropFrame, std::string& out);

class LtcRateFinder {
 public:
  static constexpr double kSpacingSeconds = 2.0;

  // One decoded frame: its label, its drop-frame flag, and the position of its first sample in the
  // capture (`sampleRate` 0 when the timing is unknown).
  void add(const TimecodeLabel& label, bool dropFlag, double startSample, double sampleRate);
  // The capture restarted (an overrun): sample positions no longer follow from the ones before. What
  // was found so far is kept.
  void restartSpacing();
  void reset() { *this = LtcRateFinder{}; }
  // FromSignal until the signal gave an answer; for labels of 24 or 30 the nominal rate until the
  // spacing told it from 23.976 or 29.97.
  LtcRate rate() const { return answer_; }
  // True once whole seconds of labels gave the rate, and for 24 and 30 the spacing told them from
  // 23.976 and 29.97 (or the drop-frame flag gave it).
  bool confirmed() const;

 private:
  // 24, 25 or 30 frames per labelled second as far as known (whole seconds, else the labels and
  // spacing seen); 0 while unknown.
  int labelFps() const;
  // The answer after the frame just added.
  LtcRate answer() const;
  void measureSpacing(const TimecodeLabel& label, double startSample, double sampleRate);

  bool dropConfirmed_ = false;
  int provisionalFps_ = 0;
  bool haveSecond_ = false;
  int second_ = -1;       // seconds of the day of the current labels
  int firstFrame_ = 0;    // first frame number seen in it
  int lastFrame_ = 0;
  int maxFrame_ = 0;
  int framesSeen_ = 0;
  int highestEver_ = 0;
  int highestWhole_ = 0;  // frames in the longest whole second seen
  int wholeSeconds_ = 0;
  int dropFlags_ = 0;     // consecutive frames with the flag, their labels counting 30
  LtcRate answer_ = LtcRate::FromSignal;

  // The spacing: the anchor frame, and the frame before this one.
  bool haveAnchor_ = false;
  int anchorFps_ = 0;
  TimecodeLabel anchorLabel_;
  double anchorStart_ = 0;
  bool haveLast_ = false;
  double lastStart_ = 0;
  int spacingFps_ = 0;  // the labelled rate the spacing was measured against over kSpacingSeconds
  bool slow_ = false;   // and found 1000/1001 of it
};

}  // namespace tarvo
