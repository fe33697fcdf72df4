// USB CDC serial encoders (Tessaro): finding their ports, the configured port list, and one link per
// port that reads the device's decimal text stream into an encoder's rawValue.
//
// A device link registered with the EncoderManager by the application. The encoders of the links live
// in the manager's encoder list; a link only points at its entry. The links make and remove their
// encoders themselves, through the manager's EncoderRegistry side: addEncoder when a link is created,
// retireEncoder when it is removed (the manager then takes the encoder from every camera that used
// it). Neither is called with the links' own lock held.
//
// Threads. The link's own thread (startLink .. stopLink) opens, reads and closes every port: each
// pass connects the queued ports, opens the links that asked for it, reads every connected link, then
// waits on the open ports (waitForSerialInput) until bytes come, a number's idle time is up, or at
// most kMaxWaitMs. The GUI thread refreshes, adds, removes and reads the status; those only edit the
// lists and ask for an open, so none of them waits for a device. The engine's worker does no serial
// work. Before startLink (and after stopLink), connectSerialPort opens on the calling thread, and
// pollSerialLinks() runs one pass on it: tests, benchmarks and tools drive the links that way.
//
// Locks: mutex_ (the links' own) guards serialPorts, queuedSerialPorts, serialLinks with every field
// of every link, and the ports waiting to be closed; the manager's lock guards serialDevices and
// serialPortChoices (the window reads them under it), and the engine's lists (taken by the registry's
// calls). The two are never held
// together, and neither is held across an open, a close, a modem-line call, a read or a wait. A link's
// port is closed and destroyed only by the thread that opens (the link thread while it runs), after
// the link has let go of it under mutex_, so a port is never closed under a running read.
//
// Stream format: any byte that is not a decimal digit ends a number (CR, LF, comma, blank alike); a
// '+' or '-' starts one only when no digit came before. A number with no separator after it is taken
// once the stream has been idle for kIdleFinishMicros.
//
// Bounds: one pass reads at most kMaxBytesPerPass bytes from a link (a USB CDC device is not held to
// its baud rate); the rest waits in the system's buffer for the next pass. A waiting link whose port
// path is present again (the device was plugged back in) is reopened by the pass, at most once every
// kReopenIntervalMicros.
//
// Units: lastBytesTime, rateWindowStart and lastOpenAttempt in microseconds on the elapsed clock
// (platform/clock.h), so the rate keeps its precision however long the program runs; rate in values
// per second.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "model/device_link.h"
#include "model/encoder_object.h"
#include "platform/engine_mutex.h"
#include "platform/clock.h"
#include "platform/parameter.h"
#include "platform/serial.h"
#include "platform/thread.h"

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
  std::uint64_t lastOpenAttempt = 0; // us; the last open, asked for or by the reopen rule
  bool openWanted = false;           // an open was asked for and has not started yet
  std::uint64_t id = 0;              // unique while the links live; an open finds its link by it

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

// Opens `path` as an encoder port: the port settings, then DTR and RTS asserted (a terminal without
// modem-control lines is noted at verbose level) and pending input discarded. nullptr on failure, with
// the reason in lastSerialErrorText().
std::unique_ptr<SerialPort> openEncoderPort(const std::string& path);

// The system's listings as the links' seams take them: a listing that cannot be read throws
// std::runtime_error with the platform's text (the seams return the list itself, so that is their way
// to say it failed); ports visited before a failure stay visited.
std::vector<SerialPortEntry> systemSerialDevices();
void systemSerialHardwareIds(const SerialHardwareIdVisitor& visit);

class SerialEncoderLinks : public DeviceLink {
 public:
  static constexpr std::size_t kMaxNumberChars = 31;
  static constexpr std::size_t kReadChunk = 128;
  static constexpr std::uint64_t kIdleFinishMicros = 10000;
  static constexpr std::size_t kMaxBytesPerPass = 4096;
  static constexpr std::uint64_t kReopenIntervalMicros = 500000;
  static constexpr std::uint64_t kRateWindowMicros = 1000000;
  // Longest wait between passes: how soon an added link or a refresh is acted on.
  static constexpr int kMaxWaitMs = 10;
  static constexpr std::chrono::milliseconds kStopWait{2000};

