#include <windows.h>
#include <shellapi.h>

#include "platform/console.h"
#include "platform/utf16_win32.h"

namespace tarvo {

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // The runtime parsed the same command line; should the two disagree, argv as given.
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) arguments.push_back(utf8FromUtf16(wide[i]));
  LocalFree(wide);
  return arguments;
}

void useUtf8Console() {
  // Fails harmlessly without a console (a GUI start, output to a file or a pipe).
  SetConsoleOutputCP(CP_UTF8);
}

bool releaseConsoleOpenedForThisProgram() {
  // The processes attached to the console: only this one when the console was made for it (started
  // from Explorer or the Start menu); the shell too when started from a command prompt.
  DWORD processes[2] = {};
  if (GetConsoleProcessList(processes, 2) != 1) return false;
  return FreeConsole() != 0;
}

}  // namespace tarvo
