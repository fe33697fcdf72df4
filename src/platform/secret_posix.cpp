/*
 * Fills buffers with kernel random bytes and replaces a small file as a whole. New text goes to a
 * sibling ending in .new, is synced, then renamed over the target, so a failure before the rename
 * leaves the old file as it was.
 */
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/platform_error.h"
#include "platform/secret.h"

namespace tarvo {

bool randomBytes(void* data, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(data);
  while (size > 0) {
    // getrandom may hand over fewer bytes than asked, or be interrupted by a signal, so the loop
    // asks again for the rest.
    const ssize_t got = ::getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return failedCall(errno, "random bytes");
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeOwnerOnlyFile(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = path.string() + ".new";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return failedCall(errno, "create " + temporary.string());
  // The umask can narrow the mode given to open; this sets exactly 0600 before any text is
  // written.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    ok = wrote > 0;
    if (ok) done += static_cast<std::size_t>(wrote);
  }
  ok = ok && ::fsync(fd) == 0;
  // Kept now because close and unlink can overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(temporary.c_str());
    return failedCall(error, "write " + temporary.string());
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int renameError = errno;
    ::unlink(temporary.c_str());
    return failedCall(renameError, "rename to " + path.string());
  }
  return true;
}

bool restrictToOwner(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return failedCall(errno, "stat " + path.string());
  // No group or other bits means nothing to change. Otherwise only the owner's bits stay: 0644
  // becomes 0600, 0755 becomes 0700.
  if ((info.st_mode & 077) == 0) return true;
  if (::chmod(path.c_str(), info.st_mode & 0700) != 0) return failedCall(errno, "chmod " + path.string());
  return true;
}

}  // namespace tarvo
