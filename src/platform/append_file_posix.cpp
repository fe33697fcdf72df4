/*
 * Implements the file calls under AppendFile with POSIX descriptors, repeating writes and syncs
 * that a signal interrupted.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/append_file_os.h"

namespace tarvo::append_file_os {

int createNew(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
}

long writeSome(int fd, const char* data, std::size_t size) {
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
  return static_cast<long>(n);
}

int cutTo(int fd, std::uint64_t size) {
  // ftruncate leaves the write position where it was; without the seek, the next piece would start
  // past the new end and leave a gap of zero bytes.
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) return -1;
  return 0;
}

int syncToDisk(int fd) {
  int result;
  do {
    result = ::fdatasync(fd);
  } while (result != 0 && errno == EINTR);
  return result;
}

int close(int fd) { return ::close(fd); }

}  // namespace tarvo::append_file_os
