// The clock helpers that are the same on every system: program time from the system's monotonic
// clock. The clock and the sleep themselves are in clock_<os>.cpp.
#include "platform/clock.h"

#include "platform/clock_os.h"

namespace tarvo {
namespace {

// Taken during static initialisation, before main(): "since program start".
const std::uint64_t kStartMicros = clock_os::monotonicMicros();

}  // namespace

std::uint64_t elapsedMicros() { return clock_os::monotonicMicros() - kStartMicros; }
std::uint64_t elapsedMillis() { return elapsedMicros() / 1000u; }
double elapsedSeconds() { return static_cast<double>(elapsedMicros()) / 1e6; }

void sleepUntilMicros(std::uint64_t deadline) { clock_os::sleepUntilMonotonicMicros(deadline + kStartMicros); }
void sleepForMicros(std::uint64_t micros) { sleepUntilMicros(elapsedMicros() + micros); }

}  // namespace tarvo
