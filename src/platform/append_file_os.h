// The file calls under AppendFile (append_file.cpp), implemented by append_file_<os>.cpp over the C
// runtime's low-level files. Failures leave their errno value in errno. For src/platform only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tarvo::append_file_os {

// Creates `path` for writing, failing when it exists; the descriptor, or -1.
int createNew(const std::filesystem::path& path);
// Writes some of the bytes (an interrupted call is retried); the count written (0: the disk took
// nothing), or -1.
long writeSome(int fd, const char* data, std::size_t size);
// Cuts the file to `size` bytes and goes on writing there; 0, or -1.
int cutTo(int fd, std::uint64_t size);
// Waits until what was written is on the disk itself, not only in the system's cache; 0, or -1.
int syncToDisk(int fd);
// 0, or -1.
int close(int fd);

}  // namespace tarvo::append_file_os
