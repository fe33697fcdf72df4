#include "platform/file_replace.h"

namespace tarvo {

// A whole content is a content in one piece.
int replaceFileContents(const std::filesystem::path& target, std::string_view content) {
  bool given = false;
  return replaceFileContents(target, [&](std::string& piece) {
    if (given) return false;
    given = true;
    piece.assign(content);
    return true;
  });
}

}  // namespace tarvo
