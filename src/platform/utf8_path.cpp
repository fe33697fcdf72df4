#include "platform/utf8_path.h"

#include <system_error>

#include "platform/utf8.h"

namespace tarvo {

std::filesystem::path pathFromUtf8(std::string_view text) {
  // The library's conversion to Windows' UTF-16 throws on a broken sequence.
  const std::string valid = validUtf8(text);
  return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
}

std::string pathToUtf8(const std::filesystem::path& path) {
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::system_error&) {
    // A Windows name with a lone UTF-16 surrogate has no UTF-8 form.
    return std::string(kReplacementCharacter);
  }
}

}  // namespace tarvo
