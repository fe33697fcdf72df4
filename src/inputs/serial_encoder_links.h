// USB CDC serial encoders (Tessaro): finding their ports, the configured port list, and one link per
// port that reads the device's decimal text stream into an encoder's rawValue.
//
// A device link registered with the EncoderManager by the application; every list here is guarded by
// the manager's recursive lock, which this object takes itself. The encoders of the links live in the manager's encoder list; a link only
// points at its entry, and removing a link removes that entry and shifts the cameras' positions.
//
// Threads: the GUI thread refreshes, adds, removes and reads the status; the worker thread connects
// queued ports (takeQueuedSerialPorts, then connectSerialPort) and polls about 1000 times a second.
// The lock is held across an open and across a whole polling pass.
//
// Stream format: any byte that is not a decimal digit ends a number (CR, LF, comma, blank alike); a
// '+' or '-' starts one only when no digit came before. A number with no separator after it is taken
// once the stream has been idle for kIdleFinishMicros.
//
// Bounds: one polling pass reads at most kMaxBytesPerPass bytes from a link (a USB CDC device is not
// held to its baud rate); the rest waits in the system's buffer for the next pass. A waiting link
// whose port path is present again (the device was plugged back in) is reopened by the poll, at most
// once every kReopenIntervalMicros.
//
// Units: lastBytesTime, rateWindowStart and lastOpenAttempt in microseconds on the elapsed clock
// (platform/clock.h), so the rate keeps its precision however long the program runs; rate in values
// per second.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "model/camera.h"
#include "model/device_link.h"
#include "model/encoder_object.h"
#include "platform/engine_mutex.h"
#include "platform/clock.h"
#include "platform/parameter.h"
#include "platform/serial.h"

namespace tarvo {

struct SerialEncoderLink {
  std::unique_ptr<SerialPort> port;  // none while not opened or after a failure
  EncoderObject* encoder = nullptr;  // entry of the manager's encoder list, not owned
  std::string portName;              // the path this link opens; its identity (compared exactly)
  std::string label;                 // device name from the device list, or the path
  std::string buffer;                // the number being received, at most kMaxNumberChars
  bool connected = false;            // result of the last open; cleared by a read failure
  std::uint64_t lastBytesTime = 0;   // us; when the last chunk was read, 0 until the first
  std::int32_t valueCount = 0;       // values accepted since rateWindowStart
  std::uint64_t rateWindowStart = 0; // us
  float rate = 0.0f;                 // values per second, last completed window
  std::uint64_t lastOpenAttempt = 0; // us; the last open, by connectSerialPort or the poll

  bool isOpen() const { return port && port->isOpen(); }
};

struct SerialEncoderStatus {
  std::string label;
  std::string portName;
  bool connected = false;
  std::int32_t value = 0;
  float rate = 0.0f;
};

using SerialPortQueue = std::vector<std::pair<std::string, std::string>>;  // (port path, label)

// True for the encoders' USB ids, in the device-instance form ("VID_0483&PID_DF11") or the
// vendor:product form ("VID:PID=0483:DF11"), any letter case.
bool isEncoderHardwareId(const std::string& hardwareId);
// Drops a leading "\\.\" device-namespace prefix and upper-cases, so list entries compare equal.
std::string normalizePortName(const std::string& name);

class SerialEncoderLinks : public DeviceLink {
 public:
  static constexpr std::size_t kMaxNumberChars = 31;
  static constexpr std::size_t kReadChunk = 128;
  static constexpr std::uint64_t kIdleFinishMicros = 10000;
  static constexpr std::size_t kMaxBytesPerPass = 4096;
  static constexpr std::uint64_t kReopenIntervalMicros = 500000;
  static constexpr std::uint64_t kRateWindowMicros = 1000000;

  SerialEncoderLinks(EngineMutex& mutex, EncoderList& encoders, CameraList& cameras);
  ~SerialEncoderLinks() override;
  SerialEncoderLinks(const SerialEncoderLinks&) = delete;
  SerialEncoderLinks& operator=(const SerialEncoderLinks&) = delete;

  // The platform's listings; tests put fakes here.
  std::function<std::vector<SerialPortEntry>()> listDevices = listSerialDevices;
  std::function<void(const SerialHardwareIdVisitor&)> listHardwareIds = listSerialHardwareIds;
  // The clock of lastBytesTime and the rate window (microseconds); tests set their own.
  std::function<std::uint64_t()> clock = elapsedMicros;

  // Start-up: reset the choice, refresh, connect every configured port. Call before the worker runs.
  void start();

  // The engine's drive: start() at engine start, queued ports connected and links read every worker
  // iteration, every port closed at stop.
  void startLink() override { start(); }
  void pollDevices() override {
    connectQueuedSerialPorts();
    pollSerialLinks();
  }
  void stopLink() override { closeAll(); }

  void refreshSerialPorts();
  void addSelectedSerialEncoder();
  void addSerialPort(const std::string& port);
  std::vector<std::string> getSerialPorts() const;
  void connectSerialPorts();
  void connectSerialPort(const std::string& port, const std::string& label);
  // Worker: moves the queue out under the lock (leaving it empty).
  SerialPortQueue takeQueuedSerialPorts();
  // Worker: takeQueuedSerialPorts, then connectSerialPort for each in order, without holding the lock
  // between them.
  void connectQueuedSerialPorts();
  void pollSerialLinks();
  std::vector<SerialEncoderStatus> getSerialEncoderStatus() const;
  void removeSerialEncoder(std::size_t index);
  std::string serialPortLabel(const std::string& port) const;
  // Shutdown: every link loses its port and is marked not connected.
  void closeAll();

  // Guarded by the manager's lock.
  std::vector<SerialPortEntry> serialDevices;
  std::vector<std::string> serialPortChoices;
  Parameter<std::int32_t> serialPortChoice{"USB CDC serial port", 0};
  std::vector<std::string> serialPorts;
  SerialPortQueue queuedSerialPorts;
  std::vector<SerialEncoderLink> serialLinks;

  // The stream parser, for bytes read from the link's port (also the entry for tests and the fuzzer).
  // The caller holds the manager's lock.
  void parseSerialBytes(SerialEncoderLink& link, const std::uint8_t* data, std::size_t size);
  void finishSerialNumber(SerialEncoderLink& link);

 private:
  bool openSerialLink(SerialEncoderLink& link);
  void reopenSerialLink(SerialEncoderLink& link);
  void closeSerialLink(SerialEncoderLink& link);
  void readSerialLink(SerialEncoderLink& link);

  EngineMutex& mutex_;  // the manager's lock: guards the lists above, encoders_, cameras_
  EncoderList& encoders_;
  CameraList& cameras_;
};

}  // namespace tarvo
