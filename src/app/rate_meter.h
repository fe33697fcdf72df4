// Per-second figures from running totals (values received, datagrams sent, send errors, ticks) that
// the worker and input threads count with cheap atomics. The GUI reads each total once a frame and
// feeds it here with the frame's time; every second or so the increase over the window that just
// ended becomes the figure shown until the next window ends. No timer: a window ends on the first
// frame at least kWindowSeconds after it began (frames come at least 20 times a second while the
// window is shown).
//
// Threads: one thread (the window's, or the headless loop's).
#pragma once

#include <cstdint>

namespace tarvo {

class RateMeter {
 public:
  static constexpr double kWindowSeconds = 1.0;

  // The total counted so far, read at `now` (seconds on any steady clock). The first call only
  // starts a window; a total lower than the last one (a counter that started again) does the same.
  void update(std::uint64_t total, double now) {
    if (!started_ || total < windowTotal_) {
      started_ = true;
      windowTotal_ = total;
      windowStart_ = now;
      return;
    }
    const double elapsed = now - windowStart_;
    if (elapsed < kWindowSeconds) return;
    lastCount_ = total - windowTotal_;
    perSecond_ = static_cast<double>(lastCount_) / elapsed;
    measured_ = true;
    windowTotal_ = total;
    windowStart_ = now;
  }

  // The increase per second over the last window that ended; 0 until one has.
  double perSecond() const { return perSecond_; }
  // The increase during the last window that ended (about the last second).
  std::uint64_t lastCount() const { return lastCount_; }
  bool measured() const { return measured_; }

 private:
  bool started_ = false;
  bool measured_ = false;
  std::uint64_t windowTotal_ = 0;
  double windowStart_ = 0;
  std::uint64_t lastCount_ = 0;
  double perSecond_ = 0;
};

}  // namespace tarvo
