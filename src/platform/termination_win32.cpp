// Console control events: Ctrl+C, Ctrl+Break, the console window closed, log-off and shutdown. For
// the last three Windows ends the process as soon as the handler returns, so the handler waits (up to
// the few seconds the system allows) for the main loop to save the settings and return from main().
#include <windows.h>

#include <atomic>

#include "platform/platform_error.h"
#include "platform/termination.h"

namespace tarvo {
namespace {

std::atomic<bool> gRequested{false};

BOOL WINAPI onControlEvent(DWORD event) {
  gRequested = true;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    default:
      // The process ends when main() returns (all threads go with it), or when the system's wait is up.
      Sleep(10000);
      return TRUE;
  }
}

}  // namespace

bool watchTerminationRequests() {
  if (!SetConsoleCtrlHandler(onControlEvent, TRUE)) {
    return failedCall(static_cast<int>(GetLastError()), "console control handler");
  }
  return true;
}

bool terminationRequested() { return gRequested.load(); }

}  // namespace tarvo
