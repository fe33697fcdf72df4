// Where the program's files live: the data folder "data" beside the executable, holding
// "settings.xml", the folder "lensmaps", the font "Roboto-Regular.ttf" and the folder "logs".
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvo {

// The folder of the running executable. Should the system not tell, the working folder (empty when
// that is unknown too), with the reason kept (platform_error.h).
std::filesystem::path executableDir();
std::filesystem::path dataDir();
// dataDir() / relative
std::filesystem::path dataPath(std::string_view relative);
// Tests point the data folder elsewhere; an empty path returns to the default.
void setDataDir(const std::filesystem::path& dir);

}  // namespace tarvo
