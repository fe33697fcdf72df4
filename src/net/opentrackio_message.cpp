#include "net/opentrackio_message.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "net/json_text.h"
#include "net/output_destination.h"

namespace tarvo {
namespace {

using nlohmann::json;

// The schema's limits for a label ("Non-blank string", at most 1023 characters) and a timestamp
// (48-bit seconds).
constexpr std::size_t kMaxLabelCharacters = 1023;
constexpr std::uint64_t kMaxTimestampSeconds = (std::uint64_t{1} << 48) - 1;

std::int32_t clampSource(std::int32_t sourceNumber) {
  return std::clamp(sourceNumber, kOpenTrackIOMinSource, kOpenTrackIOMaxSource);
}

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Splits at ":", trims white space from each field and drops the fields left empty.
std::vector<std::string_view> splitTrimmed(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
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

// The camera name as the schema accepts it: at most 1023 characters. Invalid UTF-8 is replaced by
// U+FFFD when written (compactJson), which never makes a text longer in characters than in bytes, so
// only names longer than 1023 bytes need the slow path.
std::string labelText(const std::string& name) {
  if (name.size() <= kMaxLabelCharacters) return name;
  std::string valid = json::parse(compactJson(json(name))).get<std::string>();
  std::size_t characters = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const bool startsCharacter = (static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80;
    if (startsCharacter && ++characters > kMaxLabelCharacters) {
      valid.resize(i);
      break;
    }
  }
  return valid;
}

// "hh:mm:ss:ff" or "hh:mm:ss;ff" as the schema's timecode object, or nothing when the text has not
// four fields or a field (or the frame rate) is outside what the schema allows.
std::optional<json> timecodeObject(const std::string& text, const TickTiming& timing) {
  std::string copy = text;
  std::replace(copy.begin(), copy.end(), ';', ':');
  const auto fields = splitTrimmed(copy);
  if (fields.size() != 4) return std::nullopt;
  const std::int32_t hours = leadingInteger(fields[0]);
  const std::int32_t minutes = leadingInteger(fields[1]);
  const std::int32_t seconds = leadingInteger(fields[2]);
  const std::int32_t frames = leadingInteger(fields[3]);
  const bool inRange = hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 &&
                       seconds <= 59 && frames >= 0 && frames <= 119 && timing.frameRateNumerator >= 1 &&
                       timing.frameRateDenominator >= 1;
  if (!inRange) return std::nullopt;
  return json{{"dropFrame", timing.dropFrame || text.find(';') != std::string::npos},
              {"frameRate", {{"denom", timing.frameRateDenominator}, {"num", timing.frameRateNumerator}}},
              {"frames", frames},
              {"hours", hours},
              {"minutes", minutes},
              {"seconds", seconds}};
}

// A lens value is reported only when it came through a lens map and the schema can carry it.
void addLensValue(json& lens, const char* key, bool fromMap, double value) {
  if (fromMap && std::isfinite(value) && value > 0.0) lens[key] = value;
}

void addRawAxis(json& raw, const char* key, bool assigned, std::int32_t value) {
  if (assigned && value >= 0) raw[key] = value;
}

void appendBigEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string openTrackIOSourceId(std::int32_t sourceNumber, std::string_view cameraName) {
  char tail[16];
  std::snprintf(tail, sizeof tail, "%02x%010llx", static_cast<unsigned>(clampSource(sourceNumber)),
                static_cast<unsigned long long>(fnv1a64(cameraName) & 0xFFFFFFFFFFull));
  return std::string("urn:uuid:00000000-0000-4000-8000-") + tail;
}

std::string openTrackIOMulticastText(std::int32_t sourceNumber) {
  return "239.135.1." + std::to_string(clampSource(sourceNumber)) + ":" + std::to_string(kOpenTrackIOPort);
}

std::string openTrackIOMessage(const CameraSample& sample, std::int32_t sourceNumber, const TickTiming& timing,
                               OpenTrackIOTime now) {
  json lens = json::object();
  // The maps hold centimetres; the protocol wants metres.
  addLensValue(lens, "focusDistance", sample.focusFromMap, static_cast<double>(sample.focusMapped) / 100.0);
  addLensValue(lens, "fStop", sample.irisFromMap, static_cast<double>(sample.irisMapped));
  addLensValue(lens, "pinholeFocalLength", sample.zoomFromMap, static_cast<double>(sample.zoomMapped));
  json raw = json::object();
  addRawAxis(raw, "focus", sample.focusAssigned, sample.focusRaw);
  addRawAxis(raw, "iris", sample.irisAssigned, sample.irisRaw);
  addRawAxis(raw, "zoom", sample.zoomAssigned, sample.zoomRaw);
  if (!raw.empty()) lens["rawEncoders"] = std::move(raw);

  const std::int32_t source = clampSource(sourceNumber);
  json timingObject = {{"mode", timing.externalTiming ? "external" : "internal"},
                       {"sampleTimestamp",
                        {{"nanoseconds", std::min<std::uint32_t>(now.nanoseconds, 999999999u)},
                         {"seconds", std::min(now.seconds, kMaxTimestampSeconds)}}}};
  if (auto timecode = timecodeObject(sample.timecode, timing)) timingObject["timecode"] = std::move(*timecode);

  json message = {{"protocol", {{"name", "OpenTrackIO"}, {"version", {1, 0, 1}}}},
                  {"sourceId", openTrackIOSourceId(source, sample.cameraName)},
                  {"sourceNumber", source},
                  {"static", {{"camera", {{"label", labelText(sample.cameraName)}}}}},
                  {"timing", std::move(timingObject)}};
  if (!lens.empty()) message["lens"] = std::move(lens);
  return compactJson(message);
}

std::vector<std::string> openTrackIODatagrams(std::string_view json, std::uint16_t& sequenceNumber) {
  std::vector<std::string> datagrams;
  for (std::size_t offset = 0; offset < json.size(); offset += kOpenTrackIOMaxSegment) {
    const std::size_t length = std::min(kOpenTrackIOMaxSegment, json.size() - offset);
    const bool last = offset + length == json.size();
    std::uint16_t number = sequenceNumber == 0 ? 1 : sequenceNumber;
    sequenceNumber = number == 65535 ? 1 : static_cast<std::uint16_t>(number + 1);

    std::string datagram;
    datagram.reserve(kOpenTrackIOHeaderSize + length);
    datagram += "OTrk";
    datagram += '\0';
    datagram += '\x01';  // encoding: JSON
    appendBigEndian(datagram, number, 2);
    appendBigEndian(datagram, offset, 4);
    appendBigEndian(datagram, (last ? 0x8000u : 0u) | static_cast<unsigned>(length), 2);
    const std::string_view payload = json.substr(offset, length);
    unsigned sum1 = 0;
    unsigned sum2 = 0;
    auto add = [&](unsigned char b) {
      sum1 = (sum1 + b) & 0xFF;
      sum2 = (sum2 + sum1) & 0xFF;
    };
    for (unsigned char b : datagram) add(b);
    for (unsigned char b : payload) add(b);
    datagram += static_cast<char>(sum2);
    datagram += static_cast<char>(sum1);
    datagram += payload;
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

}  // namespace tarvo
