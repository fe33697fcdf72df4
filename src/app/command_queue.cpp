/*
 * Moves each command, paired with its promise, into a locked vector that the consumer swaps out
 * whole.
 */
#include "app/command_queue.h"

#include <utility>

namespace tarvo {

std::future<CommandResult> CommandQueue::post(AppCommand command) {
  Entry entry{std::move(command), {}};
  std::future<CommandResult> answer = entry.answer.get_future();
  {
    std::lock_guard lock(mutex_);
    if (entries_.size() < kCapacity) {
      entries_.push_back(std::move(entry));
      return answer;
    }
  }
  // Reached only when the queue is full, so entry was not moved from and its promise can still be
  // answered here.
  entry.answer.set_value(CommandResult::failed("busy: too many changes waiting"));
  return answer;
}

std::vector<CommandQueue::Entry> CommandQueue::takeAll() {
  std::vector<Entry> taken;
  std::lock_guard lock(mutex_);
  taken.swap(entries_);
  return taken;
}

std::size_t CommandQueue::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tarvo
