#include <signal.h>

#include <initializer_list>

#include "platform/termination.h"

namespace tarvo {
namespace {
volatile sig_atomic_t gRequested = 0;
void onSignal(int) { gRequested = 1; }
}  // namespace

void watchTerminationRequests() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool terminationRequested() { return gRequested != 0; }

}  // namespace tarvo
