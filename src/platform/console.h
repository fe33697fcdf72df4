// The console the program was started from. On Windows a double-clicked console program gets a
// console window of its own beside its real window; closing that one would end the program.
#pragma once

namespace tarvo {

// Windows: when the console belongs to this program alone (it was opened for it, not a console it
// was started from), lets it go so its window closes; the log file still has every line. True when
// it did. Elsewhere nothing to do: false.
bool releaseConsoleOpenedForThisProgram();

}  // namespace tarvo
