// hidapi (hidraw back end). Our opaque HidDevice* is hidapi's hid_device*; nothing else touches it.
#include <hidapi/hidapi.h>

#include <climits>
#include <cwchar>

#include "platform/hid.h"

namespace tarvo {
namespace {

// A null handle stays null, which lastError() relies on.
hid_device* native(HidDevice* device) { return reinterpret_cast<hid_device*>(device); }

std::string narrowForLog(const wchar_t* text) {
  if (text == nullptr) return {};
  std::string out;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (; *text != L'\0'; ++text) {
    std::size_t n = std::wcrtomb(buffer, *text, &state);
    if (n == static_cast<std::size_t>(-1)) {
      // Outside the C locale's range: keep the character's low byte rather than lose the message.
      out.push_back(static_cast<char>(*text & 0xFF));
      // A failed conversion leaves the shift state unspecified; it is reset so the next character
      // starts afresh.
      state = {};
      continue;
    }
    out.append(buffer, n);
  }
  return out;
}

class HidapiBackend final : public HidBackend {
 public:
  bool initialise() override { return hid_init() == 0; }
  void finish() override { hid_exit(); }

  std::vector<std::string> enumerate(std::uint16_t vendorId, std::uint16_t productId) override {
    std::vector<std::string> paths;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    // The list is hidapi's; the paths are copied out so that they outlive freeing it.
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
      if (entry->path != nullptr) paths.emplace_back(entry->path);
    }
    hid_free_enumeration(list);
    return paths;
  }

  HidDevice* open(const std::string& path) override { return reinterpret_cast<HidDevice*>(hid_open_path(path.c_str())); }

  int read(HidDevice* device, std::uint8_t* data, std::size_t size, int timeoutMs) override {
    return hid_read_timeout(native(device), data, size, timeoutMs);
  }

  int write(HidDevice* device, const std::uint8_t* data, std::size_t size) override {
    return hid_write(native(device), data, size);
  }

  std::wstring serialNumber(HidDevice* device, std::size_t maxChars) override {
    // One extra place for the terminator: maxChars 12 gives a buffer of 13 wide characters.
    std::wstring text(maxChars + 1, L'\0');
    if (hid_get_serial_number_string(native(device), text.data(), text.size()) != 0) return {};
    // Cuts the padding at the first terminator: "A17" in that buffer shrinks from 13 characters to
    // 3.
    text.resize(std::wcslen(text.c_str()));
    return text;
  }

  // With null, hidapi gives its library-wide error, such as that of a failed open. The text is
  // copied, because hidapi keeps ownership of its own string.
  std::string lastError(HidDevice* device) override { return narrowForLog(hid_error(native(device))); }

  void close(HidDevice* device) override { hid_close(native(device)); }
};

}  // namespace

// The object is built on the first call, once even with several threads calling; hidapi itself is
// started by initialise().
HidBackend& systemHidBackend() {
  static HidapiBackend backend;
  return backend;
}

}  // namespace tarvo
