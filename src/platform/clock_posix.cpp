#include "platform/clock.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "platform/platform_error.h"

namespace tarvo {
namespace {

std::uint64_t monotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Taken during static initialisation, before main(): "since program start".
const std::uint64_t kStartMicros = monotonicMicros();

}  // namespace

std::uint64_t elapsedMicros() { return monotonicMicros() - kStartMicros; }
std::uint64_t elapsedMillis() { return elapsedMicros() / 1000u; }
double elapsedSeconds() { return static_cast<double>(elapsedMicros()) / 1e6; }

void sleepUntilMicros(std::uint64_t deadline) {
  std::uint64_t absolute = deadline + kStartMicros;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(absolute / 1000000u);
  ts.tv_nsec = static_cast<long>((absolute % 1000000u) * 1000u);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void sleepForMicros(std::uint64_t micros) { sleepUntilMicros(elapsedMicros() + micros); }

void requestTimerResolution() {}

bool setPreciseTimersForThisThread() {
  if (prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) != 0) return failedCall(errno, "timer slack");
  return true;
}

bool setThisThreadName(const char* name) {
  char shortName[16] = {};
  for (int i = 0; i < 15 && name[i] != '\0'; ++i) shortName[i] = name[i];
  const int result = pthread_setname_np(pthread_self(), shortName);
  if (result != 0) return failedCall(result, "thread name");
  return true;
}

double thisThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace tarvo
