// The part of the serial-port listing that is text only, the same on every system.
#include <cctype>

#include "platform/serial.h"

namespace tarvo {
namespace {

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The four hex digits after `key` ("VID_", "PID_") in `id`, or empty.
std::string fourHexAfter(const std::string& id, const std::string& key) {
  const std::size_t at = id.find(key);
  if (at == std::string::npos || at + key.size() + 4 > id.size()) return {};
  std::string digits = id.substr(at + key.size(), 4);
  for (char c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  return digits;
}

}  // namespace

std::string hardwareIdFromInstanceId(const std::string& instanceId) {
  const std::string id = upper(instanceId);
  const std::size_t firstSlash = id.find('\\');
  const std::string bus = id.substr(0, firstSlash);
  const std::string vid = fourHexAfter(id, "VID_");
  const std::string pid = fourHexAfter(id, "PID_");
  if (vid.empty() || pid.empty() || (bus != "USB" && bus != "FTDIBUS" && bus != "USBSER")) return "n/a";
  std::string result = "USB VID:PID=" + vid + ":" + pid;
  if (bus == "USB" && firstSlash != std::string::npos) {
    const std::size_t secondSlash = id.find('\\', firstSlash + 1);
    if (secondSlash != std::string::npos) {
      // The instance part as the device reported it (case kept); Windows makes one up, with '&' in it,
      // for a device without a serial number.
      const std::string serial = instanceId.substr(secondSlash + 1);
      if (!serial.empty() && serial.find('&') == std::string::npos && serial.find('\\') == std::string::npos)
        result += " SER=" + serial;
    }
  }
  return result;
}

}  // namespace tarvo
