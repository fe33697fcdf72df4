/*
 * Turns camera samples into FreeD D1 datagrams and sends them through one socket per destination.
 * sendBatch() first brings the sockets in line with the resolved snapshot, then queues one message
 * per sample and sends the queue in one call; send() is a batch of one. Adding or removing a
 * destination changes the list and passes all of it to resolved_, which is how the sending side
 * learns of it.
 */
#include "net/freed_sender.h"

#include <algorithm>

#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "FreeDSender";

constexpr std::int32_t kMax24Bit = 0xFFFFFF;
constexpr std::int32_t kMax16Bit = 0xFFFF;

// Field offsets in the D1 message. Pan, tilt, roll and X, Y, Z (bytes 2..19) stay 0.
constexpr std::size_t kIdAt = 1;
constexpr std::size_t kZoomAt = 20;
constexpr std::size_t kFocusAt = 23;
constexpr std::size_t kSpareAt = 26;
constexpr std::size_t kChecksumAt = 28;

// Big-endian, the low `bytes` bytes of a value already inside the field's range.
void putBigEndian(FreeDMessage& message, std::size_t at, std::uint32_t value, std::size_t bytes) {
  // The highest byte goes first: 0x012345 in three bytes is shifted by 16, 8 and 0 and stored as
  // 01 23 45.
  for (std::size_t i = 0; i < bytes; ++i) message[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// Negative values become 0 before the cast; otherwise -1 would turn into 0xFFFFFFFF and fill the
// field with ones.
std::uint32_t clamped(std::int32_t value, std::int32_t max) {
  return static_cast<std::uint32_t>(std::clamp(value, std::int32_t{0}, max));
}

}  // namespace

FreeDMessage freeDMessage(const CameraSample& sample, std::int32_t cameraId) {
  FreeDMessage message{};
  message[0] = kFreeDD1;
  message[kIdAt] = static_cast<std::uint8_t>(clamped(cameraId, 255));
  putBigEndian(message, kZoomAt, clamped(sample.zoomRaw, kMax24Bit), 3);
  putBigEndian(message, kFocusAt, clamped(sample.focusRaw, kMax24Bit), 3);
  putBigEndian(message, kSpareAt, clamped(sample.irisRaw, kMax16Bit), 2);
  unsigned sum = 0;
  for (std::size_t i = 0; i < kChecksumAt; ++i) sum += message[i];
  // With camera id 1 and all lens values 0 the sum is 0xD1 + 1 = 0xD2, and 0x40 - 0xD2 wraps to
  // 0x6E.
  message[kChecksumAt] = static_cast<std::uint8_t>(0x40u - sum);  // modulo 256 by the narrowing
  return message;
}

std::optional<DestinationAddress> parseFreeDDestination(std::string_view text) {
  auto target = parseOscDestination(text);
  if (target && (target->host.empty() || target->port == 0)) return std::nullopt;
  return target;
}

FreeDSender::FreeDSender() : resolved_(kModule, parseFreeDDestination), sockets_(kModule) {}

void FreeDSender::send(const CameraSample& sample) { sendBatch(std::span<const CameraSample>(&sample, 1)); }

void FreeDSender::sendBatch(std::span<const CameraSample> samples) {
  // Comes before the empty check, because this call is what gives the sockets a newly added
  // destination.
  sockets_.followChanges(resolved_);
  if (sockets_.empty()) return;
  for (const CameraSample& sample : samples) {
    const FreeDMessage message = freeDMessage(sample, sample.freeDId);
    sockets_.add(reinterpret_cast<const char*>(message.data()), message.size());
  }
  sockets_.sendAll(counters);
}

void FreeDSender::addDestination(const std::string& text) {
  const auto target = parseOscDestination(text);
  if (target && target->host.empty()) logError(kModule, "Cannot send FreeD to \"" + text + "\": no host");
  if (target && !target->host.empty() && target->port == 0)
    logError(kModule, "Cannot send FreeD to \"" + text + "\": no port");
  // An entry logged above is still listed, so positions for removeDestination() stay those of
  // destinations().
  destinations_.push_back(text);
  resolved_.setList(destinations_);
}

void FreeDSender::removeDestination(int position) {
  if (position < 0 || static_cast<std::size_t>(position) >= destinations_.size()) return;
  destinations_.erase(destinations_.begin() + position);
  resolved_.setList(destinations_);
}

}  // namespace tarvo
