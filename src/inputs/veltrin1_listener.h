// The companion-process link for Veltrin lens encoders: starts the companion program with the engine
// and ends it with the engine, receives its JSON datagrams on 127.0.0.1:3002 ("connectReport" makes
// a Veltrin1 encoder, "encoderReport" sets its raw value) and sends the encoders' queued blackout and
// flash commands to 127.0.0.1:3003.
//
// The companion runs on this machine, so the socket is bound to the loopback address only and
// datagrams from any sender other than 127.0.0.1 are dropped: nobody on the network can announce
// encoders or set their values. The socket is opened before the companion starts, so its first
// reports are not lost; when the companion cannot be started, that is logged once and the poll does
// nothing.
//
// A device link. Threads: startCompanion (startLink) and stopCompanion (stopLink) on the GUI thread
// while the worker is not running; pollCompanion (pollDevices) on the worker without the manager's
// lock; adoptNewEncoders on the worker with it. Only the worker touches `veltrins` once it runs.
//
// Bounds: a datagram is at most kMaxDatagramBytes; each poll reads at most kMaxDatagramsPerPoll (the
// rest waits for the next poll). At most kMaxCompanionEncoders entries that were heard (a connect or
// encoder report for their id) within kSilenceMicros count against the ceiling: a connect report past
// it is refused, with one warning naming the refused id, until an encoder has stayed silent that long
// and so made room. Silent entries stay in the list (the engine's copies point at them); the list as a
// whole never grows past kMaxCompanionEntries. Times: microseconds of `clock`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "inputs/veltrin1.h"
#include "model/device_link.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace tarvo {

// "veltriniserver-linux-x64/veltriniserver" beside the executable (the Windows build uses
// "veltriniserver-win32-x64\veltriniserver.exe").
std::filesystem::path defaultCompanionPath();

class Veltrin1Listener : public DeviceLink {
 public:
  static constexpr std::size_t kMaxDatagramBytes = 1000;
  // Two a poll: the worker polls about 1,200 times a second, so some 2,400 datagrams a second are read,
  // far more than the companion send; under a flood the kernel drops the rest and every poll stays short
  // enough that the tick keeps its rate (each poll delays the tick decision that follows it).
  static constexpr int kMaxDatagramsPerPoll = 2;
  static constexpr std::size_t kMaxCompanionEncoders = 256;
  static constexpr std::uint64_t kSilenceMicros = 60000000;
  static constexpr std::size_t kMaxCompanionEntries = 4 * kMaxCompanionEncoders;
  static constexpr std::uint16_t kReceivePort = 3002;
  static constexpr std::uint16_t kCommandPort = 3003;
  static constexpr std::chrono::milliseconds kTerminateWait{2000};
  static constexpr std::chrono::milliseconds kKillWait{1000};

  explicit Veltrin1Listener(std::filesystem::path companionPath = defaultCompanionPath());
  ~Veltrin1Listener() override;
  Veltrin1Listener(const Veltrin1Listener&) = delete;
  Veltrin1Listener& operator=(const Veltrin1Listener&) = delete;

  // Opens the socket, then starts the companion (no arguments). A failure to start writes
  // "CreateProcess failed (<code>)." on standard output and logs the path and the error text once;
  // the socket is then closed again.
  void startCompanion();
  // Reads at most kMaxDatagramsPerPoll datagrams, then sends the queued commands.
  void pollCompanion();
  // Asks the companion to end, waits at most kTerminateWait, then kills it; its exit is collected.
  void stopCompanion();

  // One datagram of `size` bytes from the companion: parsed and applied, or refused with a warning.
  // What the poll does with every datagram; tests and fuzzing call it directly.
  void handleDatagram(const std::uint8_t* data, std::size_t size);

  bool companionRunning() { return companionProcess.running(); }
  long companionProcessId() const { return companionProcess.processId(); }
  bool socketOpen() const { return companionSocket != kInvalidSocket; }

  // DeviceLink
  void startLink() override { startCompanion(); }
  void stopLink() override { stopCompanion(); }
  void pollDevices() override { pollCompanion(); }
  void adoptNewEncoders(EncoderList& encoders) override;

  // The clock of the silence rule (microseconds); tests set their own.
  std::function<std::uint64_t()> clock = elapsedMicros;

  // One entry per "connectReport", in order of arrival; never removed or reordered (the adopted
  // copies' listeners point at these objects).
  std::vector<std::unique_ptr<Veltrin1>> veltrins;
  std::size_t adoptedVeltrinCount = 0;

 private:
  bool openSocket();
  void closeSocket();
  void sendQueuedCommands();
  void noticeCompanionEnd();
  void addCompanionEncoder(const std::string& id);
  std::size_t heardCompanionEncoders(std::uint64_t now) const;

  std::filesystem::path companionPath_;
  ChildProcess companionProcess;
  SocketHandle companionSocket = kInvalidSocket;
  bool companionStarted_ = false;
  std::uint64_t nextEndCheck_ = 0;  // elapsed microseconds
  bool limitWarned_ = false;  // until an encoder is accepted again
  std::vector<std::uint64_t> heardAt_;  // per entry of veltrins: when a report named its id last
};

// Fuzzing entry: one datagram handled by a listener that lives for the whole process and never opens
// a socket or starts a process.
void veltrin1ListenerFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace tarvo
