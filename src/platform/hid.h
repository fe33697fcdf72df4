// USB HID devices: initialising the HID library, listing devices by vendor and product id, and one
// open device (read with a time limit, write, serial-number string, last error text, close).
//
// The engine's HID link talks to the devices through the HidBackend interface, so tests can put a
// simulated set of devices in its place; systemHidBackend() is the real one (hidapi with the hidraw
// back end on Linux). Handles are opaque: only the backend that opened one may use it.
//
// Returns: read() gives the number of bytes read, 0 when nothing arrived within the time limit, -1 on
// failure (the device was unplugged); write() gives the bytes written or -1. After -1, lastError()
// tells why.
//
// Threads: initialise() and enumerate() may be called from any thread. One handle may be read by one
// thread while another thread writes to it; it must not be closed while any call on it runs (the
// caller's locking sees to that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {

struct HidDevice;  // opaque; never defined outside a backend

class HidBackend {
 public:
  virtual ~HidBackend() = default;

  // False when the library cannot be used at all.
  virtual bool initialise() = 0;
  // Releases what initialise() set up; every handle must be closed before.
  virtual void finish() = 0;
  // The paths of the devices with this vendor and product id, in the library's order.
  virtual std::vector<std::string> enumerate(std::uint16_t vendorId, std::uint16_t productId) = 0;
  // nullptr on failure.
  virtual HidDevice* open(const std::string& path) = 0;
  // Waits at most timeoutMs (0: only takes a report that is already there) for one input report.
  virtual int read(HidDevice* device, std::uint8_t* data, std::size_t size, int timeoutMs) = 0;
  virtual int write(HidDevice* device, const std::uint8_t* data, std::size_t size) = 0;
  // The device's serial-number string, at most maxChars wide characters; empty when it has none.
  virtual std::wstring serialNumber(HidDevice* device, std::size_t maxChars) = 0;
  // The last error text of the device (of the library when device is null), as UTF-8.
  virtual std::string lastError(HidDevice* device) = 0;
  virtual void close(HidDevice* device) = 0;
};

// The system's HID library. One object for the whole process.
HidBackend& systemHidBackend();

}  // namespace tarvo
