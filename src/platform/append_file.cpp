// The parts of AppendFile that are the same on every system: the write loop, the cut back to the last
// whole piece and the errors. The file calls are in append_file_<os>.cpp.
#include "platform/append_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/append_file_os.h"
#include "platform/platform_error.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

// Keeps the failure for the calling thread (platform_error.h) and hands its text to the caller.
bool failed(int code, std::string text, std::string& error) {
  error = text;
  failWithText(code, std::move(text));
  return false;
}

}  // namespace

AppendFile::AppendFile(AppendFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool AppendFile::create(const std::filesystem::path& path, std::string& error) {
  close();
  const int fd = append_file_os::createNew(path);
  if (fd < 0) {
    const int code = errno;
    return failed(code, pathToUtf8(path) + ": " + std::strerror(code), error);
  }
  fd_ = fd;
  size_ = 0;
  return true;
}

bool AppendFile::append(std::string_view bytes, std::string& error) {
  if (fd_ < 0) return failed(EBADF, "file not open", error);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const long n = append_file_os::writeSome(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      const int code = n < 0 ? errno : ENOSPC;
      std::string text = std::strerror(code);
      // Back to the last whole piece: no torn line stays on the disk.
      if (done > 0 && append_file_os::cutTo(fd_, size_) != 0) {
        text += std::string(" (and the file could not be cut back: ") + std::strerror(errno) + ")";
      }
      return failed(code, std::move(text), error);
    }
    done += static_cast<std::size_t>(n);
  }
  size_ += bytes.size();
  return true;
}

bool AppendFile::sync(std::string& error) {
  if (fd_ < 0) return failed(EBADF, "file not open", error);
  if (append_file_os::syncToDisk(fd_) != 0) {
    const int code = errno;
    return failed(code, std::string("writing to the disk: ") + std::strerror(code), error);
  }
  return true;
}

bool AppendFile::close() {
  if (fd_ < 0) return true;
  const int result = append_file_os::close(fd_);
  fd_ = -1;
  if (result != 0) {
    const int code = errno;
    failWithText(code, std::string("closing the file: ") + std::strerror(code));
    return false;
  }
  return true;
}

}  // namespace tarvo
