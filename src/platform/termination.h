// A request from outside to end the program (Linux: SIGTERM, SIGINT, SIGHUP; a shutdown or Ctrl+C).
// The main loop then ends the same way as when the window is closed, so the settings are saved and
// the engine is stopped instead of the process dying with them unsaved.
#pragma once

namespace tarvo {

// False when a handler could not be installed (reason kept, platform_error.h); the others still are.
bool watchTerminationRequests();
bool terminationRequested();

}  // namespace tarvo
