#include "net/osc_sender.h"

#include <oscpack/osc/OscOutboundPacketStream.h>

#include <cmath>
#include <limits>

#include "net/output_destination.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "OscSender";

// "#bundle" (8) + time tag (8) + size (4) + type tags ",ddd" (8) + three 8-byte arguments (24),
// plus the padded address. Room to spare: oscpack throws when the buffer is short.
std::size_t bundleCapacity(const std::string& address) { return address.size() + 128; }

template <typename T>
std::string bundleOf(const std::string& address, T a, T b, T c) {
  std::string buffer(bundleCapacity(address), '\0');
  osc::OutboundPacketStream packet(buffer.data(), buffer.size());
  packet << osc::BeginBundle(1) << osc::BeginMessage(address.c_str()) << a << b << c << osc::EndMessage
         << osc::EndBundle;
  buffer.resize(packet.Size());
  return buffer;
}

}  // namespace

std::int32_t oscScaledInteger(float mapped) {
  // The scaling is done in single precision on purpose: receivers expect 0.53 -> 52.
  const float scaled = mapped * 100.0f;
  if (std::isnan(scaled)) return 0;
  // 2^31 is the first float above INT32_MAX; -2^31 itself still fits.
  if (scaled >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  if (scaled <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(scaled);
}

std::string oscRawBundle(const CameraSample& sample) {
  return bundleOf("/tarvo/" + sample.cameraName + "/raw", static_cast<double>(sample.focusRaw),
                  static_cast<double>(sample.irisRaw), static_cast<double>(sample.zoomRaw));
}

std::string oscMappedBundle(const CameraSample& sample, bool asInteger) {
  const std::string address = "/tarvo/" + sample.cameraName + "/mapped";
  if (asInteger) {
    return bundleOf(address, static_cast<osc::int32>(oscScaledInteger(sample.focusMapped)),
                    static_cast<osc::int32>(oscScaledInteger(sample.irisMapped)),
                    static_cast<osc::int32>(oscScaledInteger(sample.zoomMapped)));
  }
  return bundleOf(address, sample.focusMapped, sample.irisMapped, sample.zoomMapped);
}

namespace {

// The OSC rule, less entries without a host: those are refused (and logged) when the list changes.
std::optional<DestinationAddress> parseOscTarget(std::string_view text) {
  auto target = parseOscDestination(text);
  if (target && target->host.empty()) return std::nullopt;
  return target;
}

}  // namespace

OscSender::OscSender() : resolved_(kModule, parseOscTarget), targets_(kModule, true) {}

void OscSender::addDestination(const std::string& text) {
  const auto endpoint = parseOscDestination(text);
  if (endpoint && endpoint->host.empty()) logError(kModule, "Cannot open OSC destination \"" + text + "\": no host");
  destinations_.push_back(text);
  listChanged();
}

void OscSender::removeDestination(int position) {
  if (position < 0 || static_cast<std::size_t>(position) >= destinations_.size()) return;
  destinations_.erase(destinations_.begin() + position);
  listChanged();
}

void OscSender::listChanged() { resolved_.setList(destinations_); }

void OscSender::syncDestinations() {
  const std::uint64_t generation = resolved_.generation();
  if (generation == targetsGeneration_) return;
  targetsGeneration_ = generation;
  ResolvedDestinations usable = *resolved_.snapshot();
  // 255.255.255.255 stays refused as it was when the targets were oscpack's sockets (which took it
  // for "any address" and sent to this machine): a network's own broadcast address says which
  // network is meant.
  std::erase_if(usable, [](const ResolvedDestination& destination) {
    if (destination.endpoint.address != 0xFFFFFFFFu) return false;
    logError(kModule, "Cannot open OSC destination \"" + destination.text +
                          "\": 255.255.255.255 cannot be used; give the network's broadcast address (e.g. 10.0.0.255)");
    return true;
  });
  targets_.follow(usable);
}

template <typename T>
void OscSender::addBundle(const char* suffix, const std::string& cameraName, T a, T b, T c) {
  address_.assign("/tarvo/");
  address_.append(cameraName);
  address_.append(suffix);
  scratch_.resize(bundleCapacity(address_));
  osc::OutboundPacketStream packet(scratch_.data(), scratch_.size());
  packet << osc::BeginBundle(1) << osc::BeginMessage(address_.c_str()) << a << b << c << osc::EndMessage
         << osc::EndBundle;
  targets_.add(packet.Data(), packet.Size());
}

void OscSender::send(const CameraSample& sample) { sendBatch(std::span<const CameraSample>(&sample, 1)); }

void OscSender::sendBatch(std::span<const CameraSample> samples) {
  syncDestinations();
  if (targets_.empty()) return;

  const bool asInteger = sendAsInteger.get();
  for (const CameraSample& sample : samples) {
    addBundle("/raw", sample.cameraName, static_cast<double>(sample.focusRaw), static_cast<double>(sample.irisRaw),
              static_cast<double>(sample.zoomRaw));
    if (asInteger) {
      addBundle("/mapped", sample.cameraName, static_cast<osc::int32>(oscScaledInteger(sample.focusMapped)),
                static_cast<osc::int32>(oscScaledInteger(sample.irisMapped)),
                static_cast<osc::int32>(oscScaledInteger(sample.zoomMapped)));
    } else {
      addBundle("/mapped", sample.cameraName, sample.focusMapped, sample.irisMapped, sample.zoomMapped);
    }
  }
  // Send errors on an open target are counted, the target stays.
  targets_.sendAll(counters);
}

}  // namespace tarvo
