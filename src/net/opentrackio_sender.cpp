/*
 * Turns released camera samples into OpenTrackIO messages and sends their datagrams to the
 * multicast group and the unicast destinations. A release runs in a fixed order: beginRelease
 * clears the group's batch and follows the destination list, addPayload frames each message into
 * the batches, and endRelease sends what was gathered. Sample counts are kept per camera, while
 * the datagram number runs on across all messages. Set-up of the group is attempted again from the
 * send path, so a failed start does not need a restart.
 */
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
  // 1500000000 ns gives 1 s and 500000000 ns; the remainder stays below 10^9, so it fits 32 bits.
  return {static_cast<std::uint64_t>(nanos / 1000000000), static_cast<std::uint32_t>(nanos % 1000000000)};
}

namespace {
constexpr const char* kModule = "OpenTrackIOSender";
}  // namespace

OpenTrackIOSender::OpenTrackIOSender()
    : unicastTargets_(kModule, parseOpenTrackIODestination), unicastSockets_(kModule) {}

// timing() reads the same six fields back, so a field added to one must be added to the other or
// messages would miss it.
void OpenTrackIOSender::setTiming(const TickTiming& timing) {
  frameRateNumerator = timing.frameRateNumerator;
  frameRateDenominator = timing.frameRateDenominator;
  externalTiming = timing.externalTiming;
  dropFrameFlag = timing.dropFrame;
  sampleRateNumerator = timing.sampleRateNumerator;
  sampleRateDenominator = timing.sampleRateDenominator;
}

TickTiming OpenTrackIOSender::timing() const {
  TickTiming timing;
  timing.frameRateNumerator = frameRateNumerator;
  timing.frameRateDenominator = frameRateDenominator;
  timing.externalTiming = externalTiming;
  timing.dropFrame = dropFrameFlag;
  timing.sampleRateNumerator = sampleRateNumerator;
  timing.sampleRateDenominator = sampleRateDenominator;
  return timing;
}

// Each call uses up a sequence number, so call it exactly once for each sample sent.
OpenTrackIOSampleCount OpenTrackIOSender::countSample(const CameraSample& sample, const TickTiming& timing) {
  const std::int32_t source = sourceNumber.get();
  if (source != countedSource_) {
    sourceCounts_.clear();  // other sources now: their counts start again
    countedSource_ = source;
  }
  auto found = sourceCounts_.find(sample.cameraName);
  if (found == sourceCounts_.end()) found = sourceCounts_.emplace(sample.cameraName, SourceCount{}).first;
  SourceCount& counts = found->second;
  OpenTrackIOSampleCount count;
  count.sequenceNumber = counts.nextSequence++;  // wraps after 4294967295, as the field does
  // The samples of one frame share its timecode text; the first of a frame is sub-frame 0.
  counts.subFrame = counts.lastTimecode == sample.timecode ? counts.subFrame + 1 : 0;
  // Stored only after the comparison, or every sample would match itself. When the timecode
  // changes and then stays for three samples, they get sub-frames 0, 1 and 2.
  counts.lastTimecode = sample.timecode;  // same length every frame: the storage is reused
  count.hasSubFrame = samplesFasterThanFrames(timing);
  count.subFrame = counts.subFrame;
  return count;
}

void OpenTrackIOSender::start() { ensureMulticast(); }

std::string OpenTrackIOSender::multicastDestinationText() const { return openTrackIOMulticastText(sourceNumber.get()); }

bool OpenTrackIOSender::ensureMulticast() {
  // The group text follows from the source number alone, so an unchanged number needs no text.
  const std::int32_t source = sourceNumber.get();
  if (multicastChannel_.isOpen() && source == currentMulticastSource_ && !currentMulticastText_.empty()) return true;
  const std::string text = openTrackIOMulticastText(source);
  // Reached when the number changed but gives the same text: the open channel is kept.
  if (multicastChannel_.isOpen() && text == currentMulticastText_) {
    currentMulticastSource_ = source;
    return true;
  }
  const std::uint64_t now = elapsedMicros();
  // Only the group that failed has to wait: after a failure at 5000000 it is tried again from
  // 6000000, while another group is tried at once.
  if (text == failedMulticastText_ && now - multicastFailedAt_ < kMulticastRetryMicros) return false;
  if (multicastChannel_.isOpen()) multicastChannel_.close();
  currentMulticastText_.clear();

  // The group text has the OpenTrackIO destination form, so it is split by the same rule.
  const auto group = parseOpenTrackIODestination(text);
  bool ready = group && multicastChannel_.create();
  if (ready) {
    multicastChannel_.setNonBlocking(true);
    ready = multicastChannel_.connectGroup(group->host, kOpenTrackIOPort);
    // Closed again so that an open channel means a connected group, which the checks at the top
    // rely on.
    if (!ready) multicastChannel_.close();
  }
  if (!ready) {
    failedMulticastText_ = text;
    multicastFailedAt_ = now;
    return false;
  }
  failedMulticastText_.clear();
  currentMulticastText_ = text;
  currentMulticastSource_ = source;
  return true;
}

