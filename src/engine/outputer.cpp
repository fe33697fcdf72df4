/*
 * Recomputes the worker's tick period whenever the output rate changes.
 */
#include "engine/outputer.h"

#include <algorithm>

namespace tarvo {

Outputer::Outputer() : outputRate("Output Rate", 500, kMinRate, kMaxRate) {
  outputRate.addListener([this](const std::int32_t& rate) {
    if (rate < kMinRate || rate > kMaxRate) {
      outputRate.set(std::clamp(rate, kMinRate, kMaxRate));  // notifies again with the clamped rate
      // Leaving here keeps a rate of 0 out of the division below.
      return;
    }
    // Nanoseconds, fraction dropped: rate 500 stores 2000000.
    tickPeriod.store(static_cast<std::uint64_t>(1.0 / static_cast<double>(rate) * 1000000000.0));
  });
}

}  // namespace tarvo
