// The unicast destinations of one output, each with a socket of its own.
//
// Why one socket each: a datagram waiting in an interface's queue holds its SENDING socket's buffer.
// With one socket for every destination, a destination behind a slow link fills that buffer and the
// datagrams for every other destination are turned away with it. With a socket per destination, a
// destination that cannot keep up only ever loses its own datagrams.
//
// Every socket is non-blocking and bound to an ephemeral port on the wildcard address (never to a
// protocol port: a receiver on this machine bound to that port must get what is sent to it). A
// datagram its socket turns away (full buffer) is dropped and counted; the worker never waits. Each
// destination's drops are reported by an occasional warning that names it (DropReport).
//
// The datagrams of one release are added to every destination's batch and leave with one system
// call per destination. follow() takes a new resolved list and keeps the socket (and the counts) of
// each destination that stays, so a list edit or a name refresh does not disturb the others.
//
// Threads: the worker only (an output's send path).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/sample_output.h"
#include "net/destination_resolver.h"
#include "net/udp_channel.h"

namespace tarvo {

// Drops of one socket, reported as a warning at most every kIntervalMicros (the first at once).
class DropReport {
 public:
  static constexpr std::uint64_t kIntervalMicros = 10'000'000;
  // `dropped` more datagrams to `destination` (as the operator typed it, or the group's address);
  // logs under `module` when due.
  void note(const char* module, const std::string& destination, std::size_t dropped);
  std::uint64_t total() const { return total_; }

 private:
  std::uint64_t total_ = 0;
  std::uint64_t reportedAt_ = 0;
  bool reported_ = false;
};

// Sends the batch on the channel, counts what became of it into `counters` and reports drops under
// `module`, naming `destination`. The outcome.
BatchOutcome sendCounted(UdpChannel& channel, DatagramBatch& batch, OutputCounters& counters, DropReport& drops,
                         const char* module, const std::string& destination);

class DestinationSockets {
 public:
  // What one destination's socket did so far (tests, diagnostics).
  struct Tally {
    std::string entry;  // the destination as typed
    std::uint64_t sent = 0;
    std::uint64_t dropped = 0;
    std::uint64_t failed = 0;
  };

  // `module` names the output in the log; `permitBroadcast` lets a subnet broadcast address be a
  // destination.
  explicit DestinationSockets(const char* module, bool permitBroadcast = false);
  ~DestinationSockets();
  DestinationSockets(const DestinationSockets&) = delete;
  DestinationSockets& operator=(const DestinationSockets&) = delete;

  // Makes the set that of `destinations`, in its order: a destination already here (same text and
  // endpoint) keeps its socket, a new one gets a socket (one that cannot be opened is logged by
  // UdpChannel and left out), the others are closed.
  void follow(const ResolvedDestinations& destinations);
  // follow() the set's snapshot when a new one has been published since the last call.
  void followChanges(const DestinationSet& set);
  bool empty() const { return destinations_.empty(); }

  // One datagram to every destination, sent by the next sendAll().
  void add(const char* data, std::size_t length);
  // Sends what was added, one system call per destination, counts it into `counters` and forgets it.
  void sendAll(OutputCounters& counters);

  std::vector<std::string> entries() const;
  std::vector<Tally> tallies() const;

 private:
  struct Destination;
  const char* module_;
  bool permitBroadcast_;
  std::vector<std::unique_ptr<Destination>> destinations_;
  std::uint64_t followedGeneration_ = ~0ull;  // of the set followChanges() last followed
};

}  // namespace tarvo
