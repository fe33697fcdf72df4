#include <windows.h>

#include "platform/platform_error.h"
#include "platform/priority.h"

namespace tarvo {

bool raiseThisThreadPriority() {
  // Time-critical within the process's class: above every normal thread, without the real-time
  // class (which would starve the system's own input and network threads).
  if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
    return failedCall(static_cast<int>(GetLastError()), "thread priority refused");
  }
  return true;
}

}  // namespace tarvo
