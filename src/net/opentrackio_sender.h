// OpenTrackIO output: every released camera sample leaves as one OpenTrackIO 1.0.1 JSON sample
// (opentrackio_message.h) in one or more datagrams, each sent first to the source's multicast group
// 239.135.1.<source number>:55555 (TTL 1) and then to every unicast destination. Always on.
//
// Messages are written straight into a buffer kept between samples, and the datagrams of one release
// go out together (sendBatch). The multicast channel is rebuilt only when the group text changes (a new source number takes effect
// at the next datagram); a set-up that fails is retried once a second, not at every datagram. Unicast
// host names are looked up away from the worker (destination_resolver.h); a destination without a
// valid port (1..65535) is skipped silently. Each destination has a socket of its own
// (destination_sockets.h); every socket is non-blocking on an ephemeral port, so port 55555 stays
// free for a receiver on this machine, and a datagram a full buffer turns away is dropped and counted
// for its destination (or the group) alone. Socket errors are logged by UdpChannel and otherwise
// ignored.
//
// Threads: send() on the worker thread without the manager's lock, setTiming() on the worker with it;
// the destination list operations on the GUI thread only; sourceNumber written by the GUI, read by
// the worker (one atomic word). start() once at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/sample_output.h"
#include "net/destination_resolver.h"
#include "net/destination_sockets.h"
#include "net/json_writer.h"
#include "net/opentrackio_message.h"
#include "net/udp_channel.h"
#include "platform/parameter.h"

namespace tarvo {

// Receives the text of every OpenTrackIO message the sender writes, on the worker, right after it is
// written and before its datagrams leave (the take recorder keeps them). It must not wait.
class OpenTrackIOMessageTap {
 public:
  virtual ~OpenTrackIOMessageTap() = default;
  virtual void messageWritten(std::string_view json) = 0;
};

class OpenTrackIOSender : public SampleOutput {
 public:
  // Reads the real-time clock for "sampleTimestamp"; replaceable for tests.
  using RealTimeClock = std::function<OpenTrackIOTime()>;
  static OpenTrackIOTime systemRealTime();

  OpenTrackIOSender();
  OpenTrackIOSender(const OpenTrackIOSender&) = delete;
  OpenTrackIOSender& operator=(const OpenTrackIOSender&) = delete;

  Parameter<std::int32_t> sourceNumber{"OpenTrackIO Source Number", 1, kOpenTrackIOMinSource, kOpenTrackIOMaxSource};

  // Timing of the current tick, handed over by the worker before every tick.
  std::int32_t frameRateNumerator = 25;
  std::int32_t frameRateDenominator = 1;
  bool externalTiming = false;
  bool dropFrameFlag = false;
  std::int32_t sampleRateNumerator = 0;  // 0: not known, no "sampleRate"
  std::int32_t sampleRateDenominator = 1;
  void setTiming(const TickTiming& timing) override;

  // The counts of the next sample of a camera (its source): its sequence number and, while samples
  // come faster than frames, its place in the frame, taken from its timecode text. Worker only.
  OpenTrackIOSampleCount countSample(const CameraSample& sample, const TickTiming& timing);

  // Opens the unicast channel and the multicast channel for the current source number.
  void start();
  void startOutput() override { start(); }
  // Sets up the multicast channel for the current group unless it already is; false when unusable
  // (a failed set-up is tried again after kMulticastRetryMicros, or at once for a new group).
  bool ensureMulticast();
  // "239.135.1.<N>:55555", as the Outputs panel shows it.
  std::string multicastDestinationText() const;

  void send(const CameraSample& sample) override;
  // The samples of one release: their datagrams leave together, one system call for the group and one
  // for the unicast copies.
  void sendBatch(std::span<const CameraSample> samples) override;
  // Frames the JSON text and sends each datagram to the group, then to every destination.
  void sendPayload(const std::string& json);
  // The JSON sample send() would write now.
  std::string buildMessage(const CameraSample& sample) const;

  const std::vector<std::string>& destinations() const { return destinations_; }
  // Appended unless empty or already in the list (byte for byte).
  void addDestination(const std::string& text);
  // Positions outside the list are ignored.
  void removeDestination(int position);

  void setClock(RealTimeClock clock) { clock_ = std::move(clock); }
  // Before start (non-owning; nullptr: none).
  void setMessageTap(OpenTrackIOMessageTap* tap) { tap_ = tap; }
  // Tests: waits until host names of the current list have had their lookup.
  bool waitForLookups(int millis) const { return unicastTargets_.waitForLookups(millis); }
  // Worker (tests): what each unicast destination's socket did so far.
  std::vector<DestinationSockets::Tally> destinationTallies() const { return unicastSockets_.tallies(); }
  static constexpr std::uint64_t kMulticastRetryMicros = 1000000;
  // Sequence number of the next datagram (1..65535).
  std::uint16_t sequenceNumber() const { return sequenceNumber_; }
  void setSequenceNumber(std::uint16_t next) { sequenceNumber_ = next == 0 ? 1 : next; }

 private:
  TickTiming timing() const;

  UdpChannel multicastChannel_;
  // Follows a new snapshot of the destinations; clears the group's batch.
  void beginRelease();
  // Frames `json` into the batches (the group's when `toGroup`, and one copy per destination).
  void addPayload(std::string_view json, bool toGroup);
  // Sends the group's batch and every destination's, counting them.
  void endRelease();

  std::string currentMulticastText_;
  std::int32_t currentMulticastSource_ = 0;  // the source number currentMulticastText_ was made for
  std::string failedMulticastText_;     // group whose set-up failed last
  std::uint64_t multicastFailedAt_ = 0;  // elapsedMicros of that failure
  std::vector<std::string> destinations_;  // GUI side: the operator's list
  DestinationSet unicastTargets_;          // its resolved snapshot
  std::uint16_t sequenceNumber_ = 1;
  RealTimeClock clock_ = &OpenTrackIOSender::systemRealTime;
  OpenTrackIOMessageTap* tap_ = nullptr;
  // Worker: reused from release to release.
  DestinationSockets unicastSockets_;
  DropReport groupDrops_;
  JsonWriter writer_;
  DatagramBatch groupBatch_;
  std::string datagram_;  // a datagram framed for the destinations alone
  // Per source (camera name): the next sequence number, and the timecode and sub-frame of its last
  // sample. A new source number starts every source afresh.
  struct SourceCount {
    std::uint32_t nextSequence = 0;
    std::string lastTimecode;
    std::uint32_t subFrame = 0;
  };
  std::map<std::string, SourceCount, std::less<>> sourceCounts_;
  std::int32_t countedSource_ = 0;
};

}  // namespace tarvo
