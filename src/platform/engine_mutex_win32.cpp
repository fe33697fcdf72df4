// Windows has no priority-inheriting mutex to ask for; its scheduler lifts the priority of threads
// that hold a lock others wait on (priority boosting of starved ready threads) instead. A recursive
// std::recursive_mutex (a critical section underneath) is the engine's lock here.
#include <mutex>

#include "platform/engine_mutex.h"

namespace tarvo {

struct EngineMutex::Native {
  std::recursive_mutex mutex;
};

EngineMutex::EngineMutex() : native_(std::make_unique<Native>()) {}
EngineMutex::~EngineMutex() = default;

void EngineMutex::lock() { native_->mutex.lock(); }
bool EngineMutex::try_lock() { return native_->mutex.try_lock(); }
void EngineMutex::unlock() { native_->mutex.unlock(); }
bool EngineMutex::inheritsPriority() const { return false; }

}  // namespace tarvo
