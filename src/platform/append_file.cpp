// The parts of AppendFile that are the same on every system; the file calls are in append_file_<os>.cpp.
#include <utility>

#include "platform/append_file.h"

namespace tarvo {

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

}  // namespace tarvo
