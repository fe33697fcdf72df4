/*
 * Copies argv unchanged and leaves the console untouched, the plain counterpart of the Windows
 * code.
 */
#include "platform/console.h"

namespace tarvo {

std::vector<std::string> utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void useUtf8Console() {}

bool releaseConsoleOpenedForThisProgram() { return false; }

}  // namespace tarvo
