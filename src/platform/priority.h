// Scheduling priority of the calling thread.
//
// The worker must wake on time even when every core is busy: a tick more than a period late is dropped.
// raiseThisThreadPriority() asks for real-time scheduling (Linux: SCHED_FIFO at a low real-time
// priority; needs root, CAP_SYS_NICE or an rtprio limit). The worker sleeps between ticks and spins
// at most a short bounded stretch, so it never holds a core. Returns false with the reason kept
// (platform_error.h) when the platform refuses; the thread then keeps its priority.
#pragma once

#include <string>

#include "platform/platform_error.h"

namespace tarvo {

bool raiseThisThreadPriority();

// The same, with the reason also copied into `reason` (the engine's older call).
inline bool raiseThisThreadPriority(std::string& reason) {
  if (raiseThisThreadPriority()) return true;
  reason = lastPlatformErrorText();
  return false;
}

}  // namespace tarvo
