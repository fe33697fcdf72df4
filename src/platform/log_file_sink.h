// The log's rotating file: "tarvo-server.log" in the log folder, moved to "tarvo-server.1.log" (and
// the older ones one number up, the oldest dropped) once it passes its size. The names and the order
// are those of spdlog's own rotating sink; this one opens its files through std::filesystem::path, so
// a folder such as C:\Users\José\AppData\Local\TARVO Server is reached through the system's UTF-16
// calls on Windows (spdlog's sink opens narrow names in the ANSI code page there).
//
// Threads: a spdlog sink; spdlog's base_sink takes its own lock around every call.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tarvo {

class RotatingLogFile final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (appends to) `file`; throws spdlog::spdlog_ex when it cannot be opened.
  RotatingLogFile(std::filesystem::path file, std::size_t maxBytes, std::size_t keptFiles);

  // The n-th older file: "tarvo-server.log" -> "tarvo-server.<n>.log"; n = 0 is the file itself.
  static std::filesystem::path olderFile(const std::filesystem::path& file, std::size_t n);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;

 private:
  void open(std::ios::openmode mode);
  void rotate();

  std::filesystem::path file_;
  std::size_t maxBytes_;
  std::size_t keptFiles_;
  std::ofstream out_;
  std::size_t size_ = 0;
};

}  // namespace tarvo
