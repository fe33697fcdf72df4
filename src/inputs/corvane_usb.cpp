/*
 * Polls the open encoders on a reader thread and stores their reports in Corvane objects, which a
 * scan creates from the listener's list of open devices. Each pass first writes a device's queued
 * commands, then reads it. The worker later copies new Corvanes into the engine's list. Entries in
 * corvanes_ are not erased here, which lets a pass keep using pointers to them after it lets go of
 * mutex_.
 */
#include "inputs/corvane_usb.h"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "inputs/corvane_report.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "Corvane USB";
// The start-up pause is slept in slices of 20 ms, so a stop request during it is noticed soon.
constexpr std::uint64_t kStopCheckMicros = 20000;

}  // namespace

CorvaneUsb::CorvaneUsb(HidBackend& backend) : listener_(backend) {}

CorvaneUsb::~CorvaneUsb() { stopLink(); }

void CorvaneUsb::startLink() {
  // The listener goes first, so devices can be opened while the reader sits out its start delay.
  listener_.startThread();
  thread_.startThread([this] { run(); });
}

void CorvaneUsb::stopLink() {
  // Both threads are asked to stop before either is waited for, so they wind down side by side and
  // not one after the other.
  thread_.requestStop();
  listener_.requestStop();
  const bool readerEnded = thread_.waitForThread(kStopWait);
  const bool listenerEnded = listener_.waitForThread(USBListener::kStopWait);
  // A thread that did not end may still be inside a read: its handles stay open.
  if (readerEnded && listenerEnded) listener_.closeAll();
}

void CorvaneUsb::run() {
  // The start-up pause runs here rather than on the GUI thread, so the engine's start is not held up.
  const std::uint64_t scanAt = elapsedMicros() + static_cast<std::uint64_t>(startDelay.count()) * 1000;
  for (std::uint64_t now = elapsedMicros(); now < scanAt && thread_.shouldRun(); now = elapsedMicros()) {
    sleepUntilMicros(std::min(scanAt, now + kStopCheckMicros));
  }
  if (!thread_.shouldRun()) return;
  scanCorvanes();
  while (thread_.shouldRun()) readerPass();
}

void CorvaneUsb::scanCorvanes() {
  std::lock_guard lock(mutex_);
  // The serial numbers were read when the devices were opened: no device call under the locks.
  const std::vector<USBListener::OpenDeviceEntry> open = listener_.openDeviceList();
  for (const USBListener::OpenDeviceEntry& device : open) {
    // A path already known keeps its object, and with it the name and the last reported states.
    if (corvanes_.contains(device.path)) continue;
    // The names are gathered anew for each device, so two devices with the same serial in one scan
    // still differ: the second gets " (2)".
    std::vector<std::string> taken;
    taken.reserve(corvanes_.size());
    for (const auto& [path, corvane] : corvanes_) taken.push_back(corvane.name);
    const std::string name = uniqueCorvaneName(corvaneNameFromSerial(device.serialNumber), taken);
    // Built in place, because a Corvane holds a mutex and can be neither copied nor moved. The
    // first argument is the map key, the second the constructor's path.
    auto [entry, added] = corvanes_.try_emplace(device.path, device.path);
    entry->second.name = name;
    corvaneCount_.store(corvanes_.size());
    logNotice(kModule, "Corvane \"" + name + "\" on " + device.path);
  }
}

