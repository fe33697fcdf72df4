/*
 * Answers the path questions on POSIX systems from environment variables, /proc/self/exe and
 * access(). The user folder is left empty, which sends chooseDataFolders on to the XDG folders.
 */
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/paths.h"
#include "platform/paths_os.h"
#include "platform/platform_error.h"

namespace tarvo {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty variables both come back as an empty string.
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

namespace paths_os {

void readEnvironment(DataFolderInputs& inputs) {
  inputs.stateDirectory = environment("STATE_DIRECTORY");
  inputs.xdgConfigHome = environment("XDG_CONFIG_HOME");
  inputs.xdgDataHome = environment("XDG_DATA_HOME");
  inputs.xdgStateHome = environment("XDG_STATE_HOME");
  inputs.home = environment("HOME");
}

std::filesystem::path executableFile() {
  std::array<char, 4096> buffer{};
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // readlink writes no terminating null, so the length comes from n.
  if (n > 0) return std::string(buffer.data(), static_cast<std::size_t>(n));
  // A zero result sets no errno, hence ENOENT.
  failWithCode(n < 0 ? errno : ENOENT, "where the executable is");
  return {};
}

}  // namespace paths_os

std::filesystem::path systemFontFile() {
  return "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Regular.ttf";
}

bool isWritableFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  // Creating a file in a folder needs both write and search permission.
  return std::filesystem::is_directory(dir, ec) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool fileNamesIgnoreCase() { return false; }

}  // namespace tarvo
