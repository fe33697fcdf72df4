// Explorer, started directly with the folder as its one argument (no shell command line is built).
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/folder_browser.h"
#include "platform/platform_error.h"
#include "platform/utf8_path.h"

namespace tarvo {

bool showFolderInFileBrowser(const std::filesystem::path& folder) {
  // ShellExecute's "explore" verb opens the folder itself in Explorer; the folder is a path, never
  // parsed as a command. Its result is greater than 32 on success.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    return failedCall(ERROR_PATH_NOT_FOUND, "Unable to start explorer: " + pathToUtf8(folder) + " is not a folder");
  }
  // The shell's calls want COM started on this thread; a second start is harmless.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring path = folder.wstring();
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"explore", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) {
    return failedCall(static_cast<int>(GetLastError() != 0 ? GetLastError() : ERROR_FILE_NOT_FOUND),
                      "Unable to start explorer");
  }
  return true;
}

}  // namespace tarvo
