// Names of destinations through a stand-in name service (no network): a name that resolved keeps its
// address when a refresh fails, a name that never resolved stays out, each logged once per list.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "net/destination_resolver.h"
#include "net/output_destination.h"

namespace tarvo {
namespace {

using test::LogCapture;

// Answers each name from a script: the address of the n-th lookup of a name is its n-th entry (the
// last entry repeats); 0 means "not found". The lookups hold the state, so one still running on the
// resolver thread when a test ends finds it alive.
class ScriptedNameService {
 public:
  explicit ScriptedNameService(std::map<std::string, std::vector<std::uint32_t>> script)
      : state_(std::make_shared<State>()) {
    state_->script = std::move(script);
  }

  DestinationLookup lookup(std::chrono::milliseconds refreshInterval) const {
    return {[state = state_](const std::string& host, std::vector<std::uint32_t>& addresses) {
              return state->answer(host, addresses);
            },
            refreshInterval};
  }

  // Blocks until `host` has been looked up `count` times (at most 10 s).
  bool waitForLookups(const std::string& host, int count) const {
    std::unique_lock lock(state_->mutex);
    return state_->called.wait_for(lock, std::chrono::seconds(10), [&] { return state_->calls[host] >= count; });
  }

 private:
  struct State {
    std::map<std::string, std::vector<std::uint32_t>> script;
    std::map<std::string, int> calls;
    std::mutex mutex;
    std::condition_variable called;

    int answer(const std::string& host, std::vector<std::uint32_t>& addresses) {
      std::lock_guard lock(mutex);
      const int call = calls[host]++;
      called.notify_all();
      addresses.clear();
      const auto found = script.find(host);
      if (found == script.end() || found->second.empty()) return -1;
      const std::vector<std::uint32_t>& answers = found->second;
      const std::uint32_t address = answers[std::min<std::size_t>(static_cast<std::size_t>(call), answers.size() - 1)];
      if (address == 0) return -1;
      addresses.push_back(address);
      return 1;
    }
  };
  std::shared_ptr<State> state_;
};

constexpr std::uint32_t kStudioA = 0x0A010203;  // 10.1.2.3

std::vector<std::string> endpoints(const DestinationSet& set) {
  std::vector<std::string> texts;
  const auto snapshot = set.snapshot();
  for (const ResolvedDestination& d : *snapshot) {
    texts.push_back(d.text + "=" + formatIpv4(d.endpoint.address) + ":" + std::to_string(d.endpoint.port));
  }
  return texts;
}

TEST(DestinationResolver, NameThatResolvedKeepsItsAddressThroughFailedRefreshesAndListChanges) {
  LogCapture log;
  // studio-a resolves once, then the name service fails for it; studio-b never resolves.
  ScriptedNameService names({{"studio-a", {kStudioA, 0}}, {"studio-b", {0}}});
  DestinationSet set("Test", parseOscDestination, names.lookup(std::chrono::milliseconds(1)));
  set.setList({"studio-a:9000", "10.0.0.9:9001", "studio-b:9002"});
  ASSERT_TRUE(set.waitForLookups(10000));
  const std::vector<std::string> expected = {"studio-a:9000=10.1.2.3:9000", "10.0.0.9:9001=10.0.0.9:9001"};
  EXPECT_EQ(endpoints(set), expected);
  const std::uint64_t generation = set.generation();

  // Two refreshes in which studio-a is not found: the third lookup starts after the second published.
  ASSERT_TRUE(names.waitForLookups("studio-a", 3));
  EXPECT_EQ(endpoints(set), expected);
  EXPECT_EQ(set.generation(), generation);  // nothing changed, nothing published
  EXPECT_EQ(log.count(LogLevel::Warning, "Test", "Destination \"studio-a:9000\": host \"studio-a\" not found"), 1u);
  EXPECT_EQ(log.count(LogLevel::Warning, "Test", "Destination \"studio-b:9002\": host \"studio-b\" not found"), 1u);

  // A new list still has studio-a at its last address, at once and after its (failing) lookup; each
  // unresolved name is logged once more for the new list.
  set.setList({"10.0.0.9:9001", "studio-a:9010", "studio-b:9002"});
  const std::vector<std::string> moved = {"10.0.0.9:9001=10.0.0.9:9001", "studio-a:9010=10.1.2.3:9010"};
  EXPECT_EQ(endpoints(set), moved);
  ASSERT_TRUE(set.waitForLookups(10000));
  EXPECT_EQ(endpoints(set), moved);
  EXPECT_EQ(log.count(LogLevel::Warning, "Test", "Destination \"studio-a:9010\""), 1u);
  EXPECT_EQ(log.count(LogLevel::Warning, "Test", "Destination \"studio-b:9002\""), 2u);
}

TEST(DestinationResolver, RefreshFollowsANameThatMoves) {
  ScriptedNameService names({{"studio-a", {kStudioA, kStudioA + 1}}});
  DestinationSet set("Test", parseOscDestination, names.lookup(std::chrono::milliseconds(1)));
  set.setList({"studio-a:9000"});
  ASSERT_TRUE(names.waitForLookups("studio-a", 3));  // the second lookup's result is published by now
  EXPECT_EQ(endpoints(set), std::vector<std::string>{"studio-a:9000=10.1.2.4:9000"});
}

}  // namespace
}  // namespace tarvo