  // `managerMutex`: the manager's lock, guarding serialDevices and serialPortChoices; `registry`: the
  // manager, which keeps the links' encoders.
  SerialEncoderLinks(EngineMutex& managerMutex, EncoderRegistry& registry);
  ~SerialEncoderLinks() override;
  SerialEncoderLinks(const SerialEncoderLinks&) = delete;
  SerialEncoderLinks& operator=(const SerialEncoderLinks&) = delete;

  // The platform's listings (which may throw, see above) and the port opener (nullptr on failure);
  // tests put fakes (or slow stand-ins) here. Set them before startLink.
  std::function<std::vector<SerialPortEntry>()> listDevices = systemSerialDevices;
  std::function<void(const SerialHardwareIdVisitor&)> listHardwareIds = systemSerialHardwareIds;
  std::function<std::unique_ptr<SerialPort>(const std::string&)> openPort = openEncoderPort;
  // The clock of lastBytesTime and the rate window (microseconds); tests set their own.
  std::function<std::uint64_t()> clock = elapsedMicros;

  // Reset the choice, refresh, connect every configured port.
  void start();

  // The engine's drive: the link thread is started, then start(); at stop the thread ends (bounded
  // wait) and every port is closed.
  void startLink() override;
  void stopLink() override;

  void refreshSerialPorts();
  void addSelectedSerialEncoder();
  void addSerialPort(const std::string& port);
  std::vector<std::string> getSerialPorts() const;
  void connectSerialPorts();
  // Creates the link and its encoder if the path has none, and asks for an open when the link has no
  // open port. Never waits for a device while the link thread runs.
  void connectSerialPort(const std::string& port, const std::string& label);
  // Moves the queue out (leaving it empty).
  SerialPortQueue takeQueuedSerialPorts();
  // takeQueuedSerialPorts, then connectSerialPort for each in order.
  void connectQueuedSerialPorts();
  // One pass of the link thread: queued ports connected, asked-for and due opens made, every
  // connected link read, released ports closed. Returns the bytes read.
  std::size_t pollSerialLinks();
  std::vector<SerialEncoderStatus> getSerialEncoderStatus() const;
  void removeSerialEncoder(std::size_t index);
  std::string serialPortLabel(const std::string& port) const;
  // Shutdown, with the link thread stopped: every link loses its port and is marked not connected.
  void closeAll();

  // Guarded by the manager's lock.
  std::vector<SerialPortEntry> serialDevices;
  std::vector<std::string> serialPortChoices;
  Parameter<std::int32_t> serialPortChoice{"USB CDC serial port", 0};
  // Guarded by mutex().
  std::vector<std::string> serialPorts;
  SerialPortQueue queuedSerialPorts;
  std::vector<SerialEncoderLink> serialLinks;

  std::mutex& mutex() const { return mutex_; }

  // The stream parser, for bytes read from the link's port (also the entry for tests and the fuzzer).
  // The caller holds mutex() or owns the link.
  void parseSerialBytes(SerialEncoderLink& link, const std::uint8_t* data, std::size_t size);
  void finishSerialNumber(SerialEncoderLink& link);

 private:
  // A read made outside the lock, for the link `id`.
  struct ReadJob {
    std::uint64_t id = 0;
    SerialPort* port = nullptr;
    std::vector<std::uint8_t> bytes;
    std::uint64_t readAt = 0;
    std::string error;  // not empty: the read failed
  };

  void run();
  bool threadRunning() const;
  SerialEncoderLink* findLink(std::uint64_t id);  // mutex_ held
  void openWantedLinks();
  std::size_t readConnectedLinks();
  // The ports' readiness as waitForSerialInput gives it.
  int waitForInput();
  // Lets go of the link's port (mutex_ held); the opening thread closes it in closeReleasedPorts.
  void releasePort(SerialEncoderLink& link);
  void closeReleasedPorts();
  EngineMutex& managerMutex_;
  EncoderRegistry& registry_;
  mutable std::mutex mutex_;  // the links' lock; see the header comment
  std::vector<std::unique_ptr<SerialPort>> releasedPorts_;  // guarded by mutex_
  std::uint64_t nextLinkId_ = 1;                            // guarded by mutex_
  bool threadRunning_ = false;                              // guarded by mutex_
  std::vector<ReadJob> readJobs_;  // the pass's thread only; kept so a steady pass allocates nothing
  Thread thread_{"tarvo-serial"};  // last: stopped before the members it uses go
};

}  // namespace tarvo
