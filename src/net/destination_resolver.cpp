#include "net/destination_resolver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/log.h"
#include "platform/clock.h"

namespace tarvo {

struct DestinationSet::Shared {
  std::string module;
  Parser parse;

  // Guarded by the resolver's mutex.
  std::vector<std::string> list;
  std::uint64_t listVersion = 0;        // bumped by every setList
  std::uint64_t lookedUpVersion = 0;    // the version whose names had their first lookup
  std::set<std::string> reportedNames;  // names logged as unresolved for the current version
  bool retired = false;                 // the set was destroyed

  std::atomic<std::shared_ptr<const ResolvedDestinations>> current{std::make_shared<const ResolvedDestinations>()};
  std::atomic<std::uint64_t> generation{0};

  void publish(ResolvedDestinations resolved) {
    current.store(std::make_shared<const ResolvedDestinations>(std::move(resolved)));
    generation.fetch_add(1);
  }
};

namespace {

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
  Resolver() {
    std::thread([this] { run(); }).detach();
  }

  void run() {
    setThisThreadName("tarvo-resolver");
    std::unique_lock lock(mutex);
    auto nextRefresh = std::chrono::steady_clock::now() + std::chrono::seconds(DestinationSet::kRefreshSeconds);
    for (;;) {
      changed.wait_until(lock, nextRefresh, [&] { return anyNewList() || std::chrono::steady_clock::now() >= nextRefresh; });
      const bool refresh = std::chrono::steady_clock::now() >= nextRefresh;
      if (refresh) nextRefresh = std::chrono::steady_clock::now() + std::chrono::seconds(DestinationSet::kRefreshSeconds);
      // Drop sets whose outputs are gone.
      std::erase_if(sets_, [](const auto& set) { return set->retired; });
      std::vector<std::shared_ptr<DestinationSet::Shared>> work;
      for (const auto& set : sets_) {
        if (refresh || set->lookedUpVersion != set->listVersion) work.push_back(set);
      }
      for (const auto& set : work) resolve(lock, *set);
      lookedUp.notify_all();
    }
  }

  bool anyNewList() const {
    for (const auto& set : sets_) {
      if (!set->retired && set->lookedUpVersion != set->listVersion) return true;
    }
    return false;
  }

  // Called with the lock held; releases it around each lookup.
  void resolve(std::unique_lock<std::mutex>& lock, DestinationSet::Shared& set) {
    const std::uint64_t version = set.listVersion;
    const std::vector<std::string> list = set.list;
    ResolvedDestinations resolved;
    std::vector<std::string> failedNames;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto target = set.parse(list[i]);
      if (!target) continue;
      std::uint32_t address = 0;
      if (parseIpv4(target->host, address) == 0) {
        resolved.push_back({i, list[i], {address, target->port}});
        continue;
      }
      lock.unlock();
      std::vector<std::uint32_t> addresses;
      const bool found = lookupIpv4Host(target->host, addresses) > 0 && !addresses.empty();
      const std::string why = found ? std::string() : lastSocketErrorText();
      lock.lock();
      if (set.listVersion != version) return;  // the list changed meanwhile: its own pass follows
      if (found) {
        resolved.push_back({i, list[i], {addresses.front(), target->port}});
      } else if (set.reportedNames.insert(target->host).second) {
        logWarning(set.module, "Destination \"" + list[i] + "\": host \"" + target->host +
                                   "\" not found (" + why + "); skipped until it resolves");
      }
    }
    set.lookedUpVersion = version;
    set.publish(std::move(resolved));
  }

  std::vector<std::shared_ptr<DestinationSet::Shared>> sets_;
};

}  // namespace

DestinationSet::DestinationSet(std::string module, Parser parse) : shared_(std::make_shared<Shared>()) {
  shared_->module = std::move(module);
  shared_->parse = parse;
  Resolver::instance().add(shared_);
}

DestinationSet::~DestinationSet() {
  Resolver& resolver = Resolver::instance();
  std::lock_guard lock(resolver.mutex);
  shared_->retired = true;
}

void DestinationSet::setList(const std::vector<std::string>& list) {
  Resolver& resolver = Resolver::instance();
  bool hasNames = false;
  ResolvedDestinations immediate;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto target = shared_->parse(list[i]);
    if (!target) continue;
    std::uint32_t address = 0;
    if (parseIpv4(target->host, address) == 0) {
      immediate.push_back({i, list[i], {address, target->port}});
    } else {
      hasNames = true;
    }
  }
  {
    std::lock_guard lock(resolver.mutex);
    shared_->list = list;
    ++shared_->listVersion;
    shared_->reportedNames.clear();
    if (!hasNames) shared_->lookedUpVersion = shared_->listVersion;  // nothing to look up
    // Dotted entries now; names join them when the resolver has looked them up.
    shared_->publish(std::move(immediate));
  }
  if (hasNames) resolver.wake();
}

std::shared_ptr<const ResolvedDestinations> DestinationSet::snapshot() const { return shared_->current.load(); }

std::uint64_t DestinationSet::generation() const { return shared_->generation.load(); }

bool DestinationSet::waitForLookups(int millis) const {
  Resolver& resolver = Resolver::instance();
  std::unique_lock lock(resolver.mutex);
  return resolver.lookedUp.wait_for(lock, std::chrono::milliseconds(millis),
                                    [&] { return shared_->lookedUpVersion == shared_->listVersion; });
}

}  // namespace tarvo
