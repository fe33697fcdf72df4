/*
 * Writes the pieces to a sibling temporary file, then runs fsync, close and rename in that order,
 * so the target's name never leads to unflushed data. A failure up to the rename removes the
 * temporary file and records the error code. The folder is synced last, when the new file is
 * already in place.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_replace.h"
#include "platform/platform_error.h"

namespace tarvo {
namespace {

int fail(const char* what, const std::filesystem::path& path, int code) {
  return failWithCode(code, std::string(what) + " " + path.string());
}

}  // namespace

int replaceFileContents(const std::filesystem::path& target, const std::function<bool(std::string&)>& nextPiece) {
  std::filesystem::path temp = target;
  temp += ".tmp";

  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail("cannot create", temp, errno);
  std::string piece;
  while (true) {
    piece.clear();
    if (!nextPiece(piece)) break;
    const char* data = piece.data();
    std::size_t left = piece.size();
    // write() may take only part: of 5000 bytes it may accept 4096, and the next pass sends the
    // remaining 904.
    while (left > 0) {
      ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write() of 0 bytes sets no errno, so EIO stands in; the code is saved before close()
        // and unlink() can overwrite it.
        const int code = n < 0 ? errno : EIO;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail("cannot write", temp, code);
      }
      data += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return fail("cannot flush", temp, code);
  }
  if (::close(fd) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail("cannot close", temp, code);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return fail("cannot rename into place", target, code);
  }
  // Make the rename itself durable; a failure here loses nothing already visible, so it is ignored.
  std::filesystem::path folder = target.parent_path();
  // A bare file name has an empty parent, which open() would refuse.
  if (folder.empty()) folder = ".";
  int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return 0;
}

}  // namespace tarvo
