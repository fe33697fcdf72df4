// A file written from its start by appending whole pieces (the take recorder's CSV, JSONL and USD
// files). A piece is written whole or not at all: when the disk refuses part of it (full disk, I/O
// error) the file is cut back to its length before the piece, so what is on the disk always ends
// with a complete line.
//
// A call that fails returns false and keeps the error for the calling thread (platform_error.h); its
// code is the C runtime's errno value on every system (the file is written through the runtime's
// low-level calls), its text the one the call also gives in `error`.
//
// Threads: one thread uses a given object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo {

class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;

  // Creates the file; fails when it exists already (a take never overwrites another). On failure
  // `error` says why ("<path>: <reason>").
  bool create(const std::filesystem::path& path, std::string& error);
  // Appends `bytes` whole; false (with the reason in `error`) when the disk refused them, the file
  // then being as it was before the call.
  bool append(std::string_view bytes, std::string& error);
  // Waits until every piece appended so far is on the disk itself (a power cut after it loses none of
  // them); false, with the reason in `error` and the error kept, when the system reports a failure or
  // the file is not open. Slow (a disk write): not for a thread that keeps time.
  bool sync(std::string& error);
  // Closes the file (the data written stays); false, with the error kept, when the system reported an
  // error on close.
  bool close();
  bool isOpen() const { return fd_ >= 0; }
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace tarvo
