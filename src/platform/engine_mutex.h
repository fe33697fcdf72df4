// The engine's lock: recursive, and priority-inheriting where the OS offers it.
//
// The worker runs at real-time priority and takes this lock for every tick; the GUI thread runs at
// normal priority and takes it while a panel reads or edits the engine's lists. With a plain mutex a
// GUI thread pre-empted inside the lock (by anything of middle priority) would hold the worker up for
// as long as it stays pre-empted. With priority inheritance the holder runs at the waiting worker's
// priority until it unlocks, so the worker waits at most for the holder's own short critical section.
//
// Meets the standard Lockable requirements: use with std::lock_guard, std::unique_lock, try_lock.
// Nothing throws: should the OS refuse the priority-inheriting mutex, a plain recursive one is used
// (inheritsPriority() false, the reason kept as by platform_error.h).
#pragma once

#include <memory>

namespace tarvo {

class EngineMutex {
 public:
  EngineMutex();
  ~EngineMutex();
  EngineMutex(const EngineMutex&) = delete;
  EngineMutex& operator=(const EngineMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

  // True when the OS gave this mutex priority inheritance.
  bool inheritsPriority() const;

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace tarvo
