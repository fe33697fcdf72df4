// The C runtime's low-level files (binary mode: the bytes go to the disk as given).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/append_file.h"

namespace tarvo {

bool AppendFile::create(const std::filesystem::path& path, std::string& error) {
  close();
  const int fd = ::_wopen(path.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                          _S_IREAD | _S_IWRITE);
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
    const std::size_t left = bytes.size() - done;
    const unsigned chunk = left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left);
    const int n = ::_write(fd_, bytes.data() + done, chunk);
    if (n <= 0) {
      const int code = n < 0 ? errno : ENOSPC;
      error = std::strerror(code);
      // Back to the last whole piece: no torn line stays on the disk.
      if (done > 0) {
        if (::_chsize_s(fd_, static_cast<long long>(size_)) != 0 ||
            ::_lseeki64(fd_, static_cast<long long>(size_), SEEK_SET) < 0) {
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
  const int result = ::_close(fd_);
  fd_ = -1;
  return result == 0;
}

}  // namespace tarvo