void CorvaneUsb::readerPass() {
  std::size_t known;
  {
    std::lock_guard lock(mutex_);
    known = corvanes_.size();
  }
  const std::size_t open = listener_.openDeviceCount();
  if (known == 0) sleepForMicros(static_cast<std::uint64_t>(kIdleSleep.count()) * 1000);
  if (known != open) scanCorvanes();

  std::vector<std::pair<std::string, Corvane*>> list;
  {
    std::lock_guard lock(mutex_);
    // Inserting into a std::map does not move its other elements, so these pointers stay valid
    // when a scan adds Corvanes during the pass. The list is a copy for the same reason: the loop
    // below runs without the lock.
    for (auto& [path, corvane] : corvanes_) list.emplace_back(path, &corvane);
  }

  bool anyAnswered = false;
  std::vector<CorvaneReading> readings;
  for (auto& [path, corvane] : list) {
    if (!thread_.shouldRun()) return;
    writeQueuedCommands(*corvane);
    // A path seen for the first time gets false here, so its first read is a waiting one.
    bool& silent = silent_[path];
    std::array<std::uint8_t, kCorvaneInputReportSize> report{};
    int result = listener_.readReport(path, report.data(), report.size(), silent ? 0 : kReadWaitMs);
    if (result < 0) {
      silent = false;  // a device that comes back is waited for again
      scanCorvanes();
      markError(*corvane);
      continue;
    }
    if (result == 0) {
      silent = true;
      continue;
    }
    // Take what else is already waiting, so the values never lag behind the device.
    readings.clear();
    readings.push_back(parseCorvaneReport(report.data(), report.size()));
    // The first report counts towards the limit of 64. These reads do not wait; an empty or failed
    // one just ends the loop, and the readings already taken are still applied.
    while (readings.size() < static_cast<std::size_t>(kMaxReportsPerPass) &&
           listener_.readReport(path, report.data(), report.size(), 0) > 0) {
      readings.push_back(parseCorvaneReport(report.data(), report.size()));
    }
    {
      // The device calls are over by now, so the lock is held only to store values. The readings
      // go in oldest first: rawValue.set() sees each count, while the two states end up as in the
      // newest report.
      std::lock_guard lock(mutex_);
      for (const CorvaneReading& reading : readings) {
        corvane->rawValue.set(reading.rawValue);
        corvane->blinkState = reading.blinkState;
        corvane->blackoutState = reading.blackoutState;
      }
    }
    silent = false;
    anyAnswered = true;
  }
  // Silent devices are read without waiting, so a pass with no answer would otherwise start again
  // at once and keep the processor busy. Failed reads do not count as answers either.
  if (!list.empty() && !anyAnswered) sleepForMicros(static_cast<std::uint64_t>(kIdleSleep.count()) * 1000);
}

void CorvaneUsb::writeQueuedCommands(Corvane& corvane) {
  while (const std::optional<Corvane::Command> command = corvane.takeCommand()) {
    const bool blackout = *command == Corvane::Command::Blackout;
    std::uint8_t bits;
    {
      // The lock covers only the choice of bits from the reported states; it is released before
      // the write, which may be slow.
      std::lock_guard lock(mutex_);
      bits = blackout ? blackoutCommandBits(corvane.blackoutState)
                      : blinkCommandBits(corvane.blinkState, corvane.blackoutState);
    }
    const auto report = corvaneOutputReport(bits);
    std::string error;
    const USBListener::WriteResult result =
        listener_.writeReport(corvane.devicePath, report.data(), report.size(), error);
    if (result == USBListener::WriteResult::Written) continue;
    if (blackout) {
      if (result == USBListener::WriteResult::NotOpen) error = "device not open: " + corvane.devicePath;
      printLine("Unable to write()");
      printLine("Error: " + error);
      logWarning(kModule, "Blackout command not written to " + corvane.devicePath + ": " + error);
    } else if (result == USBListener::WriteResult::NotOpen) {
      // A lost identify command is harmless (the device's reports show its real state): log only.
      logVerbose(kModule, "Identify command dropped, device not open: " + corvane.devicePath);
    } else {
      logVerbose(kModule, "Identify command not written to " + corvane.devicePath + ": " + error);
    }
  }
}

void CorvaneUsb::markError(Corvane& corvane) {
  // The status is shared with the engine's copy; it keeps reading "Error" once set.
  corvane.setStatus(EncoderStatus::Error);
}

void CorvaneUsb::adoptNewEncoders(EncoderList& encoders) {
  // Usually nothing is new and the worker leaves here without touching the lock. The test is
  // repeated below with mutex_ held, against the map itself.
  if (static_cast<std::size_t>(adoptedCorvaneCount) >= corvaneCount_.load()) return;
  std::lock_guard lock(mutex_);
  if (static_cast<std::size_t>(adoptedCorvaneCount) >= corvanes_.size()) return;
  for (const auto& [path, corvane] : corvanes_) {
    bool nameTaken = false;
    for (const auto& encoder : encoders) {
      if (encoder->name == corvane.name) {
        nameTaken = true;
        break;
      }
    }
    if (nameTaken) continue;
    // The cast selects the EncoderObject part, since a Corvane itself cannot be copied. The
    // engine's list owns the copy.
    encoders.push_back(std::make_unique<EncoderObject>(static_cast<const EncoderObject&>(corvane)));
    logNotice(kModule, "Encoder \"" + corvane.name + "\" added");
  }
  // Corvanes skipped for a taken name are counted too, so they are not tried again until another
  // Corvane is added.
  adoptedCorvaneCount = static_cast<std::int32_t>(corvanes_.size());
}

}  // namespace tarvo
