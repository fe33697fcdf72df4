// The console the program was started from. On Windows a double-clicked console program gets a
// console window of its own beside its real window; closing that one would end the program.
#pragma once

#include <string>
#include <vector>

namespace tarvo {

// The program's arguments as UTF-8 (argv[0] first). Windows hands main() its arguments in the ANSI
// code page, where "José" may survive but "日本" becomes "??"; there they are read again from the
// UTF-16 command line. Elsewhere argv as it is (UTF-8 on a UTF-8 system).
std::vector<std::string> utf8Arguments(int argc, char** argv);

// Windows: the console (when there is one) shows the UTF-8 the program writes as UTF-8, not in the
// OEM code page. Elsewhere nothing to do.
void useUtf8Console();

// Windows: when the console belongs to this program alone (it was opened for it, not a console it
// was started from), lets it go so its window closes; the log file still has every line. True when
// it did. Elsewhere nothing to do: false.
bool releaseConsoleOpenedForThisProgram();

}  // namespace tarvo