// Passes no count, so the text has no sequence number or sub-frame and the counters stay as they
// are.
std::string OpenTrackIOSender::buildMessage(const CameraSample& sample) const {
  return openTrackIOMessage(sample, sourceNumber.get(), timing(), clock_());
}

void OpenTrackIOSender::send(const CameraSample& sample) { sendBatch(std::span<const CameraSample>(&sample, 1)); }

void OpenTrackIOSender::sendBatch(std::span<const CameraSample> samples) {
  const TickTiming tick = timing();
  const std::int32_t source = sourceNumber.get();
  beginRelease();
  const bool toGroup = ensureMulticast();
  for (const CameraSample& sample : samples) {
    const OpenTrackIOSampleCount count = countSample(sample, tick);
    writeOpenTrackIOMessage(writer_, sample, source, tick, clock_(), &count);
    // The view points into writer_, which the next sample overwrites, so a tap must copy what it
    // keeps.
    if (tap_ != nullptr) tap_->messageWritten(writer_.view());
    addPayload(writer_.view(), toGroup);
  }
  endRelease();
}

// Bypasses countSample, but its datagrams still take numbers from the shared sequence.
void OpenTrackIOSender::sendPayload(const std::string& json) {
  beginRelease();
  if (tap_ != nullptr) tap_->messageWritten(json);
  addPayload(json, ensureMulticast());
  endRelease();
}

void OpenTrackIOSender::beginRelease() {
  unicastSockets_.followChanges(unicastTargets_);
  groupBatch_.clear();
}

void OpenTrackIOSender::endRelease() {
  sendCounted(multicastChannel_, groupBatch_, counters, groupDrops_, kModule, currentMulticastText_);
  unicastSockets_.sendAll(counters);
}

void OpenTrackIOSender::addPayload(std::string_view json, bool toGroup) {
  constexpr std::size_t kMaxDatagram = kOpenTrackIOHeaderSize + kOpenTrackIOMaxSegment;
  // 3000 bytes of JSON give offsets 0, 1184 and 2368, thus datagrams of 1200, 1200 and 648 bytes
  // with headers. Empty text takes no number.
  for (std::size_t offset = 0; offset < json.size(); offset += kOpenTrackIOMaxSegment) {
    // Taken once per segment, so the group and every destination get the same number.
    const std::uint16_t number = takeOpenTrackIONumber(sequenceNumber_);
    const char* datagram = nullptr;
    std::size_t size = 0;
    if (toGroup) {
      size = writeOpenTrackIODatagram(groupBatch_.reserveBytes(kMaxDatagram), json, offset, number);
      groupBatch_.addPeerTarget(groupBatch_.commitBytes(size));
      // Found from the end, after the commit: with 3048 bytes held and a size of 648, it starts at
      // 2400.
      datagram = groupBatch_.buffer().data() + groupBatch_.buffer().size() - size;  // the same bytes for the destinations
    } else {
      datagram_.resize(kMaxDatagram);
      size = writeOpenTrackIODatagram(datagram_.data(), json, offset, number);
      datagram = datagram_.data();
    }
    unicastSockets_.add(datagram, size);
  }
}

void OpenTrackIOSender::addDestination(const std::string& text) {
  if (text.empty() || std::find(destinations_.begin(), destinations_.end(), text) != destinations_.end()) return;
  destinations_.push_back(text);
  unicastTargets_.setList(destinations_);
}

// The negative check must precede the cast to an unsigned type. Later entries move down by one.
void OpenTrackIOSender::removeDestination(int position) {
  if (position < 0 || static_cast<std::size_t>(position) >= destinations_.size()) return;
  destinations_.erase(destinations_.begin() + position);
  unicastTargets_.setList(destinations_);
}

}  // namespace tarvo
