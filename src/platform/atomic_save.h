// Saving a small file whole, so that a crash, a full disk or a refused write never leaves a torn or
// empty file where a good one was: the bytes go to a temporary file beside the target
// (target name + ".tmp"), which is flushed to the disk and then renamed over the target.
//
// Threads: any thread; two writers of the same target at once are not supported.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo {

// Text mode turns each "\n" into the platform's line break (CR LF on Windows, unchanged on Linux),
// like a file opened for writing in text mode.
enum class SaveMode { Binary, Text };

// 0 on success. -1 on any failure, with the reason in `error`: the target then keeps its old content
// and the temporary file is removed.
int saveFileAtomically(const std::filesystem::path& target, std::string_view bytes, SaveMode mode,
                       std::string& error);

}  // namespace tarvo
