// What the worker hands a released sample to. The three network outputs implement it; tests use it
// to see what the engine releases.
//
// Threads: both operations are called by the worker thread with the manager's lock held.
#pragma once

#include <cstdint>

#include "engine/camera.h"

namespace tarvo {

// Timing of the tick that is being sampled, handed to every output before the tick's samples are made.
struct TickTiming {
  std::int32_t frameRateNumerator = 25;
  std::int32_t frameRateDenominator = 1;
  bool externalTiming = false;  // the timecode comes from devices on the network
  bool dropFrame = false;       // drop-frame timecode is in effect
};

class SampleOutput {
 public:
  virtual ~SampleOutput() = default;
  virtual void setTiming(const TickTiming&) {}
  virtual void send(const CameraSample& sample) = 0;
};

}  // namespace tarvo
