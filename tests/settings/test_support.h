// Temporary folders, whole-file reading and writing, and a log listener for the settings tests.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/log.h"

namespace tarvo {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "settings-doc-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct LogCapture {
  LogCapture() {
    id = addLogListener([this](LogLevel level, const std::string& module, const std::string& text) {
      entries.push_back({level, module, text});
    });
  }
  ~LogCapture() { removeLogListener(id); }
  struct Entry {
    LogLevel level;
    std::string module, text;
  };
  std::vector<Entry> entries;
  std::uint64_t id;
};

}  // namespace tarvo
