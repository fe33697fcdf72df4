/*
 * Stamps each tick: external() or freeRun() settles the current text and source, and timing() then
 * reads the rates for the outputs from the reference flag and label rate those calls leave behind.
 * So timing() has to follow the call that stamped the tick. showPlayed() replaces only the text
 * and the source; the flag and rates stay as they were.
 */
#include "engine/timecode_choice.h"

#include <utility>

#include "engine/timecode.h"
#include "platform/log.h"

namespace tarvo {
namespace {

// The choice is the engine's: its log lines are the manager's.
constexpr const char* kModule = "EncoderManager";

}  // namespace

TimecodeChoice::ExternalStep TimecodeChoice::external(std::string text, std::uint64_t now) {
  if (text != text_) {
    text_ = std::move(text);
    source_ = Source::External;
    noteReferenceUnused();
    return ExternalStep::Tick;
  }
  // Zero means no external tick was made yet, so nothing can have stalled. At exactly 1000000
  // microseconds the answer is still Hold.
  if (lastChange_ != 0 && now - lastChange_ > kStallMicros) {
    logWarning(kModule, "Timecode source stalled; reverting to free-run output");
    return ExternalStep::Stalled;
  }
  return ExternalStep::Hold;
}

void TimecodeChoice::freeRun(const ReferenceTimecode* label, const TimecodeSettings& settings, std::uint64_t due,
                             std::uint64_t now, std::uint64_t wall) {
  if (label != nullptr) {
    text_ = label->text;  // assigned: the storage is kept
    source_ = Source::Reference;
    referenceNumerator_ = label->rateNumerator;
    referenceDenominator_ = label->rateDenominator;
    referenceDropFrame_ = label->dropFrame;
    // exchange() returns the old value, so the notice appears only on the change from unused to in
    // use.
    if (!referenceInUse_.exchange(true, std::memory_order_relaxed)) {
      logNotice(kModule, "Timecode from LTC (" + label->text + ")");
    }
    return;
  }
  noteReferenceUnused();
  // The wall clock at the grid point, not at the wake-up: a made-up tick carries its own timecode.
  const std::uint64_t late100ns = (now - due) * 10;
  // Microseconds times 10 are 100-ns units: due 1000000 and now 1003000 take 30000 off wall. The
  // values are unsigned, so a wall clock below the lateness becomes 0 instead of wrapping.
  text_ = freeRunTimecode(settings.frameRate, settings.dropFrame, wall > late100ns ? wall - late100ns : 0);
  source_ = Source::FreeRun;
}

void TimecodeChoice::showPlayed(const std::string& text) {
  text_ = text;
  source_ = Source::Played;
}

void TimecodeChoice::noteReferenceUnused() {
  if (referenceInUse_.exchange(false, std::memory_order_relaxed)) {
    logWarning(kModule, "LTC signal lost; reverting to free-run timecode");
  }
}

TickTiming TimecodeChoice::timing(const TimecodeSettings& settings, bool externalTiming) const {
  TickTiming timing;
  if (referenceInUse()) {
    timing.frameRateNumerator = referenceNumerator_;
    timing.frameRateDenominator = referenceDenominator_;
    timing.dropFrame = referenceDropFrame_;
  } else {
    const FrameRate rate = frameRateFor(settings.frameRate);
    timing.frameRateNumerator = rate.numerator;
    timing.frameRateDenominator = rate.denominator;
    timing.dropFrame = dropFrameInEffect(settings.frameRate, settings.dropFrame);
  }
  timing.externalTiming = externalTiming;
  // External timing at 25/1 gives a sample rate of 25/1 as well; otherwise an outputRate of 500
  // gives 500/1.
  timing.sampleRateNumerator = externalTiming ? timing.frameRateNumerator : settings.outputRate;
  timing.sampleRateDenominator = externalTiming ? timing.frameRateDenominator : 1;
  return timing;
}

}  // namespace tarvo
