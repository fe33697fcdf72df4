#include "platform/console.h"

namespace tarvo {

bool releaseConsoleOpenedForThisProgram() { return false; }

}  // namespace tarvo
