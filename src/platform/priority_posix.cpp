#include <pthread.h>
#include <sched.h>

#include "platform/platform_error.h"
#include "platform/priority.h"

namespace tarvo {

bool raiseThisThreadPriority() {
  sched_param param{};
  param.sched_priority = 10;  // above normal threads, below the kernel's own real-time threads
  int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (rc != 0) return failedCall(rc, "real-time scheduling refused");
  return true;
}

}  // namespace tarvo
