/*
 * Builds the OpenTrackIO JSON message of one camera sample and cuts it into datagrams with a
 * binary header. writeOpenTrackIOMessage() writes straight into a reused JsonWriter, with the keys
 * of each object in byte order, and leaves out values that are missing or outside the accepted
 * range. openTrackIODatagrams() then walks the finished text segment by segment, taking a sequence
 * number for each and letting writeOpenTrackIODatagram() add header and checksum. The source id,
 * the source number and the multicast address all use the same clamped source number.
 */
#include "net/opentrackio_message.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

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

// The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
// return, whatever the locale.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The camera name as the schema accepts it: at most 1023 characters. Invalid UTF-8 is replaced by
// U+FFFD when written (compactJson), which never makes a text longer in characters than in bytes, so
// only names longer than 1023 bytes need the slow path.
std::string labelText(const std::string& name) {
  if (name.size() <= kMaxLabelCharacters) return name;
  // Writing the name as JSON and parsing it back yields the text with its invalid bytes already
  // replaced, so the count below can rely on well-formed UTF-8.
  std::string valid = json::parse(compactJson(json(name))).get<std::string>();
  std::size_t characters = 0;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx; any other byte starts a character.
    const bool startsCharacter = (static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80;
    if (startsCharacter && ++characters > kMaxLabelCharacters) {
      // i is the first byte of character 1024, so the cut falls between two characters and keeps
      // exactly 1023.
      valid.resize(i);
      break;
    }
  }
  return valid;
}

// "hh:mm:ss:ff" or "hh:mm:ss;ff" as the schema's timecode object, or nothing when the text has not
// four fields or a field (or the frame rate) is outside what the schema allows. Fields are split at ":"
// and ";", trimmed, and empty ones dropped.
void writeTimecode(JsonWriter& out, std::string_view text, const TickTiming& timing,
                   const OpenTrackIOSampleCount* sampleCount) {
  std::string_view fields[4];
  std::size_t count = 0;
  std::size_t start = 0;
  // "01:02:03;04" has 11 bytes: fields start at 0, 3, 6 and 9, and the last one moves start to 12,
  // which ends the loop. A separator at the very end only adds an empty field, which is dropped.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(":;", start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(start, end - start);
    while (!field.empty() && isBlank(field.front())) field.remove_prefix(1);
    while (!field.empty() && isBlank(field.back())) field.remove_suffix(1);
    if (!field.empty()) {
      if (count == 4) return;  // more than four fields
      fields[count++] = field;
    }
    start = end + 1;
  }
  if (count != 4) return;
  const std::int32_t hours = leadingInteger(fields[0]);
  const std::int32_t minutes = leadingInteger(fields[1]);
  const std::int32_t seconds = leadingInteger(fields[2]);
  const std::int32_t frames = leadingInteger(fields[3]);
  const bool inRange = hours >= 0 && hours <= 23 && minutes >= 0 && minutes <= 59 && seconds >= 0 &&
                       seconds <= 59 && frames >= 0 && frames <= 119 && timing.frameRateNumerator >= 1 &&
                       timing.frameRateDenominator >= 1;
  // Nothing has been written up to here, so a rejected timecode leaves the surrounding object
  // intact.
  if (!inRange) return;
  out.raw(R"(,"timecode":{"dropFrame":)");
  // Either source is enough: the timing's own flag or a ";" anywhere in the text.
  out.boolean(timing.dropFrame || text.find(';') != std::string_view::npos);
  out.raw(R"(,"frameRate":{"denom":)");
  out.integer(timing.frameRateDenominator);
  out.raw(R"(,"num":)");
  out.integer(timing.frameRateNumerator);
  out.raw(R"(},"frames":)");
  out.integer(frames);
  out.raw(R"(,"hours":)");
  out.integer(hours);
  out.raw(R"(,"minutes":)");
  out.integer(minutes);
  out.raw(R"(,"seconds":)");
  out.integer(seconds);
  if (sampleCount != nullptr && sampleCount->hasSubFrame) {
    out.raw(R"(,"subFrame":)");
    out.unsignedInteger(sampleCount->subFrame);
  }
  out.raw('}');
}

// Also keeps zero and negative denominators out of the cross-multiplication in
// samplesFasterThanFrames().
bool validRate(std::int32_t numerator, std::int32_t denominator) { return numerator >= 1 && denominator >= 1; }

