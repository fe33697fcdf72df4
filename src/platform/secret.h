// Secrets kept on disk: random bytes from the operating system's generator, and a small file that only
// its owner can read (the web page's token).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tarvo {

// Fills `data` with `size` bytes from the system's cryptographic generator; false (the reason kept,
// platform_error.h) when it cannot.
bool randomBytes(void* data, std::size_t size);

// Writes `text` as the whole of `path`, readable and writable by its owner only (on Linux mode 0600; on
// Windows an access list that grants the owner alone), through a new file moved into place. False,
// the reason kept, when it cannot.
bool writeOwnerOnlyFile(const std::filesystem::path& path, const std::string& text);

// Takes away every other user's access to an existing file; false, the reason kept, when it cannot.
bool restrictToOwner(const std::filesystem::path& path);

}  // namespace tarvo
