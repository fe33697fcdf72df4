// The one queue between the faces and the application: any thread posts, the main thread takes every
// waiting command at once (Application::update) and answers each through its future.
//
// Bounded: past kCapacity a post is answered at once with "busy" and nothing is queued, so a face
// that floods cannot grow the queue or hold up the main thread. A face that does not wait for the
// answer simply drops the future.
//
// Threads: post() from any thread; takeAll() from the main thread. One mutex, held only to move
// entries in or out.
#pragma once

#include <cstddef>
#include <future>
#include <mutex>
#include <vector>

#include "app/app_command.h"

namespace tarvo {

class CommandQueue {
 public:
  static constexpr std::size_t kCapacity = 256;

  struct Entry {
    AppCommand command;
    std::promise<CommandResult> answer;
  };

  std::future<CommandResult> post(AppCommand command);
  // Every waiting entry, oldest first; the queue is left empty.
  std::vector<Entry> takeAll();
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;  // guards entries_
  std::vector<Entry> entries_;
};

}  // namespace tarvo
