#include "platform/utf8_path.h"

#include "platform/utf8.h"

namespace tarvo {

std::filesystem::path pathFromUtf8(std::string_view text) {
#ifdef _WIN32
  // The library's UTF-8 to UTF-16 conversion refuses broken sequences (it throws).
  const std::string valid = validUtf8(text);
  text = valid;
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#else
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
#endif
}

std::string pathToUtf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace tarvo
