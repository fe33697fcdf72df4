// The parts of ChildProcess that are the same on every system; starting, polling and ending the child
// are in process_<os>.cpp.
#include <thread>

#include "platform/process.h"

namespace tarvo {

ChildProcess::~ChildProcess() { stop(std::chrono::milliseconds{500}, std::chrono::milliseconds{1000}); }

bool ChildProcess::waitForExit(std::chrono::milliseconds limit) {
  constexpr auto kWaitStep = std::chrono::milliseconds{5};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kWaitStep);
  }
  return true;
}

bool ChildProcess::stop(std::chrono::milliseconds terminateWait, std::chrono::milliseconds killWait) {
  if (!running()) return true;
  requestTerminate();
  if (waitForExit(terminateWait)) return true;
  return kill(killWait);
}

}  // namespace tarvo
