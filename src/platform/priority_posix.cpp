#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "platform/priority.h"

namespace tarvo {

bool raiseThisThreadPriority(std::string& reason) {
  sched_param param{};
  param.sched_priority = 10;  // above normal threads, below the kernel's own real-time threads
  int rc = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (rc != 0) {
    reason = std::strerror(rc);
    return false;
  }
  return true;
}

}  // namespace tarvo
