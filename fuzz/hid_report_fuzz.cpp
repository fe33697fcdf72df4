// A Corvane HID encoder's input report, and the naming of a device from its serial number, as the HID
// link reads them.
//
// Checks beyond "does not crash": the raw count is the big-endian word of bytes 2 and 3 (missing bytes
// count as 0), the state bits are bits 7 and 5 of byte 1; a name from any serial number is not empty,
// and the unique name never equals a name already taken.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "inputs/corvane_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tarvo::CorvaneReading reading = tarvo::parseCorvaneReport(data, size);
  auto byte = [&](std::size_t i) { return i < size ? data[i] : std::uint8_t{0}; };
  FUZZ_CHECK(reading.rawValue == byte(2) * 256 + byte(3));
  FUZZ_CHECK(reading.blinkState == ((byte(1) & 0x80) != 0));
  FUZZ_CHECK(reading.blackoutState == ((byte(1) & 0x20) != 0));

  // The rest of the bytes as a serial number (four bytes a character) and names already taken.
  std::wstring serial;
  for (std::size_t i = 4; i + 4 <= size && serial.size() < tarvo::kCorvaneSerialChars; i += 4) {
    const std::uint32_t c = static_cast<std::uint32_t>(data[i]) | static_cast<std::uint32_t>(data[i + 1]) << 8 |
                            static_cast<std::uint32_t>(data[i + 2]) << 16 | static_cast<std::uint32_t>(data[i + 3]) << 24;
    serial.push_back(static_cast<wchar_t>(c));
  }
  const std::string name = tarvo::corvaneNameFromSerial(serial);
  FUZZ_CHECK(!name.empty());
  FUZZ_CHECK(serial.empty() || name.size() == serial.size());

  std::vector<std::string> taken;
  const std::size_t copies = byte(0) % 8;
  for (std::size_t k = 0; k < copies; ++k) taken.push_back(k == 0 ? name : name + " (" + std::to_string(k + 1) + ")");
  const std::string unique = tarvo::uniqueCorvaneName(name, taken);
  FUZZ_CHECK(std::find(taken.begin(), taken.end(), unique) == taken.end());
  FUZZ_CHECK(unique.compare(0, name.size(), name) == 0);
  return 0;
}
