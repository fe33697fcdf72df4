// The Corvane device opener: a thread that lists the HID devices with the Corvane ids once a second
// and opens each one it does not hold yet, and the table of open devices that the reader and the
// commands go through.
//
// Owns every handle in openDevices; a handle is closed only by closeDevice() (after a failed read, on
// the reader thread) or by closeAll() once no thread uses the table any more. Reads and writes run
// without the lock, and only on the reader thread, which is also the only thread that closes: a handle
// is never closed under a running read or write.
//
// Threads: the listener thread (its body); the reader thread (readReport, writeReport, openDevices).
// Lock order: the CorvaneUsb lock, then this one; nothing here takes another lock while holding it,
// and nothing blocks under it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hid.h"
#include "platform/thread.h"

namespace tarvo {

class USBListener {
 public:
  static constexpr std::chrono::milliseconds kOpenPassInterval{1000};
  static constexpr std::chrono::milliseconds kStopWait{2000};

  explicit USBListener(HidBackend& backend);
  // Stops the thread and closes what is still open.
  ~USBListener();
  USBListener(const USBListener&) = delete;
  USBListener& operator=(const USBListener&) = delete;

  void startThread();
  void requestStop() { thread_.requestStop(); }
  // True when the thread ended within the limit.
  bool waitForThread(std::chrono::milliseconds limit) { return thread_.waitForThread(limit); }
  bool isThreadRunning() const { return thread_.isThreadRunning(); }

  // One report of at most `size` bytes into `data` (zeroed first), waiting at most timeoutMs.
  // Returns the report's size (`size`) when one came, 0 when none came in time, -1 when the path is not
  // open or the read failed; a failed read closes and forgets the device.
  int readReport(const std::string& path, std::uint8_t* data, std::size_t size, int timeoutMs);

  enum class WriteResult { Written, NotOpen, Failed };
  // Reader thread only. Writes through the handle open for `path` now; `error` gets the library's
  // text when the write fails.
  WriteResult writeReport(const std::string& path, const std::uint8_t* data, std::size_t size, std::string& error);

  struct OpenDeviceEntry {
    std::string path;
    std::wstring serialNumber;
  };
  // The open devices in path order, with the serial numbers read when they were opened.
  std::vector<OpenDeviceEntry> openDeviceList() const;
  std::size_t openDeviceCount() const;

  // After the threads that use the table have ended: closes every handle and releases the library.
  void closeAll();

 private:
  struct OpenDevice {
    HidDevice* handle = nullptr;
    std::wstring serialNumber;
  };

  void run();
  void openPass();
  void closeDeviceLocked(const std::string& path);

  HidBackend& backend_;
  mutable std::mutex mutex_;  // guards openDevices_ and initialised_
  std::map<std::string, OpenDevice> openDevices_;
  bool initialised_ = false;
  Thread thread_{"tarvo-hid-open"};  // last: stopped before the members it uses go
};

}  // namespace tarvo
