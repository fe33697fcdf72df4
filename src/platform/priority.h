// Scheduling priority of the calling thread.
//
// The worker must wake on time even when every core is busy: a tick more than a period late is dropped.
// raiseThisThreadPriority() asks for real-time scheduling (Linux: SCHED_FIFO at a low real-time
// priority; needs root, CAP_SYS_NICE or an rtprio limit). The worker sleeps between ticks and spins
// at most a short bounded stretch, so it never holds a core. Returns false with the reason kept
// (platform_error.h) when the platform refuses; the thread then keeps its priority.
//
// A capture thread (LTC audio) asks for ThreadPriority::Capture: above normal threads, below the
// worker (Linux: SCHED_FIFO at a lower real-time priority; Windows: THREAD_PRIORITY_HIGHEST). It
// waits on its device between reads, so it never holds a core either.
#pragma once

#include <string>

#include "platform/platform_error.h"

namespace tarvo {

enum class ThreadPriority { Worker, Capture };

bool raiseThisThreadPriority(ThreadPriority priority = ThreadPriority::Worker);

// The worker's, with the reason also copied into `reason` (the engine's older call).
inline bool raiseThisThreadPriority(std::string& reason) {
  if (raiseThisThreadPriority()) return true;
  reason = lastPlatformErrorText();
  return false;
}

}  // namespace tarvo
