// A request from outside to end the program (Linux: SIGTERM, SIGINT, SIGHUP; Windows: Ctrl+C, the
// console window closed, log-off, shutdown and a restart for updates, termination_win32.cpp).
// The main loop then ends the same way as when the window is closed, so the take is closed, the
// settings are saved and the engine is stopped instead of the process dying with them unsaved.
// Where the system ends the process once it has been told (Windows' session end), the telling thread
// waits, a few seconds at most, until main() has returned and the exit handlers have run.
#pragma once

namespace tarvo {

// Called once, early in main() (before other exit handlers are registered). False when a handler
// could not be installed (reason kept, platform_error.h); the others still are.
bool watchTerminationRequests();
bool terminationRequested();

}  // namespace tarvo
