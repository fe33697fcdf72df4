#include "net/opentrackio_sender.h"

#include <algorithm>
#include <chrono>

#include "net/output_destination.h"
#include "platform/clock.h"

namespace tarvo {

OpenTrackIOTime OpenTrackIOSender::systemRealTime() {
  const auto sinceEpoch = WallClock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count();
  if (nanos < 0) return {};  // a clock set before 1970 has no timestamp the protocol can carry
  return {static_cast<std::uint64_t>(nanos / 1000000000), static_cast<std::uint32_t>(nanos % 1000000000)};
}

OpenTrackIOSender::OpenTrackIOSender() : unicastTargets_("OpenTrackIOSender", parseOpenTrackIODestination) {}

void OpenTrackIOSender::setTiming(const TickTiming& timing) {
  frameRateNumerator = timing.frameRateNumerator;
  frameRateDenominator = timing.frameRateDenominator;
  externalTiming = timing.externalTiming;
  dropFrameFlag = timing.dropFrame;
}

void OpenTrackIOSender::start() {
  if (unicastChannel_.create()) unicastChannel_.setReuseAddress(true);
  ensureMulticast();
}

std::string OpenTrackIOSender::multicastDestinationText() const { return openTrackIOMulticastText(sourceNumber.get()); }

bool OpenTrackIOSender::ensureMulticast() {
  const std::string text = multicastDestinationText();
  if (multicastChannel_.isOpen() && text == currentMulticastText_) return true;
  const std::uint64_t now = elapsedMicros();
  if (text == failedMulticastText_ && now - multicastFailedAt_ < kMulticastRetryMicros) return false;
  if (multicastChannel_.isOpen()) multicastChannel_.close();
  currentMulticastText_.clear();

  // The group text has the OpenTrackIO destination form, so it is split by the same rule.
  const auto group = parseOpenTrackIODestination(text);
  bool ready = group && multicastChannel_.create();
  if (ready) {
    multicastChannel_.setReuseAddress(true);
    ready = multicastChannel_.connectGroup(group->host, kOpenTrackIOPort);
    if (!ready) multicastChannel_.close();
  }
  if (!ready) {
    failedMulticastText_ = text;
    multicastFailedAt_ = now;
    return false;
  }
  failedMulticastText_.clear();
  currentMulticastText_ = text;
  return true;
}

std::string OpenTrackIOSender::buildMessage(const CameraSample& sample) const {
  TickTiming timing;
  timing.frameRateNumerator = frameRateNumerator;
  timing.frameRateDenominator = frameRateDenominator;
  timing.externalTiming = externalTiming;
  timing.dropFrame = dropFrameFlag;
  return openTrackIOMessage(sample, sourceNumber.get(), timing, clock_());
}

void OpenTrackIOSender::send(const CameraSample& sample) { sendPayload(buildMessage(sample)); }

void OpenTrackIOSender::sendPayload(const std::string& json) {
  const auto targets = unicastTargets_.snapshot();
  for (const std::string& datagram : openTrackIODatagrams(json, sequenceNumber_)) {
    counters.count(ensureMulticast() ? multicastChannel_.send(datagram.data(), datagram.size()) : -1);
    for (const ResolvedDestination& target : *targets) {
      counters.count(unicastChannel_.sendTo(datagram.data(), datagram.size(), target.endpoint));
    }
  }
}

void OpenTrackIOSender::addDestination(const std::string& text) {
  if (text.empty() || std::find(destinations_.begin(), destinations_.end(), text) != destinations_.end()) return;
  destinations_.push_back(text);
  unicastTargets_.setList(destinations_);
}

void OpenTrackIOSender::removeDestination(int position) {
  if (position < 0 || static_cast<std::size_t>(position) >= destinations_.size()) return;
  destinations_.erase(destinations_.begin() + position);
  unicastTargets_.setList(destinations_);
}

}  // namespace tarvo
