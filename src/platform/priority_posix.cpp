#include <pthread.h>
#include <sched.h>

#include "platform/platform_error.h"
#include "platform/priority.h"

namespace tarvo {

bool raiseThisThreadPriority(ThreadPriority priority) {
  sched_param param{};
  // Above normal threads, below the kernel's own real-time threads (the service's LimitRTPRIO is the
  // worker's 10).
  param.sched_priority = priority == ThreadPriority::Worker ? 10 : 5;
  int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (rc != 0) return failedCall(rc, "real-time scheduling refused");
  return true;
}

}  // namespace tarvo
