/*
 * Answers the same path questions through the Win32 API. Environment text is read as UTF-16 and
 * stored as UTF-8, while the user folder stays a path. Filling that folder is what makes
 * chooseDataFolders use one folder for everything instead of the XDG split.
 */
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/paths_os.h"
#include "platform/platform_error.h"
#include "platform/utf16_win32.h"

namespace tarvo {
namespace {

std::wstring environmentWide(const wchar_t* name) {
  // This call counts the terminating null, the second one does not: a value of 4 characters gives
  // size 5, then length 4.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  // A length not below size means the variable grew between the calls; the value is then treated
  // as unset.
  value.resize(length < size ? length : 0);
  return value;
}

// %LOCALAPPDATA%: the known folder, else the variable.
std::filesystem::path localAppData() {
  PWSTR path = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path)) && path != nullptr) result = path;
  // The buffer must be released whether or not the call succeeded; a null pointer is ignored.
  CoTaskMemFree(path);
  if (result.empty()) result = environmentWide(L"LOCALAPPDATA");
  return result;
}

}  // namespace

namespace paths_os {

void readEnvironment(DataFolderInputs& inputs) {
  inputs.stateDirectory = utf8FromUtf16(environmentWide(L"STATE_DIRECTORY"));
  inputs.home = utf8FromUtf16(environmentWide(L"USERPROFILE"));
  const std::filesystem::path appData = localAppData();
  if (!appData.empty()) inputs.userFolder = appData / "TARVO Server";
}

std::filesystem::path executableFile() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    // A cut-off path returns n equal to the buffer size, so only a smaller n is complete.
    // Otherwise the buffer doubles from 260, and the loop gives up once it holds 32768 or more.
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) break;
    buffer.resize(buffer.size() * 2);
  }
  failWithCode(static_cast<int>(GetLastError()), "where the executable is");
  return {};
}

}  // namespace paths_os

std::filesystem::path systemFontFile() { return executableDir() / "data" / "Roboto-Regular.ttf"; }

bool isWritableFolder(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return false;
  // Access rights on Windows are decided by ACLs (and Program Files by virtualisation): try it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const std::filesystem::path probe =
        dir / (".write-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt));
    // CREATE_NEW never opens an existing file, and the delete-on-close flag removes the probe with
    // its handle.
    HANDLE file = CreateFileW(probe.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return true;
    }
    // Only a name collision is worth another attempt; other errors mean the folder cannot be
    // written.
    if (GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

bool fileNamesIgnoreCase() { return true; }

}  // namespace tarvo
