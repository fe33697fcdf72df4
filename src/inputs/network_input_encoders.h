// The encoders of a network input that runs its own thread (FreeD, OpenTrackIO): made by name when a
// source first reports them, set by that thread, adopted by the engine's worker, and marked "Silent"
// while nothing has come for them for kSilentMicros (back to "Receiving" with the next value).
//
// Threads: set() and markSilent() on the input's thread; adopt() on the worker with the manager's
// lock held (lock order: the manager's lock, then mutex_); count() any thread. Objects are never
// removed (the engine's copies share their values), so there are at most kMaxEncoders of them: a new
// name past that is refused (set() returns false) and the input logs it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "model/encoder_object.h"

namespace tarvo {

class NetworkInputEncoders {
 public:
  static constexpr std::uint64_t kSilentMicros = 2'000'000;

  explicit NetworkInputEncoders(std::size_t maxEncoders) : maxEncoders_(maxEncoders) {}

  // The encoder of this name takes the value (made first when new); false when it is new and the
  // ceiling is reached. `now`: microseconds of the input's clock.
  bool set(const std::string& name, std::int32_t value, std::uint64_t now);
  // Whether an encoder of this name was made.
  bool contains(const std::string& name) const;
  // Encoders not set within kSilentMicros before `now` show "Silent".
  void markSilent(std::uint64_t now);
  // Appends copies of the encoders made since the last call, in the order they were made.
  void adopt(EncoderList& encoders);
  std::size_t count() const;

 private:
  struct Entry {
    std::unique_ptr<EncoderObject> encoder;
    std::uint64_t lastSet = 0;
    bool silent = false;
  };
  const std::size_t maxEncoders_;
  mutable std::mutex mutex_;  // protects entries_ (the map itself) and fresh_
  std::map<std::string, Entry> entries_;
  std::vector<EncoderObject*> fresh_;  // made since the last adopt()
  std::atomic<bool> anyFresh_{false};  // the worker looks here before it takes the lock
};

}  // namespace tarvo
