// The C runtime's low-level files (binary mode: the bytes go to the disk as given).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/append_file_os.h"

namespace tarvo::append_file_os {

int createNew(const std::filesystem::path& path) {
  return ::_wopen(path.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

long writeSome(int fd, const char* data, std::size_t size) {
  // _write takes an unsigned count: at most 1 GiB at a time.
  const unsigned chunk = size > (1u << 30) ? (1u << 30) : static_cast<unsigned>(size);
  return ::_write(fd, data, chunk);
}

int cutTo(int fd, std::uint64_t size) {
  if (::_chsize_s(fd, static_cast<long long>(size)) != 0 || ::_lseeki64(fd, static_cast<long long>(size), SEEK_SET) < 0) {
    return -1;
  }
  return 0;
}

int syncToDisk(int fd) { return ::_commit(fd); }

int close(int fd) { return ::_close(fd); }

}  // namespace tarvo::append_file_os
