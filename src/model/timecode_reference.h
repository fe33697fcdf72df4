// A timecode that runs with an outside clock (LTC audio from the camera or the sync generator): at each
// tick the engine asks it for the label at the tick's moment. While it has a signal it stamps every
// sample; without one the free-run generator does (engine/timecode.h).
//
// Units: microseconds of the engine clock (platform/clock.h, elapsedMicros).
// Threads: locked() and timecodeAt() are called by the worker with the manager's lock held; they never
// wait for the reader (no lock it holds) and do not allocate once `out.text` has grown.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo {

struct ReferenceTimecode {
  std::string text;  // "HH:MM:SS:FF", ";" before the frames when drop-frame
  std::int32_t rateNumerator = 25;
  std::int32_t rateDenominator = 1;
  bool dropFrame = false;
};

class TimecodeReference {
 public:
  virtual ~TimecodeReference() = default;
  // True while a signal is decoded (configured, locked and not lost).
  virtual bool locked() const = 0;
  // The label at `micros`: the last decoded frame advanced by the time since that frame began. False
  // (and `out` untouched) without a signal.
  virtual bool timecodeAt(std::uint64_t micros, ReferenceTimecode& out) const = 0;
};

}  // namespace tarvo
