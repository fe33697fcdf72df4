// TARVO 2 "encoder_data" output: every released camera sample leaves as one compact JSON datagram to
// the multicast group 236.12.12.12:60608 (always on, TTL 1, on the chosen interface) and a copy to
// every unicast destination in list order. The text is built once per sample; the same bytes go to
// every target.
//
// Destinations are the operator's "IP:PORT" texts, split by the TARVO 2 rule (see
// output_destination.h); host names are looked up away from the worker (destination_resolver.h) and
// the worker sends to the resolved snapshot, each destination through a socket of its own
// (destination_sockets.h). Every socket is non-blocking and bound to an ephemeral port: the worker
// never waits for the network, and a datagram a full buffer turns away is dropped and counted for
// that destination (or the group) alone. Socket errors are logged by UdpChannel and otherwise ignored.
//
// The text is written straight into a buffer kept between samples (json_writer.h), and the datagrams
// of one release go out together: one system call for the group and one per unicast destination.
//
// Camera names that are not valid UTF-8 (only possible through a hand-edited settings file) are
// written with U+FFFD in place of each invalid byte sequence, so the datagram still leaves.
//
// Threads: start() on the GUI thread before the worker starts; send() on the worker thread, without
// the manager's lock; addDestination()/removeDestination()/destinations() on the GUI thread only (the
// worker never reads the list itself, only the snapshot each change publishes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/sample_output.h"
#include "net/destination_resolver.h"
#include "net/destination_sockets.h"
#include "net/json_writer.h"
#include "net/network_adapter_selector.h"
#include "net/output_destination.h"
#include "net/udp_channel.h"
#include "platform/clock.h"

namespace tarvo {

inline constexpr const char* kTarvo2DataGroup = "236.12.12.12";
inline constexpr std::uint16_t kTarvo2DataPort = 60608;

// The datagram text for one sample sent at `sendTime`:
// {"encoder_data":{"cameraName":..,"focalLengthMapped":..,..,"timestamp":"2024-05-01T12:00:07Z","type":"encoder_data"}}
// Mapped values are the single-precision values widened to double, shortest form; non-finite as null.
std::string encoderDataText(const CameraSample& sample, WallClock::time_point sendTime);
// The same text written into `out` (cleared first), with the timestamp text given.
void writeEncoderDataText(JsonWriter& out, const CameraSample& sample, std::string_view timestamp);

// UTC, whole seconds (the fraction is dropped), as YYYY-MM-DDTHH:MM:SSZ.
std::string utcTimestamp(WallClock::time_point time);
inline constexpr std::size_t kUtcTimestampLength = 20;
// The same into 20 characters (no terminator).
void writeUtcTimestamp(char (&text)[kUtcTimestampLength], WallClock::time_point time);

class Tarvo2Sender : public SampleOutput {
 public:
  using WallClockSource = std::function<WallClock::time_point()>;

  Tarvo2Sender();  // the adapter selector enumerates the host's addresses here
  Tarvo2Sender(const Tarvo2Sender&) = delete;
  Tarvo2Sender& operator=(const Tarvo2Sender&) = delete;

  // Opens the group channel on an ephemeral port of the interface address (the wildcard for "" or
  // "ANY"), leaving on that interface. False when it could not be set up (logged); the unicast
  // destinations work regardless. Called once.
  bool start(const std::string& interfaceText);
  // The engine's start: start() on the chosen interface.
  void startOutput() override { start(adapterSelector.selectedAddress.get()); }

  void send(const CameraSample& sample) override;
  void sendBatch(std::span<const CameraSample> samples) override;

  // Appended unchanged: no check for empty text or duplicates (a duplicate gets every datagram twice).
  void addDestination(const OutputDestination& text);
  // Removes the entry at that list position; a position outside the list is ignored.
  void removeDestination(std::size_t position);
  const std::vector<OutputDestination>& destinations() const { return destinations_; }

  // Tests: waits until host names of the current list have had their lookup.
  bool waitForLookups(int millis) const { return unicastTargets_.waitForLookups(millis); }
  // Worker (tests): what each unicast destination's socket did so far.
  std::vector<DestinationSockets::Tally> destinationTallies() const { return unicastSockets_.tallies(); }

  // The clock read once per sample for "timestamp" (the system clock unless replaced).
  void setWallClock(WallClockSource clock);

  NetworkAdapterSelector adapterSelector;

 private:
  UdpChannel multicastChannel_;  // ephemeral port, TTL 1, target 236.12.12.12:60608
  std::vector<OutputDestination> destinations_;  // GUI side: the operator's list
  DestinationSet unicastTargets_;                // resolved snapshot of that list
  WallClockSource wallClock_;
  // Worker: reused from release to release.
  DestinationSockets unicastSockets_;
  DropReport groupDrops_;
  JsonWriter writer_;
  DatagramBatch groupBatch_;
  std::int64_t timestampSecond_ = 0;  // the whole second timestampText_ holds
  char timestampText_[kUtcTimestampLength] = {};
  bool timestampValid_ = false;
};

}  // namespace tarvo
