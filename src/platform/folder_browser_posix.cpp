#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/folder_browser.h"
#include "platform/platform_error.h"

extern char** environ;

namespace tarvo {
namespace {

std::mutex gChildrenMutex;       // protects gChildren
std::vector<pid_t> gChildren;    // started browsers not yet collected

// Collects the started browsers that have ended; a child already collected elsewhere (ECHILD) is
// dropped too.
void collectEndedChildren() {
  std::erase_if(gChildren, [](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

}  // namespace

bool showFolderInFileBrowser(const std::filesystem::path& folder) {
  std::lock_guard lock(gChildrenMutex);
  collectEndedChildren();
  std::string program = "xdg-open";
  std::string argument = folder.string();
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) return failedCall(error, "Unable to start xdg-open");
  gChildren.push_back(pid);
  return true;
}

}  // namespace tarvo
