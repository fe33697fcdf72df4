/*
 * Keeps one encoder per name for the input's thread and hands copies of new ones to the engine.
 * set() makes an entry on first use and queues its pointer in fresh_, which adopt() copies out and
 * empties. Silence is judged only in markSilent(), from the time set() last stored.
 */
#include "inputs/network_input_encoders.h"

namespace tarvo {

bool NetworkInputEncoders::set(const std::string& name, std::int32_t value, std::uint64_t now) {
  EncoderObject* encoder = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(name);
    if (found == entries_.end()) {
      if (entries_.size() >= maxEncoders_) return false;
      Entry entry;
      entry.encoder = std::make_unique<EncoderObject>();
      entry.encoder->name = name;
      entry.encoder->setStatus(EncoderStatus::Receiving);
      fresh_.push_back(entry.encoder.get());
      // Raised under the same lock that adopt() holds while clearing it, so an encoder queued
      // after a drain raises the flag again and is not missed.
      anyFresh_.store(true, std::memory_order_release);
      found = entries_.emplace(name, std::move(entry)).first;
    }
    Entry& entry = found->second;
    entry.lastSet = now;
    if (entry.silent) {
      entry.silent = false;
      entry.encoder->setStatus(EncoderStatus::Receiving);
    }
    encoder = entry.encoder.get();
  }
  // The raw value is one atomic word shared with the engine's copy; set without the lock.
  encoder->rawValue.set(value);
  return true;
}

void NetworkInputEncoders::markSilent(std::uint64_t now) {
  std::lock_guard lock(mutex_);
  for (auto& [name, entry] : entries_) {
    // An earlier `now` is skipped first, since the unsigned subtraction would wrap to a huge age.
    // An age of exactly 2'000'000 is not silent yet.
    if (entry.silent || now < entry.lastSet || now - entry.lastSet <= kSilentMicros) continue;
    entry.silent = true;
    entry.encoder->setStatus(EncoderStatus::Silent);
  }
}

void NetworkInputEncoders::adopt(EncoderList& encoders) {
  if (!anyFresh_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  anyFresh_.store(false, std::memory_order_relaxed);
  for (EncoderObject* encoder : fresh_) encoders.push_back(std::make_unique<EncoderObject>(*encoder));
  fresh_.clear();
}

bool NetworkInputEncoders::contains(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return entries_.count(name) != 0;
}

std::size_t NetworkInputEncoders::count() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tarvo
