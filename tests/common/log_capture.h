// Test helper for every test folder: collects the log entries written while it lives, from any
// thread (the engine's worker and the serial links log from their own threads), and answers the
// questions the tests ask of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "platform/log.h"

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

  // Entries at `level` from `module` whose text starts with `textStart` (empty: any text).
  std::size_t count(LogLevel level, const std::string& module, const std::string& textStart = {}) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
      return e.level == level && e.module == module && e.text.compare(0, textStart.size(), textStart) == 0;
    }));
  }

  // Whether an entry with exactly this level, module and text was written.
  bool contains(LogLevel level, const std::string& module, const std::string& text) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(), [&](const LogEntry& e) {
      return e.level == level && e.module == module && e.text == text;
    });
  }

  // A copy of the entries so far, in the order written; with `module`, only that module's.
  std::vector<LogEntry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<LogEntry> entries(const std::string& module) const {
    std::lock_guard lock(mutex_);
    std::vector<LogEntry> selected;
    std::copy_if(entries_.begin(), entries_.end(), std::back_inserter(selected),
                 [&](const LogEntry& e) { return e.module == module; });
    return selected;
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

}  // namespace tarvo::test
