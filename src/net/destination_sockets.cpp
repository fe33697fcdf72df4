/*
 * Sends each datagram to a list of destinations that each have their own socket, batch and counts.
 * followChanges() brings the sockets in line with the latest resolved list, add() queues a
 * datagram in each batch, and sendAll() sends and clears the batches. A destination that joins
 * after add() does not get what was queued before. Nothing here locks, so these calls belong on
 * one thread.
 */
#include "net/destination_sockets.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/log.h"

namespace tarvo {

void DropReport::note(const char* module, const std::string& destination, std::size_t dropped) {
  if (dropped == 0) return;
  total_ += dropped;
  const std::uint64_t now = elapsedMicros();
  // Drops inside the interval still enter total_: 5 at 0 s, 3 at 4 s and 2 at 12 s give warnings
  // showing 5 and 10. The separate flag lets the first drop through even while the clock reads
  // less than the interval.
  if (reported_ && now - reportedAt_ < kIntervalMicros) return;
  reported_ = true;
  reportedAt_ = now;
  logWarning(module, "Dropping datagrams to \"" + destination + "\"" +
                         ": its send buffer is full (the destination or the link to it is slower than this output); " +
                         std::to_string(total_) + " dropped so far");
}

BatchOutcome sendCounted(UdpChannel& channel, DatagramBatch& batch, OutputCounters& counters, DropReport& drops,
                         const char* module, const std::string& destination) {
  const BatchOutcome outcome = channel.sendBatch(batch);
  counters.countBatch(outcome.sent, outcome.dropped, outcome.failed);
  if (outcome.dropped > 0) drops.note(module, destination, outcome.dropped);
  return outcome;
}

// Held through unique_ptr, so follow() moves just the pointer and the socket, queued batch and
// counts stay in place.
struct DestinationSockets::Destination {
  ResolvedDestination target;
  UdpChannel channel;
  DatagramBatch batch;
  Tally tally;
  DropReport drops;
};

DestinationSockets::DestinationSockets(const char* module, bool permitBroadcast)
    : module_(module), permitBroadcast_(permitBroadcast) {}

DestinationSockets::~DestinationSockets() = default;

void DestinationSockets::follow(const ResolvedDestinations& destinations) {
  std::vector<std::unique_ptr<Destination>> previous = std::move(destinations_);
  destinations_.clear();
  for (const ResolvedDestination& target : destinations) {
    // The null check skips entries already moved out, so two identical list entries never claim
    // the same socket. A name that resolves to a new address does not match and starts with a new
    // socket and zero counts.
    const auto kept = std::find_if(previous.begin(), previous.end(), [&](const auto& d) {
      return d && d->target.text == target.text && d->target.endpoint.address == target.endpoint.address &&
             d->target.endpoint.port == target.endpoint.port;
    });
    if (kept != previous.end()) {
      (*kept)->target.listIndex = target.listIndex;
      destinations_.push_back(std::move(*kept));
      continue;
    }
    auto destination = std::make_unique<Destination>();
    destination->target = target;
    destination->tally.entry = target.text;
    UdpChannel& channel = destination->channel;
    // Failures are logged by UdpChannel; the destination is then left out.
    if (!channel.create() || !channel.setNonBlocking(true) || !channel.bind(0) ||
        (permitBroadcast_ && !channel.setBroadcast(true))) {
      // The unfinished destination is destroyed here; another attempt comes only with the next
      // follow().
      continue;
    }
    destinations_.push_back(std::move(destination));
  }
}

void DestinationSockets::followChanges(const DestinationSet& set) {
  // Read before the snapshot: if a publication lands in between, the newer list is followed now
  // and once more on the next call, which keeps the same sockets. The initial all-ones value makes
  // the first call follow even generation 0.
  const std::uint64_t generation = set.generation();
  if (generation == followedGeneration_) return;
  followedGeneration_ = generation;
  follow(*set.snapshot());
}

void DestinationSockets::add(const char* data, std::size_t length) {
  for (const auto& destination : destinations_) {
    DatagramBatch& batch = destination->batch;
    batch.addTarget(batch.addBytes(data, length), destination->target.endpoint);
  }
}

void DestinationSockets::sendAll(OutputCounters& counters) {
  for (const auto& destination : destinations_) {
    if (destination->batch.empty()) continue;
    Tally& tally = destination->tally;
    const BatchOutcome outcome =
        sendCounted(destination->channel, destination->batch, counters, destination->drops, module_, tally.entry);
    destination->batch.clear();
    // These counts last as long as the destination's socket, while counters keeps running across
    // list changes.
    tally.sent += outcome.sent;
    tally.dropped += outcome.dropped;
    tally.failed += outcome.failed;
  }
}

// Lists only destinations whose socket opened, so it can be shorter than the resolved list.
std::vector<std::string> DestinationSockets::entries() const {
  std::vector<std::string> entries;
  entries.reserve(destinations_.size());
  for (const auto& destination : destinations_) entries.push_back(destination->target.text);
  return entries;
}

std::vector<DestinationSockets::Tally> DestinationSockets::tallies() const {
  std::vector<Tally> tallies;
  tallies.reserve(destinations_.size());
  for (const auto& destination : destinations_) tallies.push_back(destination->tally);
  return tallies;
}

}  // namespace tarvo
