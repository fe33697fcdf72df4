// The Corvane HID encoders' wire formats and naming rules, as plain functions of bytes and text.
//
// Input report (the first 4 bytes a read returns): byte 1 holds the state bits (bit 7 identify
// flashing, bit 5 blackout), bytes 2 and 3 the raw count, high byte first (0..65535). Output report,
// 5 bytes: report number 0, 0xFF, the command bits (same bit positions), 0xFF, 0xFF.
//
// Threads: pure functions, callable from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

inline constexpr std::size_t kCorvaneInputReportSize = 4;
inline constexpr std::size_t kCorvaneOutputReportSize = 5;
inline constexpr std::uint8_t kCorvaneIdentifyBit = 0x80;
inline constexpr std::uint8_t kCorvaneBlackoutBit = 0x20;
// Serial numbers are read up to this many wide characters.
inline constexpr std::size_t kCorvaneSerialChars = 64;

struct CorvaneDeviceId {
  std::uint16_t vendorId;
  std::uint16_t productId;
};
// Enumerated in this order.
inline constexpr std::array<CorvaneDeviceId, 3> corvaneDeviceIds = {{
    {0x04B4, 0x8051},
    {0x2E8A, 0xF00A},
    {0x239A, 0xCAFE},
}};

struct CorvaneReading {
  std::int32_t rawValue = 0;
  bool blinkState = false;
  bool blackoutState = false;
};

// Reads `size` bytes of an input report; bytes missing from a short report count as 0.
CorvaneReading parseCorvaneReport(const std::uint8_t* data, std::size_t size);

// Command bits asking the device to invert its reported blackout (which also ends identify flashing),
// or its reported identify flashing (keeping blackout as reported).
std::uint8_t blackoutCommandBits(bool blackoutState);
std::uint8_t blinkCommandBits(bool blinkState, bool blackoutState);
std::array<std::uint8_t, kCorvaneOutputReportSize> corvaneOutputReport(std::uint8_t commandBits);

// A serial number as narrow text: the low 8 bits of every character; "Corvane" when empty.
std::string corvaneNameFromSerial(const std::wstring& serial);
// `base`, or `base` + " (n)" with the smallest n >= 2 that no name in `taken` bears exactly.
std::string uniqueCorvaneName(const std::string& base, const std::vector<std::string>& taken);

}  // namespace tarvo
