/*
 * Sends camera samples as JSON text to a multicast group and to the operator's unicast
 * destinations. start() opens the group channel; sendBatch() then encodes each sample once,
 * collects the bytes for both routes and sends them after the last sample. addDestination() and
 * removeDestination() edit the list and publish it through unicastTargets_, where the next
 * sendBatch() picks it up. The writer, the group batch and the timestamp text are kept between
 * calls.
 */
#include "net/tarvo2_sender.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "net/json_writer.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "Tarvo2Sender";
const std::string kTarvo2DataGroupText = std::string(kTarvo2DataGroup) + ":" + std::to_string(kTarvo2DataPort);

}  // namespace

void writeUtcTimestamp(char (&text)[kUtcTimestampLength], WallClock::time_point time) {
  using namespace std::chrono;
  // Floor rounds towards the past even before 1970, so seconds - day is never negative. The result
  // looks like "2024-03-05T07:08:09Z".
  auto seconds = floor<std::chrono::seconds>(time);
  auto day = floor<days>(seconds);
  year_month_day date{day};
  hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  // Callers must not count on a terminating NUL, so they pass kUtcTimestampLength along with the
  // text.
  std::memcpy(text, buffer, kUtcTimestampLength);
}

std::string utcTimestamp(WallClock::time_point time) {
  char text[kUtcTimestampLength];
  writeUtcTimestamp(text, time);
  return std::string(text, kUtcTimestampLength);
}

// The punctuation is written by hand, so a new field needs its own comma and its place in the key
// order. The focal length keys carry the sample's zoom values.
void writeEncoderDataText(JsonWriter& out, const CameraSample& sample, std::string_view timestamp) {
  // Keys in byte order, as every message of this program; mapped values are the single-precision
  // values widened to double, so 2.8f is written 2.799999952316284.
  out.clear();
  out.raw(R"({"encoder_data":{"cameraName":)");
  out.string(sample.cameraName);
  out.raw(R"(,"focalLengthMapped":)");
  out.number(static_cast<double>(sample.zoomMapped));
  out.raw(R"(,"focalLengthRaw":)");
  out.integer(sample.zoomRaw);
  out.raw(R"(,"focusMapped":)");
  out.number(static_cast<double>(sample.focusMapped));
  out.raw(R"(,"focusRaw":)");
  out.integer(sample.focusRaw);
  out.raw(R"(,"irisMapped":)");
  out.number(static_cast<double>(sample.irisMapped));
  out.raw(R"(,"irisRaw":)");
  out.integer(sample.irisRaw);
  out.raw(R"(,"timestamp":")");
  // Inserted without escaping between quotes that belong to the neighbouring pieces, so it may
  // hold no quote or backslash; writeUtcTimestamp() produces none.
  out.raw(timestamp);
  out.raw(R"(","type":"encoder_data"}})");
}

// Uses the same writer function as sendBatch(), so a sample and second give the same text on both
// ways.
std::string encoderDataText(const CameraSample& sample, WallClock::time_point sendTime) {
  char timestamp[kUtcTimestampLength];
  writeUtcTimestamp(timestamp, sendTime);
  JsonWriter writer;
  writeEncoderDataText(writer, sample, std::string_view(timestamp, kUtcTimestampLength));
  return writer.text();
}

Tarvo2Sender::Tarvo2Sender()
    : unicastTargets_(kModule, parseTarvo2Destination),
      wallClock_([] { return WallClock::now(); }),
      unicastSockets_(kModule) {}

// Returns false if the socket cannot be created or the group cannot be connected; only the second
// case is logged here. An "any" interface is passed on as an empty text.
bool Tarvo2Sender::start(const std::string& interfaceText) {
  if (!multicastChannel_.create()) return false;
  multicastChannel_.setNonBlocking(true);
  bool anyInterface = isAnyInterface(interfaceText);
  if (!multicastChannel_.connectGroup(kTarvo2DataGroup, kTarvo2DataPort, anyInterface ? std::string{} : interfaceText)) {
    logError(kModule, std::string("encoder data cannot be sent to ") + kTarvo2DataGroup + ":" +
                          std::to_string(kTarvo2DataPort) + " on interface " +
                          (anyInterface ? std::string("ANY") : interfaceText));
    return false;
  }
  logNotice(kModule, std::string("sending encoder data to ") + kTarvo2DataGroup + ":" +
                         std::to_string(kTarvo2DataPort) + " on interface " +
                         (anyInterface ? std::string("ANY") : interfaceText));
  return true;
}

void Tarvo2Sender::send(const CameraSample& sample) { sendBatch(std::span<const CameraSample>(&sample, 1)); }

void Tarvo2Sender::sendBatch(std::span<const CameraSample> samples) {
  // Done before the first add(), so that the whole batch goes to the current destinations.
  unicastSockets_.followChanges(unicastTargets_);
  groupBatch_.clear();
  for (const CameraSample& sample : samples) {
    // The wall clock is read for every sample; its text is made again only when the second changes.
    const auto now = wallClock_();
    const std::int64_t second = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
    // The second is floored as in writeUtcTimestamp(), so 12.001 and 12.999 share a text and
    // 13.000 makes a new one. Testing for a difference, not an increase, also covers a clock set
    // back; timestampValid_ forces the first text.
    if (!timestampValid_ || second != timestampSecond_) {
      writeUtcTimestamp(timestampText_, now);
      timestampSecond_ = second;
      timestampValid_ = true;
    }
    writeEncoderDataText(writer_, sample, std::string_view(timestampText_, kUtcTimestampLength));
    const std::string& text = writer_.text();
    // Group and unicast batches take the same bytes, so every receiver gets identical text for a
    // sample.
    groupBatch_.addPeerTarget(groupBatch_.addBytes(text.data(), text.size()));
    unicastSockets_.add(text.data(), text.size());
  }
  // Both routes add to the same counters, while groupDrops_ is handed over for the group alone.
  sendCounted(multicastChannel_, groupBatch_, counters, groupDrops_, kModule, kTarvo2DataGroupText);
  unicastSockets_.sendAll(counters);
}

void Tarvo2Sender::addDestination(const OutputDestination& text) {
  destinations_.push_back(text);
  unicastTargets_.setList(destinations_);
}

void Tarvo2Sender::removeDestination(std::size_t position) {
  // Erasing at or past the end would be undefined, so such a position leaves the list unchanged
  // and unpublished.
  if (position >= destinations_.size()) return;
  destinations_.erase(destinations_.begin() + static_cast<std::ptrdiff_t>(position));
  unicastTargets_.setList(destinations_);
}

// The kept timestamp needs no reset, since it depends on the second alone and sendBatch() compares
// that for each sample.
void Tarvo2Sender::setWallClock(WallClockSource clock) { wallClock_ = std::move(clock); }

}  // namespace tarvo
