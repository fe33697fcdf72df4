// Clocks and sleeps.
//
// elapsedMicros(): one monotonic clock in whole microseconds since program start; every engine time
// (tick times, release times, the serial idle rule) is read from it. The wall clock is the system's
// real-time clock. sleepUntilMicros() sleeps on the same monotonic clock with an absolute deadline, so
// a late wake-up is not added to the next sleep.
//
// Threads: all functions may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarvo {

std::uint64_t elapsedMicros();
std::uint64_t elapsedMillis();
double elapsedSeconds();

// Absolute sleep until elapsedMicros() reads at least `deadline` (returns at once when it is past).
void sleepUntilMicros(std::uint64_t deadline);
void sleepForMicros(std::uint64_t micros);

// Ask the platform for a 1 ms system timer resolution. Linux timers are already fine-grained: no-op.
void requestTimerResolution();

// Sleeps of the calling thread wake as close to their deadline as the kernel allows (Linux: timer
// slack of 1 ns instead of the default 50 us). Used by the worker thread. False with the reason kept
// (platform_error.h) when refused.
bool setPreciseTimersForThisThread();

// Names the calling thread for profilers and `top -H` (at most 15 characters on Linux). False with
// the reason kept when refused.
bool setThisThreadName(const char* name);

// CPU time consumed by the calling thread, in seconds.
double thisThreadCpuSeconds();

using WallClock = std::chrono::system_clock;

}  // namespace tarvo

namespace tarvo {
// A hint to the processor inside a busy-wait (x86 "pause").
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace tarvo
