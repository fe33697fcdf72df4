// OpenTrackIO 1.0.1 lens metadata: the JSON sample of one camera at one tick and its UDP framing.
// Pure functions only (no sockets, no clock): the sender feeds them and tests check their bytes.
//
// Every message written here validates against the OpenTrackIO 1.0.1 schema. The schema refuses
// what a lens-data server can hold: negative raw counts, and lens values that are zero, negative or
// not finite. A channel without encoder or without a usable lens map has no lens value to report, so
// each member that would be invalid is left out ("rawEncoders" when no axis is left, "lens" when it
// would be empty); likewise a timecode the schema cannot carry is left out whole.
//
// "encoders": each axis's position 0..1 over its lens map's calibrated range (CameraSample's
// normalised values), in the protocol's directions; an axis without a map is left out.
//
// Units: "focusDistance" is metres (the lens maps hold centimetres), "fStop" is the f-number,
// "pinholeFocalLength" millimetres, "rawEncoders" the raw counts.
//
// A camera with a lens file (CameraSample::lens) adds the calibrated optics the file has:
// "pinholeFocalLength" from the file instead of the zoom map, "entrancePupilOffset" (metres),
// "distortion" (one "Brown-Conrady D-U" entry, sent only with a radial coefficient),
// "projectionOffset" (mm, only with both x and y) and "static" / "lens" (make, model, serial number).
// A column the file lacks is left out, never sent as zero.
//
// Datagram: 16-byte header ("OTrk", 0, encoding 1 = JSON, sequence number, segment offset, last flag
// and payload length, Fletcher-style checksum modulo 256 as sum2 then sum1), then at most 1184 bytes of
// the JSON text; all numbers big-endian. Every datagram carries its own sequence number, because
// receivers drop a datagram whose number repeats the previous one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/camera.h"
#include "model/sample_output.h"
#include "net/json_writer.h"

namespace tarvo {

inline constexpr std::uint16_t kOpenTrackIOPort = 55555;
inline constexpr std::size_t kOpenTrackIOHeaderSize = 16;
inline constexpr std::size_t kOpenTrackIOMaxSegment = 1184;
inline constexpr std::int32_t kOpenTrackIOMinSource = 1;
inline constexpr std::int32_t kOpenTrackIOMaxSource = 200;

// A reading of the real-time clock: whole seconds since 1970-01-01 00:00:00 UTC and the sub-second
// part in nanoseconds.
struct OpenTrackIOTime {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

// "urn:uuid:00000000-0000-4000-8000-" + source number as 2 hex digits + low 40 bits of the camera
// name's FNV-1a hash as 10 hex digits, lower case. The source number is taken within 1..200.
std::string openTrackIOSourceId(std::int32_t sourceNumber, std::string_view cameraName);
// The part of every such id for this source number that does not depend on the camera name.
std::string openTrackIOSourceIdPrefix(std::int32_t sourceNumber);

// "239.135.1.<N>:55555", N within 1..200.
std::string openTrackIOMulticastText(std::int32_t sourceNumber);

// What a sender counts for each source (camera) and hands to every message: "sequenceNumber", one
// more with each sample of that source, and, while samples come faster than timecode frames, the
// sample's place within its frame ("timecode" / "subFrame", from 0).
struct OpenTrackIOSampleCount {
  std::uint32_t sequenceNumber = 0;
  bool hasSubFrame = false;
  std::uint32_t subFrame = 0;
};

// True when samples come faster than timecode frames (then each sample gets a sub-frame).
bool samplesFasterThanFrames(const TickTiming& timing);

// The compact JSON sample (keys in byte order, no white space). "timing" / "sampleRate" is written
// when the timing gives one; "sequenceNumber" and "subFrame" when a count is given.
std::string openTrackIOMessage(const CameraSample& sample, std::int32_t sourceNumber, const TickTiming& timing,
                               OpenTrackIOTime now, const OpenTrackIOSampleCount* count = nullptr);
// The same written into `out` (cleared first): nothing is allocated once the writer's buffer has grown
// to a message's size (camera names past 1023 bytes excepted, which take a slower way).
void writeOpenTrackIOMessage(JsonWriter& out, const CameraSample& sample, std::int32_t sourceNumber,
                             const TickTiming& timing, OpenTrackIOTime now,
                             const OpenTrackIOSampleCount* count = nullptr);

// The datagrams that carry `json`, in order. Each takes the next sequence number from `sequenceNumber`
// (never 0: after 65535 comes 1), which is left at the number for the next datagram. Empty text: none.
std::vector<std::string> openTrackIODatagrams(std::string_view json, std::uint16_t& sequenceNumber);

// Number of datagrams a text of `length` bytes takes.
inline std::size_t openTrackIOSegmentCount(std::size_t length) {
  return (length + kOpenTrackIOMaxSegment - 1) / kOpenTrackIOMaxSegment;
}
// Writes the datagram of the segment that starts at `offset` (a multiple of kOpenTrackIOMaxSegment
// below json.size()) with the given number into `out`, which has room for kOpenTrackIOHeaderSize +
// kOpenTrackIOMaxSegment bytes; returns its size.
std::size_t writeOpenTrackIODatagram(char* out, std::string_view json, std::size_t offset, std::uint16_t number);
// The number a datagram takes from `sequenceNumber`, which moves on to the next (never 0).
std::uint16_t takeOpenTrackIONumber(std::uint16_t& sequenceNumber);

}  // namespace tarvo
