/*
 * Keeps each output's destination list resolved to IPv4 endpoints without making the sender wait
 * for a name service. setList() publishes what it can resolve at once and wakes a single
 * background thread, which looks up the names and publishes the completed result. Both sides work
 * on one Shared object: its list fields are guarded by the resolver's mutex, while the snapshot
 * and its generation are atomics read without it. Version numbers tie a lookup pass to the list it
 * started from, so results for a replaced list are discarded.
 */
#include "net/destination_resolver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/clock.h"
#include "platform/log.h"

namespace tarvo {

using SteadyClock = std::chrono::steady_clock;

// Owned jointly by the DestinationSet and the resolver, so a lookup still running when the output
// goes away keeps valid state to return to.
struct DestinationSet::Shared {
  std::string module;
  Parser parse;
  DestinationLookup lookup;

  // Guarded by the resolver's mutex.
  std::vector<std::string> list;
  std::uint64_t listVersion = 0;        // bumped by every setList
  std::uint64_t lookedUpVersion = 0;    // the version whose names had their first lookup
  std::set<std::string> reportedNames;  // names logged as unresolved for the current version
  std::map<std::string, std::uint32_t> lastAddress;  // name -> the address its last good lookup gave
  SteadyClock::time_point nextRefresh = SteadyClock::time_point::max();  // set by the first lookup
  bool retired = false;                 // the set was destroyed

  // Starts as an empty list rather than null, so readers can dereference a snapshot before the
  // first setList().
  std::atomic<std::shared_ptr<const ResolvedDestinations>> current{std::make_shared<const ResolvedDestinations>()};
  std::atomic<std::uint64_t> generation{0};

  // The snapshot is stored before the generation rises: a reader that sees the new number and then
  // loads the snapshot gets that one or a newer one. Callers hold the resolver's mutex, which
  // keeps two publications from interleaving.
  void publish(ResolvedDestinations resolved) {
    current.store(std::make_shared<const ResolvedDestinations>(std::move(resolved)));
    generation.fetch_add(1);
  }

  bool newList() const { return !retired && lookedUpVersion != listVersion; }
  bool due(SteadyClock::time_point now) const { return newList() || (!retired && now >= nextRefresh); }
};

namespace {

// Leaves out the text because it is used only between passes over the same list version, where an
// equal listIndex means the same entry.
bool sameDestinations(const ResolvedDestinations& a, const ResolvedDestinations& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.listIndex == y.listIndex && x.endpoint.address == y.endpoint.address && x.endpoint.port == y.endpoint.port;
  });
}

// One background thread for every output's names. Never destroyed: at exit a lookup may still hang
// on an unanswering name service, and the process must not wait for it.
class Resolver {
 public:
  static Resolver& instance() {
    static Resolver* resolver = new Resolver();
    return *resolver;
  }

  std::mutex mutex;  // protects sets and every Shared's list fields
  std::condition_variable changed;
  std::condition_variable lookedUp;

  void add(const std::shared_ptr<DestinationSet::Shared>& set) {
    std::lock_guard lock(mutex);
    sets_.push_back(set);
  }

  void wake() { changed.notify_all(); }

