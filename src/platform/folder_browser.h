// Showing a folder in the desktop's file browser (Linux: xdg-open, started directly, never through a
// shell, so a folder name is never read as shell syntax).
//
// The call returns once the browser program has been started; it does not wait for the browser to
// finish (a file manager may stay open for hours). Children that have ended are collected at the
// next call, so at most the browsers of earlier calls linger as finished processes until then.
//
// Threads: the GUI thread.
#pragma once

#include <filesystem>

namespace tarvo {

// True when the browser program could be started; false with the reason kept (platform_error.h).
bool showFolderInFileBrowser(const std::filesystem::path& folder);

}  // namespace tarvo
