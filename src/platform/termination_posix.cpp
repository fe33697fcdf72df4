/*
 * Turns three signals into a flag: the handler only stores 1, since little else is permitted
 * inside a signal handler, and the program learns of it by polling terminationRequested().
 */
#include <signal.h>

#include <cerrno>
#include <initializer_list>

#include "platform/platform_error.h"

#include "platform/termination.h"

namespace tarvo {
namespace {
volatile sig_atomic_t gRequested = 0;
void onSignal(int) { gRequested = 1; }
}  // namespace

bool watchTerminationRequests() {
  // The empty braces zero sa_flags; without SA_RESTART a blocking call may return early with
  // EINTR.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  bool all = true;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    if (sigaction(signal, &action, nullptr) != 0) all = failedCall(errno, "termination signal handler");
  }
  return all;
}

bool terminationRequested() { return gRequested != 0; }

}  // namespace tarvo
