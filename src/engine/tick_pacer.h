// How the worker waits between iterations.
//
// The tick rule is fixed by the engine: a tick when more than one period has passed since the last
// tick, so every microsecond a tick comes late is lost for good and the rate drops. Two ways to wait:
//
// - Precise (the program's): sleep on an absolute deadline to shortly before the tick is due, then
//   busy-wait the last stretch. The stretch ("margin") follows the wake-up lateness actually seen: the
//   99.5th percentile of the last kLatenessWindow sleeps plus a little, at most 0.8 ms, so on a quiet
//   machine the worker spins for tens of microseconds per tick and on a loaded one somewhat longer.
//   The worker also asks for real-time priority (platform/priority.h): with every core busy, a
//   normal-priority thread wakes milliseconds late however it paces itself.
//   Sleeps are capped at kPollInterval so inputs are still polled about a thousand times a second.
// - Spin: sleep 1 ms while the tick is more than 3 ms away, otherwise yield in a tight loop. Kept to
//   compare against in the benchmark; it holds a core at 100%.
//
// Units: microseconds of the engine clock (elapsedMicros). Threads: the worker only.
#pragma once

#include <array>
#include <cstdint>

namespace tarvo {

enum class PacingMode { Precise, Spin };

class TickPacer {
 public:
  static constexpr std::uint64_t kPollInterval = 1000;
  static constexpr std::size_t kLatenessWindow = 1024;

  explicit TickPacer(PacingMode mode = PacingMode::Precise) : mode_(mode) {}

  // Waits before the next iteration. dueMicros: the first clock value at which a tick is due.
  // With external timecode the ticks follow the source, so the worker just polls every millisecond.
  void pace(std::uint64_t dueMicros, bool externalTimecode);
  // The clock value the iteration read for its tick decision: teaches the pacer how long an iteration
  // takes from its return to that read, so the tick decision lands on the due time, not after it.
  void noteClockRead(std::uint64_t clockValue);

  PacingMode mode() const { return mode_; }
  void setMode(PacingMode mode) { mode_ = mode; }
  std::uint64_t margin() const { return margin_; }

 private:
  void recordLateness(std::uint64_t micros);

  PacingMode mode_;
  std::uint64_t margin_ = 200;        // busy-wait stretch before a due tick
  std::uint64_t leadTimes16_ = 0;     // running mean of return-to-clock-read time, times 16
  std::uint64_t returnedAt_ = 0;
  std::array<std::uint32_t, kLatenessWindow> lateness_{};
  std::size_t latenessCount_ = 0;
};

}  // namespace tarvo
