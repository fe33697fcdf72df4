#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_replace.h"

namespace tarvo {
namespace {

std::string errnoText(const char* what, const std::filesystem::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(code);
}

}  // namespace

int replaceFileContents(const std::filesystem::path& target, std::string_view content, std::string& error) {
  std::filesystem::path temp = target;
  temp += ".tmp";

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errnoText("cannot create", temp, errno);
    return -1;
  }
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = errnoText("cannot write", temp, n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(temp.c_str());
      return -1;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    error = errnoText("cannot flush", temp, errno);
    ::close(fd);
    ::unlink(temp.c_str());
    return -1;
  }
  if (::close(fd) != 0) {
    error = errnoText("cannot close", temp, errno);
    ::unlink(temp.c_str());
    return -1;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    error = errnoText("cannot rename into place", target, errno);
    ::unlink(temp.c_str());
    return -1;
  }
  // Make the rename itself durable; a failure here loses nothing already visible, so it is ignored.
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

}  // namespace tarvo
