/*
 * Builds the whole content in memory, writes it to the temporary file, flushes and closes that,
 * then moves it over the target. Until the move the target is untouched, so each earlier failure
 * only has to discard the temporary file.
 */
#include <windows.h>

#include "platform/atomic_save.h"

namespace tarvo {
namespace {

std::string failure(const char* what, const std::filesystem::path& path, DWORD code) {
  return std::string(what) + " " + path.string() + ": system error " + std::to_string(code);
}

}  // namespace

int saveFileAtomically(const std::filesystem::path& target, std::string_view bytes, SaveMode mode,
                       std::string& error) {
  std::string content;
  if (mode == SaveMode::Text) {
    content.reserve(bytes.size() + bytes.size() / 16);
    for (char c : bytes) {
      // "a\nb" goes in as 3 bytes and comes out as 4.
      if (c == '\n') content.push_back('\r');
      content.push_back(c);
    }
  } else {
    content.assign(bytes);
  }

  std::filesystem::path temp = target;
  temp += ".tmp";
  HANDLE file = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = failure("cannot create", temp, ::GetLastError());
    return -1;
  }
  auto abandon = [&](std::string text) {
    error = std::move(text);
    // Closed before the delete, because the file was opened without sharing. Callers build their
    // text first, so GetLastError() still reports the call that failed.
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    ::DeleteFileW(temp.c_str());
    return -1;
  };

  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    // WriteFile takes a 32-bit count, so large content goes out in pieces.
    DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0)
      return abandon(failure("cannot write", temp, ::GetLastError()));
    data += written;
    left -= written;
  }
  if (!::FlushFileBuffers(file)) return abandon(failure("cannot flush", temp, ::GetLastError()));
  BOOL closed = ::CloseHandle(file);
  // Marks the handle as gone, so abandon() does not close it again.
  file = INVALID_HANDLE_VALUE;
  if (!closed) return abandon(failure("cannot close", temp, ::GetLastError()));
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return abandon(failure("cannot replace", target, ::GetLastError()));
  return 0;
}

}  // namespace tarvo
