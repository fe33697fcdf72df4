// hidapi (the hidraw back end on Linux, hid.dll on Windows). Our opaque HidDevice* holds hidapi's
// hid_device* and a lock of its own.
//
// hidapi keeps one error text per device that both a read and a write replace (and free), so a read
// on the reader thread and a command written from the GUI thread at the same moment would race inside
// hidapi. Every call on one device therefore takes that device's lock; a write waits at most for the
// read in progress (its time limit, 20 ms).
#include <hidapi/hidapi.h>

#include <climits>
#include <cwchar>
#include <mutex>

#include "platform/hid.h"

namespace tarvo {
namespace {

}  // namespace

struct HidDevice {
  hid_device* handle;
  std::mutex io;  // serialises every hidapi call on this device
};

namespace {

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
    for (hid_device_info* entry = list; entry != nullptr; entry = entry->next) {
      if (entry->path != nullptr) paths.emplace_back(entry->path);
    }
    hid_free_enumeration(list);
    return paths;
  }

  HidDevice* open(const std::string& path) override {
    hid_device* handle = hid_open_path(path.c_str());
    if (handle == nullptr) return nullptr;
    return new HidDevice{handle, {}};
  }

  int read(HidDevice* device, std::uint8_t* data, std::size_t size, int timeoutMs) override {
    std::lock_guard lock(device->io);
    return hid_read_timeout(device->handle, data, size, timeoutMs);
  }

  int write(HidDevice* device, const std::uint8_t* data, std::size_t size) override {
    std::lock_guard lock(device->io);
    return hid_write(device->handle, data, size);
  }

  std::wstring serialNumber(HidDevice* device, std::size_t maxChars) override {
    std::wstring text(maxChars + 1, L'\0');
    {
      std::lock_guard lock(device->io);
      if (hid_get_serial_number_string(device->handle, text.data(), text.size()) != 0) return {};
    }
    text.resize(std::wcslen(text.c_str()));
    return text;
  }

  // nullptr: the library's own last error (an open that failed, say).
  std::string lastError(HidDevice* device) override {
    if (device == nullptr) return narrowForLog(hid_error(nullptr));
    std::lock_guard lock(device->io);
    return narrowForLog(hid_error(device->handle));
  }

  void close(HidDevice* device) override {
    {
      std::lock_guard lock(device->io);
      hid_close(device->handle);
    }
    delete device;
  }
};

}  // namespace

HidBackend& systemHidBackend() {
  static HidapiBackend backend;
  return backend;
}

}  // namespace tarvo
