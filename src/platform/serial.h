// Serial ports: listing the system's serial devices (with their hardware ids) and one open port.
//
// Listing uses the system's device database; a port is opened and read through the terminal
// interface, so pseudo-terminals behave like USB CDC devices in tests. Every port is opened the same
// way: 115200 baud, 8 data bits, no parity, 1 stop bit, no flow control, raw bytes, reads that wait at
// most 10 ms, DTR and RTS asserted, pending input discarded.
//
// Every call returns its value, or false / -1 / nullptr on failure and keeps the error's text (which
// names the OS error) for the calling thread (platform_error.h), also as lastSerialErrorText().
// Nothing here throws or logs.
//
// Threads: the listing functions may be called from any thread; one SerialPort is used by one thread
// at a time (the serial links' own thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

// The text of the calling thread's last failure here.
std::string lastSerialErrorText();

// One serial device: `path` opens it (e.g. /dev/ttyACM0), `name` is for people
// (e.g. "Tessaro Encoder (/dev/ttyACM0)").
struct SerialPortEntry {
  std::string path;
  std::string name;
};

// False when the system's device list cannot be read (`devices` is then empty).
bool listSerialDevices(std::vector<SerialPortEntry>& devices);

// Calls `visit(portPath, hardwareId)` for every serial port. USB ports give a hardware id of the form
// "USB VID:PID=0483:DF11 SER=<serial> LOCATION=<bus>-<address>" (ids in upper-case hex); other ports
// give "n/a". False when the list cannot be read; ports visited before that stay visited.
using SerialHardwareIdVisitor = std::function<void(const std::string& port, const std::string& hardwareId)>;
bool listSerialHardwareIds(const SerialHardwareIdVisitor& visit);

// The hardware id above from a Windows device instance id: "USB\\VID_0483&PID_DF11\\6D8A" gives
// "USB VID:PID=0483:DF11 SER=6D8A" (a generated instance part, with '&', is no serial number); an id
// of another bus gives "n/a".
std::string hardwareIdFromInstanceId(const std::string& instanceId);

// True when something is there to open at `path` (the device is plugged in).
bool serialPortPresent(const std::string& path);

class SerialPort;

// Waits until one of `ports` has bytes to read (or has hung up), at most timeoutMs; with no ports,
// simply waits timeoutMs. Returns the number of ports that are ready, 0 on timeout, -1 on failure.
// The ports must stay open through the call.
int waitForSerialInput(const std::vector<SerialPort*>& ports, int timeoutMs);

class SerialPort {
 public:
  static constexpr int kBaudRate = 115200;
  static constexpr int kReadTimeoutMs = 10;
  friend int waitForSerialInput(const std::vector<SerialPort*>& ports, int timeoutMs);

  // Opens `path` with the settings above (without touching DTR / RTS); nullptr on failure.
  static std::unique_ptr<SerialPort> open(const std::string& path);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Assert or drop a modem-control line: 1 done, 0 when the port has no modem-control lines at all
  // (pseudo-terminals), -1 on any other failure.
  int setDtr(bool on);
  int setRts(bool on);
  // Drops every byte received but not yet read.
  bool discardInput();

  bool isOpen() const { return fd_ >= 0; }
  // Bytes received and not yet read; -1 on failure (e.g. the device was unplugged).
  long bytesWaiting();
  // Reads up to `size` bytes, waiting at most kReadTimeoutMs for the first one; returns the count
  // (0 on timeout), -1 on failure.
  long read(std::uint8_t* data, std::size_t size);
  // Idempotent. False when the system reports a failure (the port is closed anyway).
  bool close();

  const std::string& path() const { return path_; }

 private:
  SerialPort(std::string path, std::intptr_t fd) : path_(std::move(path)), fd_(fd) {}
  int setModemLine(int line, bool on);  // line 0: DTR, 1: RTS

  std::string path_;
  std::intptr_t fd_ = -1;  // the file descriptor, or the Windows handle
};

}  // namespace tarvo
