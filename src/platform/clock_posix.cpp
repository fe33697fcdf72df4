/*
 * Supplies the Linux clock and the absolute sleep under clock.cpp, both on CLOCK_MONOTONIC so that
 * a deadline and a reading can be compared, plus settings and CPU time of the calling thread.
 */
#include "platform/clock.h"

#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>

#include "platform/clock_os.h"
#include "platform/platform_error.h"

namespace tarvo {

namespace clock_os {

std::uint64_t monotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

void sleepUntilMonotonicMicros(std::uint64_t deadline) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(deadline / 1000000u);
  ts.tv_nsec = static_cast<long>((deadline % 1000000u) * 1000u);
  // A signal can end the sleep early. The deadline is absolute, so the same value is simply waited
  // for again.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace clock_os

void requestTimerResolution() {}

bool setPreciseTimersForThisThread() {
  if (prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) != 0) return failedCall(errno, "timer slack");
  return true;
}

bool setThisThreadName(const char* name) {
  // Linux refuses names over 15 characters, so longer ones are cut; the zeroed 16th byte ends the
  // string.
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
