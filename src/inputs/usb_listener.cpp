/*
 * Runs a background loop that fills a table of open HID devices, and lets other code read, write
 * and list those devices by path. The loop enumerates each known id pair, opens the paths that are
 * not in the table yet and stores them under mutex_. readReport and writeReport copy the handle
 * out under that lock and do the device I/O after releasing it. A failed read removes the entry,
 * so a later pass can open the same path again.
 */
#include "inputs/usb_listener.h"

#include <cstring>

#include "inputs/corvane_report.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "Corvane USB";
// The once-a-second pause is taken in slices so a stop request is seen quickly.
constexpr std::uint64_t kStopCheckMicros = 20000;

}  // namespace

USBListener::USBListener(HidBackend& backend) : backend_(backend) {}

// The table is closed here only when the thread ended in time, because an open pass still running
// could add a handle after the table was emptied.
USBListener::~USBListener() {
  thread_.requestStop();
  // The Thread member waits for the body again at destruction if it has not ended by now.
  if (thread_.waitForThread(kStopWait)) closeAll();
}

void USBListener::startThread() {
  thread_.startThread([this] { run(); });
}

void USBListener::run() {
  // A failed start ends the thread for good. initialised_ then stays false, so closeAll() does not
  // call finish() on a backend that never started.
  if (!backend_.initialise()) {
    printErrorLine("Failed to initialize hidapi");
    logError(kModule, "Failed to initialize hidapi");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    initialised_ = true;
  }
  while (thread_.shouldRun()) {
    openPass();
    // The pause counts from the end of the pass, so a slow pass pushes the next one back. With
    // 1000 ms, next lies 1,000,000 microseconds ahead and is reached in about 50 slices of 20,000;
    // std::min keeps the last slice from running past it.
    const std::uint64_t next = elapsedMicros() + static_cast<std::uint64_t>(kOpenPassInterval.count()) * 1000;
    for (std::uint64_t now = elapsedMicros(); now < next && thread_.shouldRun(); now = elapsedMicros()) {
      sleepUntilMicros(std::min(next, now + kStopCheckMicros));
    }
  }
}

void USBListener::openPass() {
  for (const CorvaneDeviceId& id : corvaneDeviceIds) {
    const std::vector<std::string> paths = backend_.enumerate(id.vendorId, id.productId);
    for (const std::string& path : paths) {
      {
        std::lock_guard lock(mutex_);
        // Only this pass adds entries, so a path found missing here cannot be added by someone
        // else before it is stored below.
        if (openDevices_.contains(path)) continue;
      }
      // Opening and the serial-number query talk to the device: never under the lock.
      HidDevice* handle = backend_.open(path);
      // The failure is not remembered, so a path that is still listed is tried and logged again in
      // the next pass.
      if (handle == nullptr) {
        printLine("Failed to open device: " + path);
        logWarning(kModule, "Failed to open device: " + path);
        continue;
      }
      std::wstring serial = backend_.serialNumber(handle, kCorvaneSerialChars);
      {
        std::lock_guard lock(mutex_);
        openDevices_[path] = OpenDevice{handle, std::move(serial)};
      }
      printLine("Device opened: " + path);
      logNotice(kModule, "Device opened: " + path);
    }
  }
}

int USBListener::readReport(const std::string& path, std::uint8_t* data, std::size_t size, int timeoutMs) {
  HidDevice* handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = openDevices_.find(path);
    if (found == openDevices_.end()) return -1;
    // An entry without a handle is dropped, so the open pass no longer skips its path.
    if (found->second.handle == nullptr) {
      openDevices_.erase(found);
      return -1;
    }
    handle = found->second.handle;
  }
  // Only this (the reader) thread closes handles, so the handle stays valid through the read.
  std::memset(data, 0, size);
  const int result = backend_.read(handle, data, size, timeoutMs);
  // The full buffer size is returned even for a shorter report. With size 64 and 8 bytes read the
  // result is 64, and bytes 8 to 63 are the zeros written above.
  if (result > 0) return static_cast<int>(size);
  if (result == 0) return 0;
  // The error text is fetched through the handle, so this has to come before the close.
  const std::string error = backend_.lastError(handle);
  {
    std::lock_guard lock(mutex_);
    closeDeviceLocked(path);
  }
  logWarning(kModule, "Read failed, device closed: " + path + (error.empty() ? "" : " (" + error + ")"));
  return -1;
}

// The caller must hold mutex_; it is not recursive, so locking it again here would deadlock. An
// unknown path is ignored.
void USBListener::closeDeviceLocked(const std::string& path) {
  auto found = openDevices_.find(path);
  if (found == openDevices_.end()) return;
  if (found->second.handle != nullptr) backend_.close(found->second.handle);
  openDevices_.erase(found);
}

USBListener::WriteResult USBListener::writeReport(const std::string& path, const std::uint8_t* data, std::size_t size,
                                                  std::string& error) {
  HidDevice* handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = openDevices_.find(path);
    if (found == openDevices_.end() || found->second.handle == nullptr) return WriteResult::NotOpen;
    handle = found->second.handle;
  }
  // As for reads: only this (the reader) thread closes handles, so the handle outlives the write.
  if (backend_.write(handle, data, size) < 0) {
    // A failed write leaves the device in the table; only a failed read closes it.
    error = backend_.lastError(handle);
    return WriteResult::Failed;
  }
  return WriteResult::Written;
}

std::vector<USBListener::OpenDeviceEntry> USBListener::openDeviceList() const {
  std::lock_guard lock(mutex_);
  std::vector<OpenDeviceEntry> list;
  list.reserve(openDevices_.size());
  for (const auto& [path, device] : openDevices_) list.push_back({path, device.serialNumber});
  return list;
}

std::size_t USBListener::openDeviceCount() const {
  std::lock_guard lock(mutex_);
  return openDevices_.size();
}

void USBListener::closeAll() {
  // A repeated call does nothing, since the first one leaves the table empty and initialised_
  // false. The destructor can therefore follow an explicit closeAll().
  std::lock_guard lock(mutex_);
  for (auto& [path, device] : openDevices_) {
    if (device.handle != nullptr) backend_.close(device.handle);
  }
  openDevices_.clear();
  if (initialised_) backend_.finish();
  initialised_ = false;
}

}  // namespace tarvo