// A lens value is reported only when it came through a lens map and the schema can carry it.
bool reportable(bool fromMap, double value) { return fromMap && std::isfinite(value) && value > 0.0; }
// A raw count of 0 is reported, unlike a mapped value, which has to be above 0.
bool reportableRaw(bool assigned, std::int32_t value) { return assigned && value >= 0; }
// A normalised position is 0..1; the sample holds a negative one for an axis without a usable map.
bool reportableNormalised(float value) { return value >= 0.0f && value <= 1.0f; }

// Writes `"key":` preceded by a comma unless it is the first member of its object.
void member(JsonWriter& out, bool& first, std::string_view quotedKey) {
  // The flag belongs to one object. Nested objects need a flag of their own, or their first member
  // would start with a comma.
  if (!first) out.raw(',');
  first = false;
  out.raw(quotedKey);
  out.raw(':');
}

// Writes the id that openTrackIOSourceId() returns, with quotes around it and without temporary
// strings; the two must stay in step. The source has to be clamped already, since only its low
// eight bits are written. The hash covers the unshortened name, so renaming a camera changes its
// id.
void writeSourceId(JsonWriter& out, std::int32_t source, std::string_view cameraName) {
  char text[] = "\"urn:uuid:00000000-0000-4000-8000-000000000000\"";
  constexpr char kHexDigits[] = "0123456789abcdef";
  // sizeof counts the terminating null as well, so 2 steps back over the null and the closing
  // quote, and 12 over the digits.
  char* digits = text + sizeof text - 2 - 12;  // the 12 digits before the closing quote
  const auto number = static_cast<unsigned>(source);
  digits[0] = kHexDigits[(number >> 4) & 0xF];
  digits[1] = kHexDigits[number & 0xF];
  const std::uint64_t hash = fnv1a64(cameraName) & 0xFFFFFFFFFFull;
  // The highest four bits come first: i = 0 shifts by 36 and i = 9 by 0, which covers the 40 bits
  // kept above.
  for (int i = 0; i < 10; ++i) digits[2 + i] = kHexDigits[(hash >> (4 * (9 - i))) & 0xF];
  out.raw(std::string_view(text, sizeof text - 1));
}

// The lens file's optics the schema can carry: the distortion needs a radial coefficient, the
// projection offset both x and y.
bool hasLensFileOptics(const ResolvedLens& lens) {
  // Has to agree with what writeOpenTrackIOMessage() writes from the lens file. Tangential
  // coefficients or overscan alone do not count, because they appear only inside a distortion
  // entry. The focal length is missing here because hasZoom covers it.
  return lens.has(kLensK1) || lens.has(kLensK2) || lens.has(kLensK3) || lens.has(kLensEntrancePupil) ||
         (lens.has(kLensProjectionX) && lens.has(kLensProjectionY));
}

// "distortion": one Brown-Conrady entry (distorted to undistorted, as lens files are calibrated),
// with the coefficients the file has, in order; overscan only when it is one or more, as the schema
// wants.
void writeDistortion(JsonWriter& out, bool& first, const ResolvedLens& lens) {
  member(out, first, R"("distortion")");
  out.raw(R"([{"model":"Brown-Conrady D-U")");
  if (lens.has(kLensOverscan) && lens.values[kLensOverscan] >= 1.0f) {
    out.raw(R"(,"overscan":)");
    out.number(lens.values[kLensOverscan]);
  }
  // The key and the opening bracket are written with the first coefficient found, and the closing
  // bracket only if there was one. A file without tangential values therefore gets no "tangential"
  // member instead of an empty array.
  auto list = [&](std::string_view key, std::initializer_list<int> columns) {
    bool firstValue = true;
    for (int column : columns) {
      if (!lens.has(column)) continue;
      if (firstValue) {
        out.raw(key);
        firstValue = false;
      } else {
        out.raw(',');
      }
      out.number(lens.values[static_cast<std::size_t>(column)]);
    }
    if (!firstValue) out.raw(']');
  };
  list(R"(,"radial":[)", {kLensK1, kLensK2, kLensK3});
  list(R"(,"tangential":[)", {kLensP1, kLensP2});
  out.raw("}]");
}

