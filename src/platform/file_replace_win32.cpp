/*
 * Writes the pieces to a temporary file opened without sharing, flushes and closes it, then moves
 * it over the target, retrying while another process holds the target. The close must come before
 * the move, since a file held open without sharing cannot be renamed. Failures after the file is
 * created delete it again, and the Windows error code is reported through one helper.
 */
#include <windows.h>

#include <thread>

#include "platform/file_replace.h"
#include "platform/platform_error.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

int fail(const char* what, const std::filesystem::path& path, DWORD code) {
  return failWithCode(static_cast<int>(code), std::string(what) + " " + pathToUtf8(path));
}

}  // namespace

int replaceFileContents(const std::filesystem::path& target, const std::function<bool(std::string&)>& nextPiece) {
  std::filesystem::path temp = target;
  temp += ".tmp";

  HANDLE file = CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("cannot create", temp, GetLastError());
  std::string piece;
  while (true) {
    piece.clear();
    if (!nextPiece(piece)) break;
    const char* data = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
      // WriteFile takes a 32-bit count, so a piece is cut at 1 GiB: 2.5 GiB goes out as 1, 1 and
      // 0.5 GiB when each write is complete.
      const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
        // Read before CloseHandle and DeleteFileW can replace it; a write of nothing that left no
        // error becomes ERROR_WRITE_FAULT, so the reported code is not 0.
        const DWORD code = written == 0 && GetLastError() == 0 ? ERROR_WRITE_FAULT : GetLastError();
        CloseHandle(file);
        DeleteFileW(temp.wstring().c_str());
        return fail("cannot write", temp, code);
      }
      data += written;
      left -= written;
    }
  }
  if (!FlushFileBuffers(file)) {
    const DWORD code = GetLastError();
    CloseHandle(file);
    DeleteFileW(temp.wstring().c_str());
    return fail("cannot flush", temp, code);
  }
  if (!CloseHandle(file)) {
    const DWORD code = GetLastError();
    DeleteFileW(temp.wstring().c_str());
    return fail("cannot close", temp, code);
  }
  // A virus scanner or an indexer may hold the target open for a moment (sharing violation, access
  // denied): a few tries over about a quarter of a second before giving up.
  DWORD code = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    if (MoveFileExW(temp.wstring().c_str(), target.wstring().c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return 0;
    }
    code = GetLastError();
    // Other errors will not pass by waiting, so they end the loop at once; the last code is kept
    // for the report.
    if (code != ERROR_ACCESS_DENIED && code != ERROR_SHARING_VIOLATION && code != ERROR_LOCK_VIOLATION) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  DeleteFileW(temp.wstring().c_str());
  return fail("cannot rename into place", target, code);
}

}  // namespace tarvo
