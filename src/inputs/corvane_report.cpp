/*
 * Converts between report bytes and the values the link works with, and turns serial numbers into
 * distinct encoder names. No function keeps state between calls.
 */
#include "inputs/corvane_report.h"

#include <algorithm>

namespace tarvo {

CorvaneReading parseCorvaneReport(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, kCorvaneInputReportSize> bytes{};
  // The array starts as zeros for a short report, and the min keeps a longer one from being copied
  // past its end.
  std::copy_n(data, std::min(size, bytes.size()), bytes.begin());
  CorvaneReading reading;
  // Bytes 0x12 and 0x34 give 18 * 256 + 52 = 4660.
  reading.rawValue = static_cast<std::int32_t>(bytes[2]) * 256 + bytes[3];
  reading.blinkState = (bytes[1] & kCorvaneIdentifyBit) != 0;
  reading.blackoutState = (bytes[1] & kCorvaneBlackoutBit) != 0;
  return reading;
}

std::uint8_t blackoutCommandBits(bool blackoutState) { return blackoutState ? 0x00 : kCorvaneBlackoutBit; }

std::uint8_t blinkCommandBits(bool blinkState, bool blackoutState) {
  std::uint8_t bits = blinkState ? 0x00 : kCorvaneIdentifyBit;
  // One byte carries both states, so leaving this bit out would also ask for blackout to end.
  if (blackoutState) bits |= kCorvaneBlackoutBit;
  return bits;
}

std::array<std::uint8_t, kCorvaneOutputReportSize> corvaneOutputReport(std::uint8_t commandBits) {
  return {0x00, 0xFF, commandBits, 0xFF, 0xFF};
}

std::string corvaneNameFromSerial(const std::wstring& serial) {
  std::string name;
  name.reserve(serial.size());
  for (wchar_t c : serial) name.push_back(static_cast<char>(static_cast<unsigned long>(c) & 0xFF));
  return name.empty() ? std::string("Corvane") : name;
}

std::string uniqueCorvaneName(const std::string& base, const std::vector<std::string>& taken) {
  auto isTaken = [&](const std::string& name) { return std::find(taken.begin(), taken.end(), name) != taken.end(); };
  std::string proposal = base;
  // With the base and "(2)" both taken, the loop ends at "(3)".
  for (int counter = 2; isTaken(proposal); ++counter) proposal = base + " (" + std::to_string(counter) + ")";
  return proposal;
}

}  // namespace tarvo
