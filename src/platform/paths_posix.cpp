#include <unistd.h>

#include <array>

#include "platform/paths.h"

namespace tarvo {

std::filesystem::path executableDir() {
  std::array<char, 4096> buffer{};
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return std::filesystem::current_path();
  return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(n))).parent_path();
}

}  // namespace tarvo
