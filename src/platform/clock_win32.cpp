// Windows clocks: the performance counter for the monotonic clock; sleeps on a high-resolution
// waitable timer. The C++ runtime's sleep_for/sleep_until round to whole milliseconds (a wait below
// 1 ms returns at once), too coarse for ticks 1 ms apart.
#include <windows.h>
#include <mmsystem.h>

#include "platform/clock.h"
#include "platform/clock_os.h"
#include "platform/platform_error.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace tarvo {
namespace {

std::int64_t counterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart > 0 ? frequency.QuadPart : 1;
}

// One timer per sleeping thread. High resolution where the system has it (Windows 10 1803 and later),
// else an ordinary one (1 ms steps once requestTimerResolution has asked for them).
struct ThreadTimer {
  HANDLE handle = nullptr;
  ThreadTimer() {
    handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (handle == nullptr) handle = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  ~ThreadTimer() {
    if (handle != nullptr) CloseHandle(handle);
  }
  ThreadTimer(const ThreadTimer&) = delete;
  ThreadTimer& operator=(const ThreadTimer&) = delete;
};

}  // namespace

namespace clock_os {

std::uint64_t monotonicMicros() {
  // Asked for on first use: clock.cpp reads the clock during static initialisation.
  static const std::int64_t frequency = counterFrequency();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const std::int64_t ticks = now.QuadPart;
  // Split so that the multiplication cannot overflow for counters that run for years.
  const std::int64_t seconds = ticks / frequency;
  const std::int64_t rest = ticks % frequency;
  return static_cast<std::uint64_t>(seconds) * 1000000u + static_cast<std::uint64_t>(rest * 1000000 / frequency);
}

void sleepUntilMonotonicMicros(std::uint64_t deadline) {
  thread_local ThreadTimer timer;
  for (;;) {
    const std::uint64_t now = monotonicMicros();
    if (now >= deadline) return;
    const std::uint64_t left = deadline - now;
    if (timer.handle == nullptr) {
      Sleep(static_cast<DWORD>((left + 999) / 1000));
      continue;
    }
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(left * 10);  // relative, in 100 ns units
    if (!SetWaitableTimer(timer.handle, &due, 0, nullptr, nullptr, FALSE)) {
      Sleep(static_cast<DWORD>((left + 999) / 1000));
      continue;
    }
    WaitForSingleObject(timer.handle, INFINITE);
  }
}

}  // namespace clock_os

void requestTimerResolution() {
  // Ordinary waits, Sleep and the scheduler then work in 1 ms steps instead of 15.6 ms; given back by
  // the system when the process ends.
  timeBeginPeriod(1);
}

bool setPreciseTimersForThisThread() { return true; }  // the waitable timer above is already precise

bool setThisThreadName(const char* name) {
  // SetThreadDescription exists from Windows 10 1607 on: looked up, not linked.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto setDescription = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (setDescription == nullptr) return failedCall(ERROR_CALL_NOT_IMPLEMENTED, "thread name");
  wchar_t wide[64] = {};
  for (int i = 0; i < 63 && name[i] != '\0'; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  const HRESULT result = setDescription(GetCurrentThread(), wide);
  if (FAILED(result)) return failedCall(static_cast<int>(result & 0xFFFF), "thread name");
  return true;
}

double thisThreadCpuSeconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0.0;
  auto toSeconds = [](const FILETIME& time) {
    ULARGE_INTEGER value{};
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;
  };
  return toSeconds(kernel) + toSeconds(user);
}

}  // namespace tarvo
