// FreeD output: every released camera sample leaves as one 29-byte FreeD "D1" message (camera
// position and lens data) to each unicast destination in list order. There is no multicast form and
// no default destination: with an empty list nothing is sent. The message is built once per sample;
// the same bytes go to every destination.
//
// The D1 message, all fields big-endian:
//
//   byte   0      0xD1, the message type
//   byte   1      camera id: the camera's freeDId (0..255)
//   bytes  2-4    pan   24-bit signed, 1/32768 degree   always 0 (the server knows no camera pose)
//   bytes  5-7    tilt  24-bit signed, 1/32768 degree   always 0
//   bytes  8-10   roll  24-bit signed, 1/32768 degree   always 0
//   bytes 11-13   X     24-bit signed, 1/64 mm          always 0
//   bytes 14-16   Y     24-bit signed, 1/64 mm          always 0
//   bytes 17-19   Z     24-bit signed, 1/64 mm          always 0
//   bytes 20-22   zoom  24-bit unsigned: zoomRaw, the raw encoder count, clamped to 0..16777215
//   bytes 23-25   focus 24-bit unsigned: focusRaw, clamped to 0..16777215
//   bytes 26-27   "spare" 16 bits: irisRaw clamped to 0..65535
//   byte  28      checksum: 0x40 minus the sum of bytes 0..27, modulo 256
//
// What a receiver must be set to: FreeD D1 over UDP on the port of its destination entry; camera id
// = the camera's FreeD id (<freeDId> of the camera in settings.xml, no panel shows it); zoom and focus
// taken as raw encoder counts, not as focal length or distance (the receiver's own lens calibration
// maps them, or it reads them unscaled); pan, tilt, roll and position ignored or taken from another
// tracker. A receiver that reads an iris from the spare bytes gets irisRaw there; others ignore those
// two bytes. Mapped lens values are not sent.
//
// Destinations are the operator's "IP:PORT" texts, split by the OSC rule (see output_destination.h).
// Entries without a host or with port 0 cannot be sent to: they are logged when added and skipped.
// Host names are looked up away from the worker (destination_resolver.h); the worker sends to the
// resolved snapshot, each destination through a non-blocking socket of its own on an ephemeral port
// (destination_sockets.h), the messages of one release in one system call per destination. Subnet
// broadcast addresses are not supported (the socket does not permit broadcast): such an entry logs a
// send error. Socket errors are logged by UdpChannel and otherwise ignored. counters: one datagram,
// one drop (the destination's socket buffer was full) or one send error per message and destination.
//
// Threads: send() and the socket on the worker thread, without the manager's lock; addDestination(),
// removeDestination() and destinations() on the GUI thread only (the worker never reads the list
// itself, only the snapshot each change publishes). freeDMessage() is a pure function, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/sample_output.h"
#include "net/destination_resolver.h"
#include "net/destination_sockets.h"
#include "net/output_destination.h"

namespace tarvo {

inline constexpr std::size_t kFreeDMessageSize = 29;
inline constexpr std::uint8_t kFreeDD1 = 0xD1;
using FreeDMessage = std::array<std::uint8_t, kFreeDMessageSize>;

// The D1 message of one sample for the given camera id (clamped to 0..255), byte for byte.
FreeDMessage freeDMessage(const CameraSample& sample, std::int32_t cameraId);

// The OSC rule, less entries that cannot be sent to (no host, or port 0).
std::optional<DestinationAddress> parseFreeDDestination(std::string_view text);

class FreeDSender : public SampleOutput {
 public:
  FreeDSender();
  FreeDSender(const FreeDSender&) = delete;
  FreeDSender& operator=(const FreeDSender&) = delete;

  // One message to every destination of the snapshot, the id taken from sample.freeDId. A
  // destination's socket is opened by the first send after it appears (a failure is logged, and the
  // destination left out until the list changes).
  void send(const CameraSample& sample) override;
  void sendBatch(std::span<const CameraSample> samples) override;

  const std::vector<OutputDestination>& destinations() const { return destinations_; }
  // Appended unchanged: no check for empty text or duplicates (a duplicate gets every message twice).
  // An entry without a host or with port 0 is logged as an error here and never sent to.
  void addDestination(const std::string& text);
  // The caller gives a position inside the list; others are ignored.
  void removeDestination(int position);

  // Tests: waits until host names of the current list have had their lookup.
  bool waitForLookups(int millis) const { return resolved_.waitForLookups(millis); }
  // Worker (tests): what each destination's socket did so far.
  std::vector<DestinationSockets::Tally> destinationTallies() const { return sockets_.tallies(); }

 private:
  std::vector<OutputDestination> destinations_;  // GUI side: the operator's list
  DestinationSet resolved_;                      // resolved snapshot of that list
  DestinationSockets sockets_;                   // worker: one socket per destination of the snapshot
};

}  // namespace tarvo
