// OSC output: every released camera sample leaves as two OSC 1.0 bundles to each destination,
// "/tarvo/<camera>/raw" with the three raw counts as doubles and "/tarvo/<camera>/mapped" with the
// three mapped lens values as floats (or, with "Send as integer", as int32 of value x 100).
// Each message travels in a bundle of its own with time tag 1 ("immediately"), one bundle per datagram.
//
// Destinations are "host:port" texts. Host names are looked up away from the worker
// (destination_resolver.h). Targets (one non-blocking UDP socket each on an ephemeral port, broadcast
// permitted so a subnet broadcast address works: destination_sockets.h) follow at the next send()
// whenever a new snapshot has been published; a destination that stays keeps its socket. A target
// that cannot be opened is logged, and left out until the list changes again. A datagram a target's
// full buffer turns away is dropped and counted for that target alone.
//
// The bundles are encoded with oscpack into buffers kept between samples, and the datagrams of one
// release leave together: one system call per target.
//
// Threads: send() and the targets on the worker thread, without the manager's lock; the destination
// list operations on the GUI thread only. sendAsInteger is read by the worker and written by the GUI
// (one atomic bool).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "model/sample_output.h"
#include "net/destination_resolver.h"
#include "net/destination_sockets.h"
#include "platform/parameter.h"

namespace tarvo {

// The mapped value x 100 in single precision, truncated toward zero to int32 (0.53 -> 52). Values
// outside the int32 range saturate to INT32_MIN / INT32_MAX; NaN gives 0.
std::int32_t oscScaledInteger(float mapped);

// The two datagrams of one sample, byte for byte.
std::string oscRawBundle(const CameraSample& sample);
std::string oscMappedBundle(const CameraSample& sample, bool asInteger);

class OscSender : public SampleOutput {
 public:
  OscSender();
  OscSender(const OscSender&) = delete;
  OscSender& operator=(const OscSender&) = delete;

  Parameter<bool> sendAsInteger{"Send as integer", false};

  const std::vector<std::string>& destinations() const { return destinations_; }
  // Appended unchanged: no check for empty text or duplicates.
  void addDestination(const std::string& text);
  // The caller gives a position inside the list; others are ignored.
  void removeDestination(int position);
  // Worker: rebuilds the targets when a new snapshot of the list has been published. Run by send().
  void syncDestinations();
  // Tests: waits until host names of the current list have had their lookup.
  bool waitForLookups(int millis) const { return resolved_.waitForLookups(millis); }
  void send(const CameraSample& sample) override;
  void sendBatch(std::span<const CameraSample> samples) override;

  // The entries of activeDestinations() that have an open target, in order (for tests and the panel).
  std::vector<std::string> openTargets() const { return targets_.entries(); }
  // Worker (tests): what each target's socket did so far.
  std::vector<DestinationSockets::Tally> destinationTallies() const { return targets_.tallies(); }

 private:
  void listChanged();
  // Encodes one bundle into scratch_ and hands its bytes to every target's batch.
  template <typename T>
  void addBundle(const char* suffix, const std::string& cameraName, T a, T b, T c);

  std::vector<std::string> destinations_;  // GUI side: the operator's list
  DestinationSet resolved_;                // its resolved snapshot
  std::uint64_t targetsGeneration_ = ~0ull;  // worker: snapshot the targets were built from
  DestinationSockets targets_;               // worker
  std::string address_;                      // worker: the address being encoded, reused
  std::string scratch_;                      // worker: the bundle being encoded, reused
};

}  // namespace tarvo
