#include "inputs/corvane.h"

#include "inputs/corvane_report.h"
#include "inputs/usb_listener.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "Corvane USB";

}  // namespace

Corvane::Corvane(std::mutex& stateMutex, USBListener& listener, std::string path)
    : devicePath(std::move(path)), stateMutex_(stateMutex), listener_(listener) {}

void Corvane::blackout(bool) {
  std::uint8_t bits;
  {
    std::lock_guard lock(stateMutex_);
    bits = blackoutCommandBits(blackoutState);
  }
  const auto report = corvaneOutputReport(bits);
  std::string error;
  const USBListener::WriteResult result = listener_.writeReport(devicePath, report.data(), report.size(), error);
  if (result == USBListener::WriteResult::Written) return;
  if (result == USBListener::WriteResult::NotOpen) error = "device not open: " + devicePath;
  printLine("Unable to write()");
  printLine("Error: " + error);
  logWarning(kModule, "Blackout command not written to " + devicePath + ": " + error);
}

void Corvane::blink(bool) {
  std::uint8_t bits;
  {
    std::lock_guard lock(stateMutex_);
    bits = blinkCommandBits(blinkState, blackoutState);
  }
  const auto report = corvaneOutputReport(bits);
  std::string error;
  const USBListener::WriteResult result = listener_.writeReport(devicePath, report.data(), report.size(), error);
  // A lost identify command is harmless (the device's reports show its real state): log only.
  if (result == USBListener::WriteResult::NotOpen) logVerbose(kModule, "Identify command dropped, device not open: " + devicePath);
  if (result == USBListener::WriteResult::Failed) logVerbose(kModule, "Identify command not written to " + devicePath + ": " + error);
}

}  // namespace tarvo
