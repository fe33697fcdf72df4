#include "platform/paths.h"

#include <mutex>

namespace tarvo {
namespace {
std::mutex gMutex;  // protects gOverride
std::filesystem::path gOverride;
}  // namespace

std::filesystem::path dataDir() {
  {
    std::lock_guard lock(gMutex);
    if (!gOverride.empty()) return gOverride;
  }
  return executableDir() / "data";
}

std::filesystem::path dataPath(std::string_view relative) { return dataDir() / std::filesystem::path(relative); }

void setDataDir(const std::filesystem::path& dir) {
  std::lock_guard lock(gMutex);
  gOverride = dir;
}

}  // namespace tarvo
