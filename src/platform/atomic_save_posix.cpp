#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_save.h"

namespace tarvo {
namespace {

std::string failure(const char* what, const std::filesystem::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(code);
}

}  // namespace

int saveFileAtomically(const std::filesystem::path& target, std::string_view bytes, SaveMode /*mode*/,
                       std::string& error) {
  // Text mode needs no translation here: the line break is "\n".
  std::filesystem::path temp = target;
  temp += ".tmp";

  // O_NOFOLLOW: a link planted at the temporary name must not redirect the write.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    error = failure("cannot create", temp, errno);
    return -1;
  }
  auto abandon = [&](std::string text) {
    error = std::move(text);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return -1;
  };

  // The replacement keeps the permissions of the file it replaces (the new file otherwise gets
  // 0666 less the umask).
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 07777);

  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return abandon(failure("cannot write", temp, n < 0 ? errno : EIO));
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(failure("cannot flush", temp, errno));
  int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return abandon(failure("cannot close", temp, errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return abandon(failure("cannot replace", target, errno));

  // Make the rename itself durable. The new content is already in place when this fails, so a
  // failure here is not reported.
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
