/*
 * Runs a body on a std::thread and tracks its end through a mutex-guarded flag and a condition
 * variable, because std::thread has no join with a time limit. startThread() clears the flag, the
 * new thread sets it once the body is over, and waitForThread() and the destructor wait on it. The
 * stop request is just a flag that the body has to poll.
 */
#include "platform/thread.h"

#include <cerrno>
#include <system_error>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/platform_error.h"

namespace tarvo {

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() {
  requestStop();
  if (thread_.joinable()) waitForThread(std::chrono::milliseconds(1000));
  // A body still running uses the object that owns this thread, which is being destroyed: wait for it
  // without limit rather than let it run on in freed memory.
  std::unique_lock lock(control_->mutex);
  if (!control_->finished) {
    logError("Thread", name_ + " still running at destruction; waiting for it to end");
    control_->ended.wait(lock, [this] { return control_->finished; });
  }
}

bool Thread::startThread(std::function<void()> body) {
  if (isThreadRunning()) return true;
  // A body that has ended still leaves thread_ joinable, and assigning to a joinable std::thread
  // terminates the program.
  if (thread_.joinable()) thread_.join();
  stopRequested_.store(false);
  {
    std::lock_guard lock(control_->mutex);
    control_->finished = false;
  }
  // The thread holds its own share of the control block and a copy of the name, so a detached one
  // can still unlock the mutex after the destructor has seen finished and returned.
  auto run = [control = control_, name = name_, body = std::move(body)] {
    setThisThreadName(name.c_str());
    try {
      body();
    } catch (const std::exception& e) {
      logError("Thread", name + " ended by an error: " + e.what());
    } catch (...) {
      logError("Thread", name + " ended by an unknown error");
    }
    std::lock_guard lock(control->mutex);
    control->finished = true;
    control->ended.notify_all();
  };
  try {
    thread_ = std::thread(std::move(run));
  } catch (const std::system_error& e) {
    std::lock_guard lock(control_->mutex);
    // No thread will set this now; left false, the destructor would wait forever.
    control_->finished = true;
    return failedCall(e.code().value(), "thread " + name_);
  }
  return true;
}

bool Thread::isThreadRunning() const {
  std::lock_guard lock(control_->mutex);
  return !control_->finished;
}

bool Thread::waitForThread(std::chrono::milliseconds limit) {
  if (!thread_.joinable()) return true;
  bool finished;
  {
    std::unique_lock lock(control_->mutex);
    finished = control_->ended.wait_for(lock, limit, [this] { return control_->finished; });
  }
  if (finished) {
    thread_.join();
    return true;
  }
  const std::string what = name_ + " did not end within " + std::to_string(limit.count()) + " ms; detached";
  logError("Thread", what);
  thread_.detach();
  return failedCall(ETIMEDOUT, what);
}

}  // namespace tarvo
