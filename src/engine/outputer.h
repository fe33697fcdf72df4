// Output rate and the tick period derived from it.
//
// tickPeriod is in nanoseconds and is read by the worker without the manager's lock. "Output Rate"
// outside 1..1000 (possible from a hand-edited settings file) is brought back into the range by the
// listener, so the period is always 1 ms .. 1 s.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/parameter.h"

namespace tarvo {

class Outputer {
 public:
  static constexpr std::int32_t kMinRate = 1;
  static constexpr std::int32_t kMaxRate = 1000;

  Outputer();
  Outputer(const Outputer&) = delete;
  Outputer& operator=(const Outputer&) = delete;

  std::uint64_t tickPeriodMicros() const { return tickPeriod.load() / 1000u; }

  Parameter<std::int32_t> outputRate;          // "Output Rate", ticks per second in free-run
  std::atomic<std::uint64_t> tickPeriod{2000000};  // ns
};

}  // namespace tarvo
