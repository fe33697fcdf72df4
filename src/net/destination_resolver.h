// Unicast destinations of one output, with their host names looked up away from the worker.
//
// The operator's list (texts as typed, "IP:PORT" or "name:PORT") lives on the GUI side of each output.
// Every change of the list is handed to its DestinationSet with setList(). Each entry is split by the
// output's own rule (output_destination.h); a dotted address is converted at once, so a list of
// dotted addresses is in effect as soon as it is set. Host names are looked up by one background
// thread shared by all outputs: right after a change, and again every refresh interval (30 s unless a
// test sets another). An entry that does not parse is skipped without a message, as always. A name
// that does not resolve is logged once per change of the list (under the output's module): a name
// that never resolved is skipped until it does; one that resolved before keeps its last address (a
// name service that fails for a moment does not cut a working destination off), also across list
// changes.
//
// The worker reads snapshot(): the resolved endpoints in list order (a name resolving to several
// addresses uses the first, as the platform's lookup returns them). A snapshot is never changed once
// published; a new list or a new lookup result replaces it as a whole.
//
// Threads: setList() on the GUI thread (or the settings load); snapshot() on any thread (the worker);
// lookups on the resolver thread, which holds no lock while it waits for the name service and is left
// running at process exit (a lookup may hang for as long as the name service does).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/output_destination.h"
#include "platform/socket.h"

namespace tarvo {

struct ResolvedDestination {
  std::size_t listIndex = 0;  // position of the entry in the operator's list
  std::string text;           // the entry as typed
  Ipv4Endpoint endpoint;
};
using ResolvedDestinations = std::vector<ResolvedDestination>;

// How a set looks its names up; tests replace both.
struct DestinationLookup {
  // As lookupIpv4Host (platform/socket.h): the addresses in the order found, the count or -1 (the
  // reason then in lastSocketErrorText()). Called on the resolver thread.
  std::function<int(const std::string& host, std::vector<std::uint32_t>& addresses)> lookup = lookupIpv4Host;
  std::chrono::milliseconds refreshInterval{30'000};
};

class DestinationSet {
 public:
  using Parser = std::optional<DestinationAddress> (*)(std::string_view);

  DestinationSet(std::string module, Parser parse, DestinationLookup lookup = {});
  ~DestinationSet();
  DestinationSet(const DestinationSet&) = delete;
  DestinationSet& operator=(const DestinationSet&) = delete;

  // Replaces the list: dotted entries take effect at once, names once looked up.
  void setList(const std::vector<std::string>& list);
  // The endpoints to send to now; never null.
  std::shared_ptr<const ResolvedDestinations> snapshot() const;
  // A number that changes whenever a new snapshot is published (worker-side caches key on it).
  std::uint64_t generation() const;

  // Tests: blocks until every name of the current list has had one lookup (at most `millis`).
  bool waitForLookups(int millis) const;

  struct Shared;  // state shared with the resolver thread

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarvo
