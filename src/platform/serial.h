// Serial ports: listing the system's serial devices (with their hardware ids) and one open port.
//
// Listing uses the system's device database; a port is opened and read through the terminal
// interface, so pseudo-terminals behave like USB CDC devices in tests. Every port is opened the same
// way: 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control, raw bytes, reads that wait at
// most 10 ms, DTR and RTS asserted, pending input discarded.
//
// Failures throw SerialError with a text that names the OS error.
//
// Threads: the listing functions may be called from any thread; one SerialPort is used by one thread
// at a time (the serial links' own thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo {

class SerialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One serial device: `path` opens it (e.g. /dev/ttyACM0), `name` is for people
// (e.g. "Tessaro Encoder (/dev/ttyACM0)").
struct SerialPortEntry {
  std::string path;
  std::string name;
};

// Throws SerialError when the system's device list cannot be read.
std::vector<SerialPortEntry> listSerialDevices();

// Calls `visit(portPath, hardwareId)` for every serial port. USB ports give a hardware id of the form
// "USB VID:PID=0483:DF11 SER=<serial> LOCATION=<bus>-<address>" (ids in upper-case hex); other ports
// give "n/a". Throws SerialError when the list cannot be read; ports visited before that stay visited.
using SerialHardwareIdVisitor = std::function<void(const std::string& port, const std::string& hardwareId)>;
void listSerialHardwareIds(const SerialHardwareIdVisitor& visit);

// True when something is there to open at `path` (the device is plugged in). Never throws.
bool serialPortPresent(const std::string& path);

class SerialPort;

// Waits until one of `ports` has bytes to read (or has hung up), at most timeoutMs; with no ports,
// simply waits timeoutMs. Returns the number of ports that are ready, 0 on timeout, -1 on failure.
// The ports must stay open through the call. Never throws.
int waitForSerialInput(const std::vector<SerialPort*>& ports, int timeoutMs);

class SerialPort {
 public:
  static constexpr int kBaudRate = 115200;
  static constexpr int kReadTimeoutMs = 10;
  friend int waitForSerialInput(const std::vector<SerialPort*>& ports, int timeoutMs);

  // Opens `path` with the settings above (without touching DTR / RTS). Throws SerialError.
  explicit SerialPort(std::string path);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Assert or drop a modem-control line. Returns false, with lastError() set, when the port has no
  // modem-control lines at all (pseudo-terminals); throws SerialError on any other failure.
  bool setDtr(bool on);
  bool setRts(bool on);
  // Drops every byte received but not yet read. Throws SerialError.
  void discardInput();

  bool isOpen() const { return fd_ >= 0; }
  // Bytes received and not yet read. Throws SerialError (e.g. the device was unplugged).
  std::size_t bytesWaiting();
  // Reads up to `size` bytes, waiting at most kReadTimeoutMs for the first one; returns the count
  // (0 on timeout). Throws SerialError.
  std::size_t read(std::uint8_t* data, std::size_t size);
  // Idempotent. Throws SerialError when the system reports a failure (the port is closed anyway).
  void close();

  const std::string& path() const { return path_; }
  const std::string& lastError() const { return lastError_; }

 private:
  bool setModemLine(int line, bool on);

  std::string path_;
  int fd_ = -1;
  std::string lastError_;
};

}  // namespace tarvo
