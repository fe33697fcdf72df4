// Smoothing of an encoder's raw count: the One Euro filter (Casiez, Roussel and Vogel, CHI 2012), a
// first-order low-pass whose cutoff rises with the speed of the signal. A still ring gets the minimum
// cutoff (steady, jitter cut down), a fast pull a high one (little lag).
//
//   cutoff = minCutoff + speedCoefficient * |filtered speed|      Hz; speed in counts per second
//   alpha  = 1 / (1 + tau / dt),  tau = 1 / (2 pi cutoff)         dt in seconds since the last value
//
// The speed is the change from the last filtered value, itself low-passed at kSpeedCutoff. The first
// value after a reset passes through unchanged. Plain arithmetic on doubles: no allocation, any
// thread that owns the object (the engine's worker).
#pragma once

#include <cmath>

namespace tarvo {

struct SmoothingSettings {
  static constexpr float kDefaultMinCutoff = 1.0f;          // Hz
  static constexpr float kDefaultSpeedCoefficient = 0.005f;  // per count/s
  bool on = false;
  float minCutoff = kDefaultMinCutoff;
  float speedCoefficient = kDefaultSpeedCoefficient;
  bool operator==(const SmoothingSettings&) const = default;
};

// The ranges the window and the settings file keep the two settings in.
inline constexpr float kMinSmoothingCutoff = 0.01f;
inline constexpr float kMaxSmoothingCutoff = 100.0f;
inline constexpr float kMaxSpeedCoefficient = 10.0f;

class OneEuroFilter {
 public:
  static constexpr double kSpeedCutoff = 1.0;  // Hz

  void reset() { primed_ = false; }
  bool primed() const { return primed_; }
  double value() const { return value_; }

  // The filtered value of `x`, measured `dtSeconds` after the previous one. A dt that is not positive
  // (two values at the same instant) leaves the filter as it is.
  double filter(double x, double dtSeconds, double minCutoff, double speedCoefficient) {
    if (!primed_ || !std::isfinite(value_)) {
      primed_ = true;
      value_ = x;
      speed_ = 0.0;
      return value_;
    }
    if (!(dtSeconds > 0.0)) return value_;
    const double speed = (x - value_) / dtSeconds;
    speed_ += alpha(kSpeedCutoff, dtSeconds) * (speed - speed_);
    const double cutoff = minCutoff + speedCoefficient * std::fabs(speed_);
    value_ += alpha(cutoff, dtSeconds) * (x - value_);
    return value_;
  }

 private:
  static double alpha(double cutoff, double dtSeconds) {
    constexpr double kTwoPi = 6.283185307179586;
    if (!(cutoff > 0.0)) return 1.0;
    const double tau = 1.0 / (kTwoPi * cutoff);
    return 1.0 / (1.0 + tau / dtSeconds);
  }

  bool primed_ = false;
  double value_ = 0.0;
  double speed_ = 0.0;
};

}  // namespace tarvo