// "static" / "lens": the lens the file names; texts the file leaves empty are left out.
void writeStaticLens(JsonWriter& out, const LensIdentity& identity) {
  bool first = true;
  auto text = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    // The test must come before member(), which clears the flag. If all three texts are empty, the
    // flag stays set and the object is neither opened nor closed.
    if (first) out.raw(R"(,"lens":{)");
    member(out, first, key);
    if (value.size() <= kMaxLabelCharacters) {
      out.string(value);
    } else {
      out.string(labelText(value));
    }
  };
  text(R"("make")", identity.make);
  text(R"("model")", identity.model);
  text(R"("serialNumber")", identity.serialNumber);
  if (!first) out.raw('}');
}

}  // namespace

// FNV-1a: each byte is mixed in by exclusive or before the multiplication, which wraps modulo
// 2^64. Reading the bytes as unsigned keeps those from 0x80 up from being sign-extended. The
// source ids are built from the result, so another constant or order would change them.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string openTrackIOSourceId(std::int32_t sourceNumber, std::string_view cameraName) {
  char tail[24];
  // The low 40 bits, padded with zeros to exactly ten hex digits, complete the twelve-digit last
  // group that the prefix begins with two.
  std::snprintf(tail, sizeof tail, "%010llx", static_cast<unsigned long long>(fnv1a64(cameraName) & 0xFFFFFFFFFFull));
  return openTrackIOSourceIdPrefix(sourceNumber) + tail;
}

std::string openTrackIOSourceIdPrefix(std::int32_t sourceNumber) {
  char source[16];
  std::snprintf(source, sizeof source, "%02x", static_cast<unsigned>(clampSource(sourceNumber)));
  return std::string("urn:uuid:00000000-0000-4000-8000-") + source;
}

std::string openTrackIOMulticastText(std::int32_t sourceNumber) {
  return "239.135.1." + std::to_string(clampSource(sourceNumber)) + ":" + std::to_string(kOpenTrackIOPort);
}

bool samplesFasterThanFrames(const TickTiming& timing) {
  if (!validRate(timing.sampleRateNumerator, timing.sampleRateDenominator) ||
      !validRate(timing.frameRateNumerator, timing.frameRateDenominator))
    return false;
  // Compares the two fractions without dividing. 120/1 samples against 60000/1001 frames gives 120
  // * 1001 = 120120 > 60000, so true; equal rates give false. The 64-bit type holds the product of
  // any two 32-bit values, and the positive denominators keep the direction of the comparison.
  return std::int64_t{timing.sampleRateNumerator} * timing.frameRateDenominator >
         std::int64_t{timing.frameRateNumerator} * timing.sampleRateDenominator;
}

