// The JSON messages as they were first written: built as nlohmann::json documents and dumped with
// compactJson(). Kept as the reference the direct writers are checked against (tests) and as the
// earlier way the benchmarks time side by side with the writers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/camera.h"
#include "model/sample_output.h"
#include "net/json_text.h"
#include "net/opentrackio_message.h"
#include "net/output_destination.h"
#include "net/tarvo2_sender.h"

namespace tarvo::test {

// Two messages are built as JSON documents and turned into text at the very end: a flat encoder
// record and an OpenTrackIO sample. The document type keeps object keys sorted, so the order in
// which members are added does not affect the text. The OpenTrackIO builder gets its camera label
// and timecode from the helpers in dom_detail. Parts of that message without a valid value are
// left out altogether, never written as null or zero.
inline std::string domEncoderDataText(const CameraSample& sample, WallClock::time_point sendTime) {
  // Widening keeps the float's exact value, so 0.1f is stored as about 0.1000000015 and not as
  // 0.1.
  auto mapped = [](float value) { return nlohmann::json(static_cast<double>(value)); };
  nlohmann::json data = {
      {"cameraName", sample.cameraName},
      {"focalLengthMapped", mapped(sample.zoomMapped)},
      {"focalLengthRaw", sample.zoomRaw},
      {"focusMapped", mapped(sample.focusMapped)},
      {"focusRaw", sample.focusRaw},
      {"irisMapped", mapped(sample.irisMapped)},
      {"irisRaw", sample.irisRaw},
      {"timestamp", utcTimestamp(sendTime)},
      {"type", "encoder_data"},
  };
  nlohmann::json message = nlohmann::json::object();
  message["encoder_data"] = std::move(data);
  return compactJson(message);
}

namespace dom_detail {

inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Blank fields are dropped rather than returned empty, so "1: :2" gives two fields. The views
// point into the caller's text, which must outlive them.
inline std::vector<std::string_view> splitTrimmed(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // After the last field start becomes size + 1, which ends the loop; with an empty text the
  // single pass adds nothing.
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(start, end - start);
    while (!field.empty() && isBlank(field.front())) field.remove_prefix(1);
    while (!field.empty() && isBlank(field.back())) field.remove_suffix(1);
    if (!field.empty()) fields.push_back(field);
    start = end + 1;
  }
  return fields;
}

// The limit is 1023 characters, not bytes. A name of at most 1023 bytes cannot exceed it and is
// returned untouched; a longer one is first passed through JSON and back, so the count runs over
// the text as a reader would get it.
inline std::string labelText(const std::string& name) {
  if (name.size() <= 1023) return name;
  std::string valid = nlohmann::json::parse(compactJson(nlohmann::json(name))).get<std::string>();
  std::size_t characters = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted. The cut falls on the
    // first byte of character 1024, so no character is split: 600 two-byte characters, 1200 bytes,
    // stay whole.
    const bool startsCharacter = (static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80;
    if (startsCharacter && ++characters > 1023) {
      valid.resize(i);
      break;
    }
  }
  return valid;
}

inline std::optional<nlohmann::json> timecodeObject(const std::string& text, const TickTiming& timing) {
  std::string copy = text;
  // The replacement is made in a copy because the original is searched for ';' below:
  // "01:02:03;04" splits into four fields and also sets dropFrame.
  std::replace(copy.begin(), copy.end(), ';', ':');
  const auto fields = splitTrimmed(copy);
  if (fields.size() != 4) return std::nullopt;
  const std::int32_t hours = leadingInteger(fields[0]);
  const std::int32_t minutes = leadingInteger(fields[1]);
  const std::int32_t seconds = leadingInteger(fields[2]);
  const std::int32_t frames = leadingInteger(fields[3]);
  // One value out of range, or a frame rate without positive terms, discards the whole timecode.
  // Frames are checked against the fixed limit of 119, not against the frame rate.
  const bool inRange = hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 &&
                       seconds <= 59 && frames >= 0 && frames <= 119 && timing.frameRateNumerator >= 1 &&
                       timing.frameRateDenominator >= 1;
  if (!inRange) return std::nullopt;
  return nlohmann::json{{"dropFrame", timing.dropFrame || text.find(';') != std::string::npos},
                        {"frameRate", {{"denom", timing.frameRateDenominator}, {"num", timing.frameRateNumerator}}},
                        {"frames", frames},
                        {"hours", hours},
                        {"minutes", minutes},
                        {"seconds", seconds}};
}

}  // namespace dom_detail

