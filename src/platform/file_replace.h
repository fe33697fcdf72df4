// Replacing a small file whole: the content goes to a temporary file beside the target, is flushed
// to the disk, and is then renamed over the target. A crash or a full disk mid-write leaves either
// the old file or the new one, never a torn one. A left-over temporary file carries the target's
// name followed by ".tmp".
//
// Threads: any thread; two writers of the same target at once are not supported.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo {

// 0 on success; -1 with the reason kept (platform_error.h). The target is then unchanged and no
// temporary file is left behind where it could be removed.
int replaceFileContents(const std::filesystem::path& target, std::string_view content);
// The same for a content made in pieces (a file too large to hold whole): `nextPiece` appends the
// next piece to its argument (emptied before each call) and returns false once there is none.
int replaceFileContents(const std::filesystem::path& target, const std::function<bool(std::string&)>& nextPiece);

}  // namespace tarvo
