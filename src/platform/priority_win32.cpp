#include <windows.h>

#include "platform/platform_error.h"
#include "platform/priority.h"

namespace tarvo {

bool raiseThisThreadPriority(ThreadPriority priority) {
  // Time-critical within the process's class for the worker: above every normal thread, without the
  // real-time class (which would starve the system's own input and network threads). A capture
  // thread one step below.
  const int level = priority == ThreadPriority::Worker ? THREAD_PRIORITY_TIME_CRITICAL : THREAD_PRIORITY_HIGHEST;
  if (!SetThreadPriority(GetCurrentThread(), level)) {
    return failedCall(static_cast<int>(GetLastError()), "thread priority refused");
  }
  return true;
}

}  // namespace tarvo
