#include <windows.h>

#include "platform/console.h"

namespace tarvo {

bool releaseConsoleOpenedForThisProgram() {
  // The processes attached to the console: only this one when the console was made for it (started
  // from Explorer or the Start menu); the shell too when started from a command prompt.
  DWORD processes[2] = {};
  if (GetConsoleProcessList(processes, 2) != 1) return false;
  return FreeConsole() != 0;
}

}  // namespace tarvo
