// How the worker waits between iterations.
//
// The engine keeps its free-run ticks on a grid (EncoderManager::tickDecision), so a tick that comes a
// little late costs no tick: the rate holds whatever the wake-up lateness, and pacing only has to keep
// the tick-interval jitter well below a period. Two ways to wait:
//
// - Sleep (the program's): sleep on an absolute deadline to the due time, capped at kPollInterval so
//   the inputs are still polled about a thousand times a second. Optionally the last spinWindow()
//   microseconds before the tick are busy-waited instead (0 by default: the benchmark shows a quiet
//   machine wakes within a few tens of microseconds, and a loaded one is late by more than any short
//   spin could save). The worker asks for real-time priority (platform/priority.h): with every core
//   busy, a normal-priority thread wakes milliseconds late however it waits.
// - Spin: sleep 1 ms while the tick is more than 3 ms away, otherwise yield in a tight loop. Kept to
//   compare against in the benchmark; it holds a core at 100%.
//
// Units: microseconds of the engine clock (elapsedMicros). Threads: the worker only.
#pragma once

#include <cstdint>

namespace tarvo {

enum class PacingMode { Sleep, Spin };

class TickPacer {
 public:
  static constexpr std::uint64_t kPollInterval = 1000;
  // Longest busy-wait setSpinWindow() accepts.
  static constexpr std::uint64_t kMaxSpinWindow = 200;

  explicit TickPacer(PacingMode mode = PacingMode::Sleep) : mode_(mode) {}

  // Waits before the next iteration. dueMicros: the first clock value at which a tick is due.
  // With external timecode the ticks follow the source, so the worker just polls every millisecond.
  void pace(std::uint64_t dueMicros, bool externalTimecode);

  PacingMode mode() const { return mode_; }
  void setMode(PacingMode mode) { mode_ = mode; }
  std::uint64_t spinWindow() const { return spinWindow_; }
  void setSpinWindow(std::uint64_t micros) { spinWindow_ = micros < kMaxSpinWindow ? micros : kMaxSpinWindow; }

 private:
  PacingMode mode_;
  std::uint64_t spinWindow_ = 0;
};

}  // namespace tarvo
