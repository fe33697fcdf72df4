// Where a tick's samples come from instead of the live encoders while it is active: a take being
// played back. The engine keeps its tick grid, delay and release path; only the samples of each tick
// (and the timecode they carry) come from the source.
//
// Threads: active() and samplesForTick() on the worker with the manager's lock held; whoever swaps
// what the source plays does so under that lock too.
#pragma once

#include <cstdint>
#include <vector>

#include "model/camera.h"

namespace tarvo {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // True while the source supplies the ticks' samples.
  virtual bool active() const = 0;
  // The samples of the tick at `tickTime` (engine clock, microseconds): `out` holds `count` entries
  // when it returns (entries past it are kept for their storage); each carries its camera name and
  // timecode. May return 0 (nothing due at this tick). Once it has nothing more, active() turns false.
  virtual std::size_t samplesForTick(std::uint64_t tickTime, std::vector<CameraSample>& out) = 0;
  // The frame rate the coming samples were stamped at, when the source knows it (a take carries its
  // own): the outputs then declare that rate, not the operator's. False: the operator's rate holds.
  virtual bool frameRate(std::int32_t& numerator, std::int32_t& denominator, bool& dropFrame) const {
    (void)numerator;
    (void)denominator;
    (void)dropFrame;
    return false;
  }
};

}  // namespace tarvo
