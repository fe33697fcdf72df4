#include "platform/platform_error.h"

#include <system_error>

namespace tarvo {
namespace {

struct KeptError {
  int code = 0;
  std::string text;
};
thread_local KeptError keptError;

}  // namespace

int lastPlatformError() { return keptError.code; }
const std::string& lastPlatformErrorText() { return keptError.text; }

int failWithCode(int code, std::string_view what) {
  keptError.code = code;
#ifdef _WIN32
  // Windows calls keep the system's error codes (GetLastError), whose texts system_category has.
  keptError.text = std::string(what) + ": " + std::system_category().message(code);
#else
  // generic_category's message is strerror's text without strerror's shared buffer.
  keptError.text = std::string(what) + ": " + std::generic_category().message(code);
#endif
  return -1;
}

int failWithText(int code, std::string text) {
  keptError.code = code;
  keptError.text = std::move(text);
  return -1;
}

}  // namespace tarvo
