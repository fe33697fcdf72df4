// Test helpers for the network tests: collects log entries while alive, and a guard that keeps the
// network tests from sending anything unless only loopback is up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/socket.h"

namespace tarvo::test {

struct LogEntry {
  LogLevel level;
  std::string module;
  std::string text;
};

class LogCapture {
 public:
  LogCapture() {
    id_ = addLogListener([this](LogLevel level, const std::string& module, const std::string& text) {
      std::lock_guard lock(mutex_);
      entries_.push_back({level, module, text});
    });
  }
  ~LogCapture() { removeLogListener(id_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::size_t count(LogLevel level, const std::string& module) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
      return e.level == level && e.module == module;
    }));
  }
  std::vector<LogEntry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

 private:
  mutable std::mutex mutex_;  // protects entries_
  std::vector<LogEntry> entries_;
  std::uint64_t id_ = 0;
};

// Skips the test unless it runs where nothing sent can leave the machine (unshare -n).
#define TARVO_REQUIRE_PRIVATE_NETWORK()                                                           \
  do {                                                                                            \
    if (!::tarvo::onlyLoopbackNetwork())                                                          \
      GTEST_SKIP() << "needs a private network namespace with only loopback up (unshare -n)";     \
  } while (0)

}  // namespace tarvo::test
