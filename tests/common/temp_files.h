// Test helpers for every test folder: a fresh temporary folder removed with its content afterwards,
// and whole-file reading and writing (bytes as they are, no newline translation).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace tarvo::test {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A text file the program wrote in the platform's convention, with its line breaks as "\n": on
// Windows a file written with CR LF throughout reads as the same text with LF (a file with any bare
// LF is returned as it is, so a comparison with the expected text shows the difference).
inline std::string readTextFile(const std::filesystem::path& path) {
  std::string text = readFile(path);
#ifdef _WIN32
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return text;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
#else
  return text;
#endif
}

class TempFolder {
 public:
  TempFolder() {
    // A new folder of a random name (create_directory says false when the name was taken).
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = std::filesystem::temp_directory_path() / ("tarvo-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate)) path_ = candidate;
    }
  }
  ~TempFolder() {
    // Tests may take the write permission away; give it back so the folder can go.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvo::test
