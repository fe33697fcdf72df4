// The system clock under clock.cpp, implemented by clock_<os>.cpp. For src/platform only.
#pragma once

#include <cstdint>

namespace tarvo::clock_os {

// The system's monotonic clock in whole microseconds from an origin of its own. Safe to call during
// static initialisation.
std::uint64_t monotonicMicros();
// Sleeps until monotonicMicros() reads at least `deadline` (returns at once when it is past).
void sleepUntilMonotonicMicros(std::uint64_t deadline);

}  // namespace tarvo::clock_os
