#include "model/one_euro_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace tarvo {
namespace {

// 1000 values a second, as the worker ticks at its highest rate.
constexpr double kDt = 0.001;
constexpr SmoothingSettings kSettings{true, 1.0f, 0.005f};

double standardDeviation(const std::vector<double>& values, double mean) {
  double sum = 0;
  for (double v : values) sum += (v - mean) * (v - mean);
  return std::sqrt(sum / static_cast<double>(values.size()));
}

// A repeatable noise of +-5 counts (a linear congruential sequence, the same on every platform).
struct Noise {
  std::uint32_t state = 12345;
  double next() {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 10.0 - 5.0;
  }
};

// A still ring whose count jitters by +-5: the output's spread is cut by at least five times.
TEST(OneEuroFilter, StillInputJitterIsCutAtLeastFiveTimes) {
  OneEuroFilter filter;
  Noise noise;
  std::vector<double> in, out;
  for (int i = 0; i < 4000; ++i) {
    const double x = 10000.0 + noise.next();
    const double y = filter.filter(x, kDt, kSettings.minCutoff, kSettings.speedCoefficient);
    if (i >= 1000) {  // after the first second, when the filter has settled
      in.push_back(x);
      out.push_back(y);
    }
  }
  const double jitterIn = standardDeviation(in, 10000.0);
  const double jitterOut = standardDeviation(out, 10000.0);
  std::printf("still input: jitter %.3f counts in, %.3f out, cut %.1f times\n", jitterIn, jitterOut, jitterIn / jitterOut);
  EXPECT_GE(jitterIn / jitterOut, 5.0);
}

// A fast pull (100,000 counts a second, 100 counts a value) with the same jitter: the output follows
// less than two values behind.
TEST(OneEuroFilter, FastRampLagsLessThanTwoSamples) {
  OneEuroFilter filter;
  Noise noise;
  constexpr double kCountsPerSample = 100.0;
  double lagSum = 0;
  int lagCount = 0;
  for (int i = 0; i < 600; ++i) {
    const double ideal = 1000.0 + kCountsPerSample * i;
    const double y = filter.filter(ideal + noise.next(), kDt, kSettings.minCutoff, kSettings.speedCoefficient);
    if (i >= 300) {
      lagSum += (ideal - y) / kCountsPerSample;
      ++lagCount;
    }
  }
  const double lag = lagSum / lagCount;
  std::printf("ramp of 100 counts a sample: lag %.2f samples\n", lag);
  EXPECT_LT(lag, 2.0);
  EXPECT_GT(lag, -0.5);
}

// A step of 1000 counts: no overshoot, within one count after a quarter of a second, and the first
// value after a reset passes through.
TEST(OneEuroFilter, StepSettlesWithoutOvershoot) {
  OneEuroFilter filter;
  EXPECT_EQ(filter.filter(500.0, kDt, kSettings.minCutoff, kSettings.speedCoefficient), 500.0);
  double y = 0;
  double highest = 0;
  int within = -1;
  for (int i = 0; i < 1000; ++i) {
    y = filter.filter(1500.0, kDt, kSettings.minCutoff, kSettings.speedCoefficient);
    highest = std::max(highest, y);
    if (within < 0 && std::fabs(1500.0 - y) < 1.0) within = i + 1;
  }
  std::printf("step of 1000 counts: within 1 count after %d samples\n", within);
  EXPECT_LE(highest, 1500.0);
  EXPECT_GT(within, 0);
  EXPECT_LE(within, 250);
  // A value at the same instant changes nothing; a reset starts again from the next value.
  EXPECT_EQ(filter.filter(9999.0, 0.0, kSettings.minCutoff, kSettings.speedCoefficient), y);
  filter.reset();
  EXPECT_EQ(filter.filter(42.0, kDt, kSettings.minCutoff, kSettings.speedCoefficient), 42.0);
}

}  // namespace
}  // namespace tarvo
