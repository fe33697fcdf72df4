#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/append_file.h"

namespace tarvo {

bool AppendFile::create(const std::filesystem::path& path, std::string& error) {
  close();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = path.string() + ": " + std::strerror(errno);
    return false;
  }
  fd_ = fd;
  size_ = 0;
  return true;
}

bool AppendFile::append(std::string_view bytes, std::string& error) {
  if (fd_ < 0) {
    error = "file not open";
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int code = n < 0 ? errno : ENOSPC;
      error = std::strerror(code);
      // Back to the last whole piece: no torn line stays on the disk.
      if (done > 0) {
        if (::ftruncate(fd_, static_cast<off_t>(size_)) != 0 || ::lseek(fd_, static_cast<off_t>(size_), SEEK_SET) < 0) {
          error += std::string(" (and the file could not be cut back: ") + std::strerror(errno) + ")";
        }
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += bytes.size();
  return true;
}

bool AppendFile::close() {
  if (fd_ < 0) return true;
  const int result = ::close(fd_);
  fd_ = -1;
  return result == 0;
}

}  // namespace tarvo
