// Which timecode stamps a tick, and the timing the outputs are told about.
//
// Three sources, in order of precedence:
//  - a timecode reference (LTC) with a signal: each free-run tick carries the reference's label at the
//    tick's own time, and its frame rate and drop-frame flag go to the outputs;
//  - otherwise the network devices' external timecode, while active: a tick follows each new text, and
//    a text unchanged for more than kStallMicros counts as stalled (one warning; the caller clears the
//    source so the next decision runs free again);
//  - otherwise free-run: the wall clock at the tick's grid point (not at the moment the worker woke, so
//    a made-up tick carries its own timecode) at the operator's frame rate.
// While a take plays, the played samples' timecode shows as the current one (showPlayed).
//
// When free-run ticks fall (the grid) is the manager's business; this class is told about each tick
// as it is made and keeps what the tick was stamped with. Going from the reference to anything else
// logs "LTC signal lost" once; going to the reference logs "Timecode from LTC" once.
//
// Inputs are plain values: the external text, the reference's label (already asked for the tick's
// time by the caller, or none), the frame-rate settings, the clock. Times are microseconds of the
// engine clock; the wall clock is in 100-ns units since 1970.
//
// Threads: the worker with the manager's lock held, or a GUI thread under that lock (text()). The one
// exception is referenceInUse(), an atomic any thread may read. The current text is assigned in place,
// so once it has grown a tick allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "model/sample_output.h"
#include "model/timecode_reference.h"

namespace tarvo {

// The operator's timecode settings ("TC Frame Rate" index and "Drop Frame") and the free-run output rate.
struct TimecodeSettings {
  std::int32_t frameRate = 2;
  bool dropFrame = false;
  std::int32_t outputRate = 500;
};

class TimecodeChoice {
 public:
  // How long an unchanged external text is taken as running (microseconds).
  static constexpr std::uint64_t kStallMicros = 1000000;

  enum class Source { None, FreeRun, Reference, External, Played };

  // What the external timecode asks for at a decision.
  enum class ExternalStep {
    Tick,     // a new text, now the current one: make a tick, then call externalTicked()
    Hold,     // the same text as before: no tick
    Stalled,  // the same text for longer than kStallMicros: warned; the source is to be cleared
  };

  TimecodeChoice() = default;
  TimecodeChoice(const TimecodeChoice&) = delete;
  TimecodeChoice& operator=(const TimecodeChoice&) = delete;

  // The external source drives the ticks only while no reference has a signal.
  static bool externalDrives(bool referenceLocked, bool externalActive) { return !referenceLocked && externalActive; }

  // A decision while the external timecode drives the ticks: `text` is the source's text at `now`.
  ExternalStep external(std::string text, std::uint64_t now);
  // The tick that external() asked for was made at `now`; the stall is measured from here.
  void externalTicked(std::uint64_t now) { lastChange_ = now; }

  // A free-run tick due at `due`, made by the worker at `now` (>= due) when the wall clock read `wall`.
  // `label`: the reference's label at `due`, or null when it gave none.
  void freeRun(const ReferenceTimecode* label, const TimecodeSettings& settings, std::uint64_t due, std::uint64_t now,
               std::uint64_t wall);

  // A played take's timecode becomes the current one.
  void showPlayed(const std::string& text);

  // The timing for the outputs at a tick. externalTiming: the tick was driven by the external timecode
  // (the samples then come once a frame rather than at the output rate).
  TickTiming timing(const TimecodeSettings& settings, bool externalTiming) const;

  // The last tick's timecode text ("" before the first).
  const std::string& text() const { return text_; }
  Source source() const { return source_; }
  // The clock at the last external tick (0 before the first).
  std::uint64_t lastChange() const { return lastChange_; }
  // Whether the last tick's timecode came from the reference; any thread.
  bool referenceInUse() const { return referenceInUse_.load(std::memory_order_relaxed); }

 private:
  // Logs the loss once when the last tick's timecode came from the reference.
  void noteReferenceUnused();

  std::string text_;
  Source source_ = Source::None;
  std::uint64_t lastChange_ = 0;
  std::atomic<bool> referenceInUse_{false};
  // The frame rate of the reference's last label.
  std::int32_t referenceNumerator_ = 25;
  std::int32_t referenceDenominator_ = 1;
  bool referenceDropFrame_ = false;
};

}  // namespace tarvo
