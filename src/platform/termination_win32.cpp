// Requests to end the program on Windows, from two sources:
//   - console control events: Ctrl+C, Ctrl+Break, the console window closed, and log-off and shutdown
//     while the program has a console and has not loaded user32;
//   - the session ending (log-off, shutdown, a restart for updates): a program that has loaded user32
//     (the window build does, and so does --headless through the libraries it links) gets no console
//     event for it, only the broadcast WM_QUERYENDSESSION / WM_ENDSESSION to its top-level windows. A
//     hidden top-level window on a thread of its own ("session watch") answers them; a message-only
//     window (HWND_MESSAGE) would not receive broadcasts.
// For a closed console, log-off and shutdown Windows ends the process as soon as the handler returns,
// so the handler asks for the orderly exit and waits (bounded, within the few seconds the system
// allows) until the program has gone out through main() and its exit handlers: the take closed, the
// settings saved, the log written.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/log.h"
#include "platform/platform_error.h"
#include "platform/termination.h"

namespace tarvo {
namespace {

// How long a session end or a closed console waits for the orderly exit. Windows lets a program
// that does not answer hold a log-off for about 5 s before it offers to end it.
constexpr DWORD kExitWaitMillis = 4500;

std::atomic<bool> gRequested{false};
HANDLE gExitDone = nullptr;  // manual-reset event, set by the last exit handler; made once, never closed
HANDLE gWindowReady = nullptr;  // set when the session window exists or cannot be made; never closed
std::atomic<bool> gWindowMade{false};
std::atomic<DWORD> gWindowError{0};  // GetLastError() of the failed window, read once gWindowReady is set

void signalExitDone() {
  if (gExitDone != nullptr) SetEvent(gExitDone);
}

void requestAndWaitForExit() {
  gRequested = true;
  if (gExitDone != nullptr) WaitForSingleObject(gExitDone, kExitWaitMillis);
}

BOOL WINAPI onControlEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      gRequested = true;
      return TRUE;
    default:
      logNotice("Session", "The console was closed or the session is ending: ending the program");
      requestAndWaitForExit();
      return TRUE;
  }
}

LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_QUERYENDSESSION:
      return TRUE;  // nothing to ask the user: the exit saves everything
    case WM_ENDSESSION:
      if (wParam != FALSE) {
        logNotice("Session", "The session is ending (log-off, shutdown or restart): ending the program");
        requestAndWaitForExit();
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// The hidden window's thread: lives until the process ends (it may be waiting in WM_ENDSESSION then).
void watchSession() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = sessionWindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"TarvoServerSessionWatch";
  HWND window = nullptr;
  if (RegisterClassExW(&windowClass) != 0) {
    // Top-level (no parent) and never shown: not on the taskbar, not in Alt+Tab.
    window = CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"TARVO Server session watch", WS_POPUP,
                             0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
  }
  if (window == nullptr) {
    // Wine with no display makes no window at all, and says no error (0).
    gWindowError = GetLastError();
    SetEvent(gWindowReady);
    return;
  }
  gWindowMade = true;
  SetEvent(gWindowReady);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace

bool watchTerminationRequests() {
  static bool watching = false;
  if (watching) return true;
  watching = true;
  gExitDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Registered before any other exit handler, so it runs after all of them (the log's last).
  std::atexit(signalExitDone);
  bool ok = true;
  if (!SetConsoleCtrlHandler(onControlEvent, TRUE)) ok = failedCall(static_cast<int>(GetLastError()), "console control handler");
  gWindowReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread(watchSession).detach();
  // The window is there before the program goes on (a session that ends during start-up is seen).
  WaitForSingleObject(gWindowReady, 5000);
  if (gWindowMade.load()) return ok;
  const DWORD error = gWindowError.load();
  failWithText(static_cast<int>(error), "no window to hear of the session's end (error " + std::to_string(error) + ")");
  return false;
}

bool terminationRequested() { return gRequested.load(); }

}  // namespace tarvo