void writeOpenTrackIOMessage(JsonWriter& out, const CameraSample& sample, std::int32_t sourceNumber,
                             const TickTiming& timing, OpenTrackIOTime now, const OpenTrackIOSampleCount* count) {
  out.clear();
  out.raw('{');
  // The maps hold centimetres; the protocol wants metres.
  const double focusDistance = static_cast<double>(sample.focusMapped) / 100.0;
  const double fStop = static_cast<double>(sample.irisMapped);
  const ResolvedLens& file = sample.lens;
  // A lens file's calibrated focal length replaces the zoom map's nominal one.
  const bool fileFocalLength = file.has(kLensFocalLength);
  const double focalLength = fileFocalLength ? static_cast<double>(file.values[kLensFocalLength])
                                             : static_cast<double>(sample.zoomMapped);
  const bool hasFocus = reportable(sample.focusFromMap, focusDistance);
  const bool hasIris = reportable(sample.irisFromMap, fStop);
  // A focal length from the lens file counts even when the zoom axis has no map of its own.
  const bool hasZoom = reportable(fileFocalLength || sample.zoomFromMap, focalLength);
  const bool rawFocus = reportableRaw(sample.focusAssigned, sample.focusRaw);
  const bool rawIris = reportableRaw(sample.irisAssigned, sample.irisRaw);
  const bool rawZoom = reportableRaw(sample.zoomAssigned, sample.zoomRaw);
  // A NaN fails both comparisons in the check and is left out like a negative value.
  const bool normalisedFocus = reportableNormalised(sample.focusNormalised);
  const bool normalisedIris = reportableNormalised(sample.irisNormalised);
  const bool normalisedZoom = reportableNormalised(sample.zoomNormalised);
  const bool hasEncoders = normalisedFocus || normalisedIris || normalisedZoom;
  const bool hasOptics = hasLensFileOptics(file);
  // Must hold exactly when at least one member below is written. If a member is added without its
  // condition here, it is lost whenever it is the only one; a condition too many would leave an
  // empty "lens" object.
  if (hasFocus || hasIris || hasZoom || rawFocus || rawIris || rawZoom || hasEncoders || hasOptics) {
    out.raw(R"("lens":{)");
    bool first = true;
    if (file.has(kLensK1) || file.has(kLensK2) || file.has(kLensK3)) writeDistortion(out, first, file);
    if (hasEncoders) {
      member(out, first, R"("encoders")");
      out.raw('{');
      bool firstEncoder = true;
      if (normalisedFocus) {
        member(out, firstEncoder, R"("focus")");
        // Negative zero passes the range check, and the number writer would print it as "-0.0".
        out.number(static_cast<double>(sample.focusNormalised) + 0.0);  // -0 as 0
      }
      if (normalisedIris) {
        member(out, firstEncoder, R"("iris")");
        out.number(static_cast<double>(sample.irisNormalised) + 0.0);  // -0 as 0
      }
      if (normalisedZoom) {
        member(out, firstEncoder, R"("zoom")");
        out.number(static_cast<double>(sample.zoomNormalised) + 0.0);  // -0 as 0
      }
      out.raw('}');
    }
    if (file.has(kLensEntrancePupil)) {
      member(out, first, R"("entrancePupilOffset")");
      out.number(file.values[kLensEntrancePupil]);
    }
    if (hasIris) {
      member(out, first, R"("fStop")");
      out.number(fStop);
    }
    if (hasFocus) {
      member(out, first, R"("focusDistance")");
      out.number(focusDistance);
    }
    if (hasZoom) {
      member(out, first, R"("pinholeFocalLength")");
      out.number(focalLength);
    }
    if (file.has(kLensProjectionX) && file.has(kLensProjectionY)) {
      member(out, first, R"("projectionOffset")");
      out.raw(R"({"x":)");
      out.number(file.values[kLensProjectionX]);
      out.raw(R"(,"y":)");
      out.number(file.values[kLensProjectionY]);
      out.raw('}');
    }
    if (rawFocus || rawIris || rawZoom) {
      member(out, first, R"("rawEncoders")");
      out.raw('{');
      bool firstRaw = true;
      if (rawFocus) {
        member(out, firstRaw, R"("focus")");
        out.integer(sample.focusRaw);
      }
      if (rawIris) {
        member(out, firstRaw, R"("iris")");
        out.integer(sample.irisRaw);
      }
      if (rawZoom) {
        member(out, firstRaw, R"("zoom")");
        out.integer(sample.zoomRaw);
      }
      out.raw('}');
    }
    // The comma can be fixed text because "protocol" always follows.
    out.raw("},");
  }
  const std::int32_t source = clampSource(sourceNumber);
  out.raw(R"("protocol":{"name":"OpenTrackIO","version":[1,0,1]},"sourceId":)");
  writeSourceId(out, source, sample.cameraName);
  out.raw(R"(,"sourceNumber":)");
  out.integer(source);
  out.raw(R"(,"static":{"camera":{"label":)");
  if (sample.cameraName.size() <= kMaxLabelCharacters) {
    out.string(sample.cameraName);
  } else {
    out.string(labelText(sample.cameraName));
  }
  out.raw('}');
  // The identity is dereferenced only once the lens file is known to be present.
  if (file.present()) writeStaticLens(out, *file.identity);
  out.raw(R"(},"timing":{"mode":)");
  out.raw(timing.externalTiming ? R"("external")" : R"("internal")");
  if (validRate(timing.sampleRateNumerator, timing.sampleRateDenominator)) {
    out.raw(R"(,"sampleRate":{"denom":)");
    out.integer(timing.sampleRateDenominator);
    out.raw(R"(,"num":)");
    out.integer(timing.sampleRateNumerator);
    out.raw('}');
  }
  out.raw(R"(,"sampleTimestamp":{"nanoseconds":)");
  // Limits the value to the last nanosecond of a second, so it can never amount to a full second.
  out.unsignedInteger(std::min<std::uint32_t>(now.nanoseconds, 999999999u));
  out.raw(R"(,"seconds":)");
  out.unsignedInteger(std::min(now.seconds, kMaxTimestampSeconds));
  out.raw('}');
  // Without a count the message carries neither a sequence number nor the timecode's sub-frame.
  if (count != nullptr) {
    out.raw(R"(,"sequenceNumber":)");
    out.unsignedInteger(count->sequenceNumber);
  }
  writeTimecode(out, sample.timecode, timing, count);
  // Closes "timing" and the message; writeTimecode() has already closed its own object.
  out.raw("}}");
}

