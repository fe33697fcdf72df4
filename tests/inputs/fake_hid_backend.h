// A simulated set of HID devices behind the HidBackend interface, scripted by a test: plug a device
// (path, serial number, ids), queue input reports for it, unplug it, plug it back (a new generation:
// handles of the old one fail). Records every output report written and every call made on a handle
// after it was closed (which must never happen). Reads honour their time limit exactly, and a limit
// below 0 waits until a report or an unplug, as an unbounded read would. A write can be made slow
// (setWriteDelay), as a device that answers late makes it; the written report records the thread that
// wrote it.
//
// Threads: every operation may be called from any thread; one mutex guards all state.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hid.h"

namespace tarvo::test {

class FakeHidBackend final : public HidBackend {
 public:
  struct Written {
    std::string path;
    int handleId;
    std::vector<std::uint8_t> bytes;
    std::thread::id thread;
  };

  // --- Script ---
  void plug(const std::string& path, const std::wstring& serial, std::uint16_t vendorId = 0x04B4,
            std::uint16_t productId = 0x8051) {
    std::lock_guard lock(mutex_);
    Device& device = devices_[path];
    device.present = true;
    device.serial = serial;
    device.vendorId = vendorId;
    device.productId = productId;
    ++device.generation;
    device.reports.clear();
    changed_.notify_all();
  }
  void unplug(const std::string& path) {
    std::lock_guard lock(mutex_);
    devices_[path].present = false;
    devices_[path].reports.clear();
    changed_.notify_all();
  }
  void pushReport(const std::string& path, std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    devices_[path].reports.push_back(std::move(bytes));
    changed_.notify_all();
  }
  void setInitialiseFails(bool fails) {
    std::lock_guard lock(mutex_);
    initialiseFails_ = fails;
  }
  void setWriteDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    writeDelay_ = delay;
  }
  void setOpenFails(const std::string& path, bool fails) {
    std::lock_guard lock(mutex_);
    devices_[path].openFails = fails;
  }

  // --- Observations ---
  std::vector<Written> written() const {
    std::lock_guard lock(mutex_);
    return written_;
  }
  int callsOnClosedHandles() const {
    std::lock_guard lock(mutex_);
    return callsOnClosed_;
  }
  // Id of the handle opened last for `path` (0: none).
  int lastHandleId(const std::string& path) const {
    std::lock_guard lock(mutex_);
    int id = 0;
    for (const auto& handle : handles_)
      if (handle->path == path) id = handle->id;
    return id;
  }
  int openHandleCount() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (const auto& handle : handles_) count += handle->closed ? 0 : 1;
    return count;
  }
  int readsOf(const std::string& path) const {
    std::lock_guard lock(mutex_);
    auto found = devices_.find(path);
    return found == devices_.end() ? 0 : found->second.reads;
  }
  int enumerations() const {
    std::lock_guard lock(mutex_);
    return enumerations_;
  }
  bool finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
  }
  // Longest time limit any read was given (-1: a read without limit was made).
  int longestReadWaitMs() const {
    std::lock_guard lock(mutex_);
    return longestWait_;
  }

  // --- HidBackend ---
  bool initialise() override {
    std::lock_guard lock(mutex_);
    return !initialiseFails_;
  }
  void finish() override {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  std::vector<std::string> enumerate(std::uint16_t vendorId, std::uint16_t productId) override {
    std::lock_guard lock(mutex_);
    ++enumerations_;
    std::vector<std::string> paths;
    for (const auto& [path, device] : devices_)
      if (device.present && device.vendorId == vendorId && device.productId == productId) paths.push_back(path);
    return paths;
  }
  HidDevice* open(const std::string& path) override {
    std::lock_guard lock(mutex_);
    auto found = devices_.find(path);
    if (found == devices_.end() || !found->second.present || found->second.openFails) return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->id = static_cast<int>(handles_.size()) + 1;
    handle->path = path;
    handle->generation = found->second.generation;
    handles_.push_back(std::move(handle));
    return reinterpret_cast<HidDevice*>(handles_.back().get());
  }
  int read(HidDevice* device, std::uint8_t* data, std::size_t size, int timeoutMs) override {
    std::unique_lock lock(mutex_);
    Handle* handle = usable(device);
    if (handle == nullptr) return -1;
    if (timeoutMs < 0) {
      longestWait_ = -1;
    } else if (longestWait_ >= 0 && timeoutMs > longestWait_) {
      longestWait_ = timeoutMs;
    }
    ++devices_[handle->path].reads;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      Device& d = devices_[handle->path];
      if (!d.present || d.generation != handle->generation) {
        handle->error = "device disconnected";
        return -1;
      }
      if (!d.reports.empty()) {
        std::vector<std::uint8_t> report = std::move(d.reports.front());
        d.reports.pop_front();
        std::size_t n = std::min(size, report.size());
        std::copy_n(report.begin(), n, data);
        return static_cast<int>(n);
      }
      if (timeoutMs < 0) {
        changed_.wait(lock);
      } else if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        return 0;
      }
    }
  }
  int write(HidDevice* device, const std::uint8_t* data, std::size_t size) override {
    std::unique_lock lock(mutex_);
    if (writeDelay_.count() > 0) {
      // The device takes its time; the simulation's other calls go on meanwhile.
      const std::chrono::milliseconds delay = writeDelay_;
      lock.unlock();
      std::this_thread::sleep_for(delay);
      lock.lock();
    }
    Handle* handle = usable(device);
    if (handle == nullptr) return -1;
    Device& d = devices_[handle->path];
    if (!d.present || d.generation != handle->generation) {
      handle->error = "device disconnected";
      return -1;
    }
    written_.push_back({handle->path, handle->id, std::vector<std::uint8_t>(data, data + size), std::this_thread::get_id()});
    return static_cast<int>(size);
  }
  std::wstring serialNumber(HidDevice* device, std::size_t maxChars) override {
    std::lock_guard lock(mutex_);
    Handle* handle = usable(device);
    if (handle == nullptr) return {};
    return devices_[handle->path].serial.substr(0, maxChars);
  }
  std::string lastError(HidDevice* device) override {
    std::lock_guard lock(mutex_);
    Handle* handle = usable(device);
    return handle == nullptr ? std::string("no device") : handle->error;
  }
  void close(HidDevice* device) override {
    std::lock_guard lock(mutex_);
    Handle* handle = usable(device);
    if (handle != nullptr) handle->closed = true;
  }

 private:
  struct Device {
    bool present = false;
    bool openFails = false;
    std::wstring serial;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    int generation = 0;
    int reads = 0;
    std::deque<std::vector<std::uint8_t>> reports;
  };
  struct Handle {
    int id = 0;
    std::string path;
    int generation = 0;
    bool closed = false;
    std::string error;
  };

  // Handles are kept until the backend goes, so a call on a closed one is counted, not a crash.
  Handle* usable(HidDevice* device) {
    auto* handle = reinterpret_cast<Handle*>(device);
    if (handle == nullptr || handle->closed) {
      ++callsOnClosed_;
      return nullptr;
    }
    return handle;
  }

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::map<std::string, Device> devices_;
  std::vector<std::unique_ptr<Handle>> handles_;
  std::vector<Written> written_;
  int callsOnClosed_ = 0;
  int enumerations_ = 0;
  int longestWait_ = 0;
  std::chrono::milliseconds writeDelay_{0};
  bool initialiseFails_ = false;
  bool finished_ = false;
};

}  // namespace tarvo::test
