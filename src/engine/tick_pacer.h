// How the worker waits between iterations.
//
// The engine keeps its free-run ticks on a grid (EncoderManager::tickDecision), so a tick that comes a
// little late costs no tick: the rate holds whatever the wake-up lateness, and pacing only has to keep
// the tick-interval jitter well below a period. TickPacer, the program's way, sleeps on an absolute
// deadline to the due time, capped at kPollInterval so the inputs are still polled about a thousand
// times a second. Optionally the last spinWindow() microseconds before the tick are busy-waited instead
// (0 by default: a quiet machine wakes within a few tens of microseconds, and a loaded one is late by
// more than any short spin could save). The worker asks for real-time priority (platform/priority.h):
// with every core busy, a normal-priority thread wakes milliseconds late however it waits.
//
// Other ways of waiting (the benchmark compares some) implement WorkerPacing and are handed to the
// engine before it starts.
//
// Units: microseconds of the engine clock (elapsedMicros). Threads: the worker only.
#pragma once

#include <cstdint>

namespace tarvo {

class WorkerPacing {
 public:
  virtual ~WorkerPacing() = default;
  // Waits before the next iteration. dueMicros: the first clock value at which a tick is due.
  // With external timecode the ticks follow the source, so the worker just polls.
  virtual void pace(std::uint64_t dueMicros, bool externalTimecode) = 0;
};

class TickPacer : public WorkerPacing {
 public:
  static constexpr std::uint64_t kPollInterval = 1000;
  // Longest busy-wait setSpinWindow() accepts.
  static constexpr std::uint64_t kMaxSpinWindow = 200;

  void pace(std::uint64_t dueMicros, bool externalTimecode) override;

  std::uint64_t spinWindow() const { return spinWindow_; }
  void setSpinWindow(std::uint64_t micros) { spinWindow_ = micros < kMaxSpinWindow ? micros : kMaxSpinWindow; }

 private:
  std::uint64_t spinWindow_ = 0;
};

}  // namespace tarvo