 private:
  // Runs after the members' own initializers, so the thread finds the mutex, the conditions and
  // sets_ already constructed.
  Resolver() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    setThisThreadName("tarvo-resolver");
    std::unique_lock lock(mutex);
    for (;;) {
      // Evaluated with the mutex held. Since setList() changes the version under the same mutex, a
      // change made just before the wait begins is seen here and its wake-up cannot be lost.
      const auto due = [&] { return anyDue(SteadyClock::now()); };
      if (const auto earliest = earliestRefresh(); earliest == SteadyClock::time_point::max()) {
        changed.wait(lock, due);
      } else {
        changed.wait_until(lock, earliest, due);
      }
      // Drop sets whose outputs are gone.
      std::erase_if(sets_, [](const auto& set) { return set->retired; });
      const auto now = SteadyClock::now();
      // Copies the pointers because resolve() releases the mutex during lookups, and add() may
      // then grow sets_ and invalidate an iterator over it.
      std::vector<std::shared_ptr<DestinationSet::Shared>> work;
      for (const auto& set : sets_) {
        if (set->due(now)) work.push_back(set);
      }
      for (const auto& set : work) resolve(lock, *set);
      lookedUp.notify_all();
    }
  }

  bool anyDue(SteadyClock::time_point now) const {
    return std::any_of(sets_.begin(), sets_.end(), [&](const auto& set) { return set->due(now); });
  }

  SteadyClock::time_point earliestRefresh() const {
    auto earliest = SteadyClock::time_point::max();
    for (const auto& set : sets_) {
      if (!set->retired) earliest = std::min(earliest, set->nextRefresh);
    }
    return earliest;
  }

  // Called with the lock held; releases it around each lookup.
  void resolve(std::unique_lock<std::mutex>& lock, DestinationSet::Shared& set) {
    // Version and list are copied while the lock is held, since setList() may replace both during
    // a lookup.
    const std::uint64_t version = set.listVersion;
    const std::vector<std::string> list = set.list;
    const auto lookup = set.lookup.lookup;
    ResolvedDestinations resolved;
    std::set<std::string> names;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto target = set.parse(list[i]);
      if (!target) continue;
      std::uint32_t address = 0;
      if (parseIpv4(target->host, address) == 0) {
        resolved.push_back({i, list[i], {address, target->port}});
        continue;
      }
      names.insert(target->host);
      lock.unlock();
      std::vector<std::uint32_t> addresses;
      const bool found = lookup(target->host, addresses) > 0 && !addresses.empty();
      const std::string why = found ? std::string() : lastSocketErrorText();
      lock.lock();
      if (set.listVersion != version) return;  // the list changed meanwhile: its own pass follows
      if (found) {
        set.lastAddress[target->host] = addresses.front();
        resolved.push_back({i, list[i], {addresses.front(), target->port}});
        continue;
      }
      const auto last = set.lastAddress.find(target->host);
      // insert() reports whether the name was new, so a name used by two entries, or failing at
      // each refresh, is logged once. Only setList() clears the record; a successful lookup in
      // between does not.
      const bool reported = !set.reportedNames.insert(target->host).second;
      if (last != set.lastAddress.end()) {
        resolved.push_back({i, list[i], {last->second, target->port}});
        if (!reported) {
          logWarning(set.module, "Destination \"" + list[i] + "\": host \"" + target->host + "\" not found (" + why +
                                     "); still sending to its last address " + formatIpv4(last->second));
        }
      } else if (!reported) {
        logWarning(set.module, "Destination \"" + list[i] + "\": host \"" + target->host +
                                   "\" not found (" + why + "); skipped until it resolves");
      }
    }
    // Forgets addresses of names no longer listed. A name removed and put back keeps its old
    // address only if no pass completed in between.
    std::erase_if(set.lastAddress, [&](const auto& entry) { return !names.contains(entry.first); });
    // Counted from the end of the pass, so slow lookups do not make the next refresh due at once.
    set.nextRefresh = SteadyClock::now() + set.lookup.refreshInterval;
    // A refresh that found what the snapshot already holds publishes nothing: the worker's sockets stay.
    const bool refreshOnly = set.lookedUpVersion == version;
    // Must come after refreshOnly is computed, which compares against the old value. The mutex
    // stays held through publish(), so a waiter that sees the versions match also finds the
    // matching snapshot.
    set.lookedUpVersion = version;
    if (refreshOnly && sameDestinations(resolved, *set.current.load())) return;
    set.publish(std::move(resolved));
  }

  std::vector<std::shared_ptr<DestinationSet::Shared>> sets_;
};

}  // namespace

// Registers the set with an empty list, equal versions and no refresh time, so the resolver does
// nothing for it until setList() supplies a name.
DestinationSet::DestinationSet(std::string module, Parser parse, DestinationLookup lookup)
    : shared_(std::make_shared<Shared>()) {
  shared_->module = std::move(module);
  shared_->parse = parse;
  shared_->lookup = std::move(lookup);
  Resolver::instance().add(shared_);
}

// Only marks the set, without waiting for a lookup in progress. The resolver drops its pointer the
// next time it wakes.
DestinationSet::~DestinationSet() {
  Resolver& resolver = Resolver::instance();
  std::lock_guard lock(resolver.mutex);
  shared_->retired = true;
}

void DestinationSet::setList(const std::vector<std::string>& list) {
  Resolver& resolver = Resolver::instance();
  bool hasNames = false;
  {
    std::lock_guard lock(resolver.mutex);
    // Dotted entries now, and names at the address they last had; names join (or move) when the
    // resolver has looked them up.
    ResolvedDestinations immediate;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto target = shared_->parse(list[i]);
      if (!target) continue;
      std::uint32_t address = 0;
      if (parseIpv4(target->host, address) == 0) {
        immediate.push_back({i, list[i], {address, target->port}});
        continue;
      }
      hasNames = true;
      const auto last = shared_->lastAddress.find(target->host);
      if (last != shared_->lastAddress.end()) immediate.push_back({i, list[i], {last->second, target->port}});
    }
    shared_->list = list;
    ++shared_->listVersion;
    shared_->reportedNames.clear();
    // Without this the version would count as pending, and waitForLookups() could time out,
    // because no wake-up follows for a list without names.
    if (!hasNames) shared_->lookedUpVersion = shared_->listVersion;  // nothing to look up
    shared_->publish(std::move(immediate));
  }
  if (hasNames) resolver.wake();
}

// The returned pointer keeps its list alive for the reader even after a newer one is published.
std::shared_ptr<const ResolvedDestinations> DestinationSet::snapshot() const { return shared_->current.load(); }

std::uint64_t DestinationSet::generation() const { return shared_->generation.load(); }

// True means the lookups were attempted, not that they succeeded; false means the time ran out. A
// list of dotted addresses satisfies the condition immediately.
bool DestinationSet::waitForLookups(int millis) const {
  Resolver& resolver = Resolver::instance();
  std::unique_lock lock(resolver.mutex);
  return resolver.lookedUp.wait_for(lock, std::chrono::milliseconds(millis),
                                    [&] { return shared_->lookedUpVersion == shared_->listVersion; });
}

}  // namespace tarvo