std::string openTrackIOMessage(const CameraSample& sample, std::int32_t sourceNumber, const TickTiming& timing,
                               OpenTrackIOTime now, const OpenTrackIOSampleCount* count) {
  JsonWriter writer;
  writeOpenTrackIOMessage(writer, sample, sourceNumber, timing, now, count);
  return writer.text();
}

// Hands out the current number and stores the next one. 0 means that none has been taken yet and
// is never handed out: a counter at 0 gives 1 and then holds 2, and after 65535 it goes on with 1.
std::uint16_t takeOpenTrackIONumber(std::uint16_t& sequenceNumber) {
  const std::uint16_t number = sequenceNumber == 0 ? 1 : sequenceNumber;
  sequenceNumber = number == 65535 ? 1 : static_cast<std::uint16_t>(number + 1);
  return number;
}

std::size_t writeOpenTrackIODatagram(char* out, std::string_view json, std::size_t offset, std::uint16_t number) {
  // The offset must not lie beyond the end of the text, or the unsigned subtraction wraps. The
  // caller's buffer needs room for the header and this many bytes.
  const std::size_t length = std::min(kOpenTrackIOMaxSegment, json.size() - offset);
  const bool last = offset + length == json.size();
  // The top bit marks the last segment and the other 15 hold the length, so a final segment of 100
  // bytes gives 0x8064. The segment limit therefore has to stay below 0x8000.
  const unsigned lengthField = (last ? 0x8000u : 0u) | static_cast<unsigned>(length);
  auto* header = reinterpret_cast<unsigned char*>(out);
  header[0] = 'O';
  header[1] = 'T';
  header[2] = 'r';
  header[3] = 'k';
  header[4] = 0;
  header[5] = 1;  // encoding: JSON
  header[6] = static_cast<unsigned char>(number >> 8);
  header[7] = static_cast<unsigned char>(number);
  header[8] = static_cast<unsigned char>(offset >> 24);
  header[9] = static_cast<unsigned char>(offset >> 16);
  header[10] = static_cast<unsigned char>(offset >> 8);
  header[11] = static_cast<unsigned char>(offset);
  header[12] = static_cast<unsigned char>(lengthField >> 8);
  header[13] = static_cast<unsigned char>(lengthField);
  // The payload must be in place before the sums are formed, because they read it from the output
  // buffer.
  std::memcpy(out + kOpenTrackIOHeaderSize, json.data() + offset, length);
  // Fletcher-style, modulo 256, over header bytes 0..13 and the payload.
  unsigned sum1 = 0;
  // This second sum adds up the running values of the first, which makes the result depend on byte
  // order. After 'O' (0x4F) both are 0x4F; after 'T' (0x54) they are 0xA3 and 0xF2.
  unsigned sum2 = 0;
  auto add = [&](unsigned char b) {
    sum1 = (sum1 + b) & 0xFF;
    sum2 = (sum2 + sum1) & 0xFF;
  };
  // Stops before bytes 14 and 15, which receive the result.
  for (std::size_t i = 0; i < 14; ++i) add(header[i]);
  for (std::size_t i = 0; i < length; ++i) add(header[kOpenTrackIOHeaderSize + i]);
  header[14] = static_cast<unsigned char>(sum2);
  header[15] = static_cast<unsigned char>(sum1);
  return kOpenTrackIOHeaderSize + length;
}

std::vector<std::string> openTrackIODatagrams(std::string_view json, std::uint16_t& sequenceNumber) {
  std::vector<std::string> datagrams;
  // Empty text yields no datagram and uses up no sequence number. Text one byte longer than two
  // full segments yields three datagrams, the last with a single payload byte.
  for (std::size_t offset = 0; offset < json.size(); offset += kOpenTrackIOMaxSegment) {
    // Allocated for a full segment, then cut to the length actually written.
    std::string datagram(kOpenTrackIOHeaderSize + kOpenTrackIOMaxSegment, '\0');
    datagram.resize(writeOpenTrackIODatagram(datagram.data(), json, offset, takeOpenTrackIONumber(sequenceNumber)));
    datagrams.push_back(std::move(datagram));
  }
  return datagrams;
}

}  // namespace tarvo
