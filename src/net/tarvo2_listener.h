// The server's side of the TARVO 2 device protocol: devices on the network announce themselves on
// 236.12.12.12:60607 and get the protocol definition; their encoder readings become device encoders
// (one per device channel, named "<DeviceName>@<sender>" or "<interface position>@<sender>") that the
// engine adopts; their timecode text drives the engine's ticks while it is not "Free Run".
//
// A device link and the engine's external timecode source. Threads: start() (startLink) on the GUI
// thread before the worker runs; poll() (pollDevices) on the worker without the manager's lock;
// adoptNewEncoders and the timecode calls on the worker with the manager's lock. Only the worker
// touches deviceEncoders and newEncoderNames once it runs; the timecode state has its own small lock
// so another thread may read it (lock order: the manager's lock, then timecodeMutex_).
//
// Bounds: a datagram is at most kMaxDatagramBytes; each poll reads at most kMaxDatagramsPerPoll (the
// rest waits in the socket for the next poll, so a flood cannot hold the tick back); at most
// kMaxDeviceEncoders live device channels (heard within kSilentMicros): a new channel beyond them is
// refused, with one warning naming its sender until the ceiling heals. A channel not heard for
// kSilentMicros stops counting, so announcements from spoofed senders lock real devices out for at
// most that long. Silent channels are kept (a device that comes back carries on with the encoder the
// engine already adopted, under the same name); only when kMaxKeptDeviceEncoders are kept is the one
// silent longest forgotten to make room (the engine keeps its copy; if that device returns it is
// adopted again as a new encoder).
//
// Sockets: the receive channel binds port 60607 (devices send there); the reply channel only sends,
// from an ephemeral port, non-blocking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/device_link.h"
#include "model/encoder_object.h"
#include "net/udp_channel.h"
#include "platform/parameter.h"

namespace tarvo {

inline constexpr const char* kTarvo2DeviceGroup = "236.12.12.12";
inline constexpr std::uint16_t kTarvo2DevicePort = 60607;
inline constexpr const char* kFreeRun = "Free Run";

// The protocol definition as it is multicast: compact JSON, keys in byte order.
std::string protocolDefinitionText();

class Tarvo2Listener : public DeviceLink, public ExternalTimecodeSource {
 public:
  static constexpr std::size_t kMaxDatagramBytes = 1000;
  // Two a poll: the worker polls about 1,200 times a second, so some 2,400 datagrams a second are read,
  // far more than devices send; under a flood the kernel drops the rest and every poll stays short
  // enough that the tick keeps its rate (each poll delays the tick decision that follows it).
  static constexpr int kMaxDatagramsPerPoll = 2;
  static constexpr std::size_t kMaxDeviceEncoders = 256;
  static constexpr std::uint64_t kSilentMicros = 60'000'000;
  static constexpr std::size_t kMaxKeptDeviceEncoders = 4 * kMaxDeviceEncoders;
  // Microseconds on a steady clock (elapsedMicros unless replaced).
  using Clock = std::function<std::uint64_t()>;

  // `interfaceText` is read when the link starts (a shared handle on the adapter choice).
  explicit Tarvo2Listener(Parameter<std::string> interfaceText = Parameter<std::string>{"", "ANY"});
  ~Tarvo2Listener() override;
  Tarvo2Listener(const Tarvo2Listener&) = delete;
  Tarvo2Listener& operator=(const Tarvo2Listener&) = delete;

  // Both channels on the interface ("ANY" or empty: the default one), "listening on <address>" on
  // standard output, one protocol definition multicast.
  void start(const std::string& interfaceText);
  // Reads and handles the datagrams waiting, at most kMaxDatagramsPerPoll.
  void poll();
  // Builds, multicasts and reports (the send result as a line on standard output) the definition.
  void sendProtocolDefinition();

  // One received datagram of `size` bytes from `sender` (dotted IPv4): parsed, handled, or refused
  // with a warning. What poll() does with every datagram; tests and fuzzing call it directly.
  void handleDatagram(const std::uint8_t* data, std::size_t size, const std::string& sender);
  // A parsed message. Throws std::runtime_error (or a JSON error) naming an unexpected field.
  void handleMessage(const nlohmann::json& message, const std::string& sender);

  // DeviceLink
  void startLink() override { start(interfaceText_.get()); }
  void stopLink() override;
  void pollDevices() override { poll(); }
  void adoptNewEncoders(EncoderList& encoders) override;

  // Device channels heard within kSilentMicros: those that count against kMaxDeviceEncoders.
  std::size_t liveDeviceEncoders() const;
  void setClock(Clock clock) { clock_ = std::move(clock); }

  // ExternalTimecodeSource
  bool timecodeActive() const override;
  std::string timecodeText() const override;
  void clearTimecodeActive() override;

  UdpChannel replyChannel;
  UdpChannel receiveChannel;
  std::map<std::string, std::unique_ptr<EncoderObject>> deviceEncoders;  // key = encoder name
  std::vector<std::string> newEncoderNames;  // created since the engine last adopted

 private:
  // `sender` is named in the ceiling's warning.
  void applyReading(std::int32_t value, const std::string& name, const std::string& sender);
  void setDeviceTimecode(std::string text);

  Parameter<std::string> interfaceText_;
  Clock clock_;
  std::map<std::string, std::uint64_t> lastHeard_;  // key of deviceEncoders -> clock_ reading
  mutable std::mutex timecodeMutex_;  // protects deviceTimecode_, deviceTimecodeActive_
  std::string deviceTimecode_ = kFreeRun;
  bool deviceTimecodeActive_ = false;
  bool limitWarned_ = false;
};

// Fuzzing entry: one datagram from 10.0.0.21 handled by a listener that lives for the whole process
// and never opens a socket.
void tarvo2ListenerFuzzInput(const std::uint8_t* data, std::size_t size);

}  // namespace tarvo