inline std::string domOpenTrackIOMessage(const CameraSample& sample, std::int32_t sourceNumber, const TickTiming& timing,
                                         OpenTrackIOTime now, const OpenTrackIOSampleCount* count = nullptr) {
  using nlohmann::json;
  json lens = json::object();
  auto addLens = [&](const char* key, bool fromMap, double value) {
    // Zero, negative, infinite and NaN values are omitted, as is a value that did not come through
    // a lens map.
    if (fromMap && std::isfinite(value) && value > 0.0) lens[key] = value;
  };
  // Focus goes from centimetres to metres: 381 becomes 3.81.
  addLens("focusDistance", sample.focusFromMap, static_cast<double>(sample.focusMapped) / 100.0);
  addLens("fStop", sample.irisFromMap, static_cast<double>(sample.irisMapped));
  addLens("pinholeFocalLength", sample.zoomFromMap, static_cast<double>(sample.zoomMapped));
  json raw = json::object();
  auto addRaw = [&](const char* key, bool assigned, std::int32_t value) {
    // Unlike a lens value, a raw count of 0 is valid and is written.
    if (assigned && value >= 0) raw[key] = value;
  };
  addRaw("focus", sample.focusAssigned, sample.focusRaw);
  addRaw("iris", sample.irisAssigned, sample.irisRaw);
  addRaw("zoom", sample.zoomAssigned, sample.zoomRaw);
  // Raw counts alone are enough to give the message a lens object, even when no channel has a map.
  if (!raw.empty()) lens["rawEncoders"] = std::move(raw);

  // The clamped number serves both sourceId and sourceNumber, so the two agree.
  const std::int32_t source = std::clamp(sourceNumber, kOpenTrackIOMinSource, kOpenTrackIOMaxSource);
  // Both time fields are capped, not wrapped: nanoseconds stay below one second, and seconds fit
  // in 48 bits, at most 281474976710655.
  json timingObject = {{"mode", timing.externalTiming ? "external" : "internal"},
                       {"sampleTimestamp",
                        {{"nanoseconds", std::min<std::uint32_t>(now.nanoseconds, 999999999u)},
                         {"seconds", std::min(now.seconds, (std::uint64_t{1} << 48) - 1)}}}};
  if (timing.sampleRateNumerator >= 1 && timing.sampleRateDenominator >= 1)
    timingObject["sampleRate"] = {{"denom", timing.sampleRateDenominator}, {"num", timing.sampleRateNumerator}};
  if (count != nullptr) timingObject["sequenceNumber"] = count->sequenceNumber;
  if (auto timecode = dom_detail::timecodeObject(sample.timecode, timing)) {
    // The sub-frame lives inside the timecode, so it is lost when the timecode is rejected; the
    // sequence number above is not.
    if (count != nullptr && count->hasSubFrame) (*timecode)["subFrame"] = count->subFrame;
    timingObject["timecode"] = std::move(*timecode);
  }

  // The braces decide the type: a list made up of key and value pairs becomes an object, while {1,
  // 0, 1} becomes an array. The double braces around "label" therefore make an object with one
  // member.
  json message = {{"protocol", {{"name", "OpenTrackIO"}, {"version", {1, 0, 1}}}},
                  {"sourceId", openTrackIOSourceId(source, sample.cameraName)},
                  {"sourceNumber", source},
                  {"static", {{"camera", {{"label", dom_detail::labelText(sample.cameraName)}}}}},
                  {"timing", std::move(timingObject)}};
  if (!lens.empty()) message["lens"] = std::move(lens);
  return compactJson(message);
}

}  // namespace tarvo::test
