// What paths.cpp asks the system, implemented by paths_<os>.cpp. For src/platform only.
#pragma once

#include <filesystem>

#include "platform/paths.h"

namespace tarvo::paths_os {

// The running executable's own file; empty, with the error kept (platform_error.h), when the system
// cannot say.
std::filesystem::path executableFile();
// The environment's part of the inputs: $STATE_DIRECTORY, the home folder and the user's folders.
void readEnvironment(DataFolderInputs& inputs);

}  // namespace tarvo::paths_os
