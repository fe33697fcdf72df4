/*
 * Turns FreeD datagrams into encoder values. The input thread passes each one through
 * handleDatagram() to handleBytes(), which parses it and sets the camera's encoders; a refusal
 * travels back as a text, and null means it was applied. The port list is edited under portsMutex_
 * and handed to the thread as a complete set of sockets after each change.
 */
#include "inputs/freed_listener.h"

#include <algorithm>

namespace tarvo {
namespace {

constexpr std::uint8_t kD1 = 0xD1;
constexpr std::size_t kZoomAt = 20;
constexpr std::size_t kFocusAt = 23;
constexpr std::size_t kSpareAt = 26;
constexpr std::size_t kChecksumAt = 28;

std::uint32_t bigEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint32_t value = 0;
  // Bytes 1, 2, 3 give 1 * 65536 + 2 * 256 + 3 = 66051.
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

}  // namespace

const char* parseFreeDD1(const std::uint8_t* data, std::size_t size, FreeDD1& out) {
  // The length is checked first because the reads below go up to byte 28.
  if (size != kFreeDD1Size) return "length is not 29 bytes";
  if (data[0] != kD1) return "not a D1 message";
  unsigned sum = 0;
  for (std::size_t i = 0; i < kChecksumAt; ++i) sum += data[i];
  // The cast keeps the difference modulo 256: a sum of 0x1D5 calls for a checksum of 0x6B. Nothing
  // is written to out before this test passes.
  if (static_cast<std::uint8_t>(0x40u - sum) != data[kChecksumAt]) return "bad checksum";
  out.cameraId = data[1];
  out.zoom = bigEndian(data + kZoomAt, 3);
  out.focus = bigEndian(data + kFocusAt, 3);
  out.spare = static_cast<std::uint16_t>(bigEndian(data + kSpareAt, 2));
  return nullptr;
}

FreeDListener::FreeDListener() : UdpInputThread("tarvo-freed-in", "FreeDListener") {}

// The thread calls back into this object: it ends before the members go.
FreeDListener::~FreeDListener() { stopInput(); }

bool FreeDListener::addPort(std::uint16_t port) {
  std::lock_guard lock(portsMutex_);
  if (port == 0 || ports_.size() >= kMaxPorts || std::find(ports_.begin(), ports_.end(), port) != ports_.end())
    return false;
  ports_.push_back(port);
  publishPorts();
  return true;
}

bool FreeDListener::removePort(std::uint16_t port) {
  std::lock_guard lock(portsMutex_);
  const auto found = std::find(ports_.begin(), ports_.end(), port);
  if (found == ports_.end()) return false;
  ports_.erase(found);
  publishPorts();
  return true;
}

std::vector<std::uint16_t> FreeDListener::ports() const {
  std::lock_guard lock(portsMutex_);
  return ports_;
}

void FreeDListener::publishPorts() {
  std::vector<SocketPlan> plans;
  for (const std::uint16_t port : ports_) plans.push_back({port, {}, "FreeD UDP " + std::to_string(port)});
  setSockets(std::move(plans));
}

const char* FreeDListener::handleDatagram(const SocketPlan&, const std::uint8_t* data, std::size_t size, const Ipv4Endpoint&,
                                          std::uint64_t now) {
  return handleBytes(data, size, now);
}

const char* FreeDListener::handleBytes(const std::uint8_t* data, std::size_t size, std::uint64_t now) {
  FreeDD1 message;
  if (const char* refused = parseFreeDD1(data, size, message)) return refused;
  const std::string prefix = "FreeD " + std::to_string(message.cameraId) + " ";
  // 24-bit counts fit a 32-bit raw value as they are.
  bool made = encoders_.set(prefix + "Zoom", static_cast<std::int32_t>(message.zoom), now);
  // made stands last so that set() runs even after a failure: Focus is still updated when Zoom
  // found no room.
  made = encoders_.set(prefix + "Focus", static_cast<std::int32_t>(message.focus), now) && made;
  // Once set, the flag stays: a spare of 5 creates Iris, and a later 0 is passed on as a value. A
  // camera that has sent only zeros gets no Iris encoder.
  if (message.spare != 0) irisSeen_[message.cameraId] = true;
  if (irisSeen_[message.cameraId]) made = encoders_.set(prefix + "Iris", message.spare, now) && made;
  return made ? nullptr : "too many FreeD encoders";
}

void freeDListenerFuzzInput(const std::uint8_t* data, std::size_t size) {
  static FreeDListener* listener = new FreeDListener;  // lives as long as the fuzzing process
  listener->handleBytes(data, size, 0);
  // The list is new on each call, so adoption starts from an empty one while the listener keeps
  // its encoders between inputs.
  EncoderList adopted;
  listener->adoptNewEncoders(adopted);
}

}  // namespace tarvo
