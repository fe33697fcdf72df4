// A thread object: start, stop request, running query and a bounded wait.
//
// The body polls shouldRun() and returns when asked to stop. waitForThread() joins within its time
// limit; a body that has not returned by then is detached and logged, so a stop sequence always goes
// on to its next step. Destroying the object waits for the body to end.
// Every loop has a stop flag, every wait a timeout, every thread a join or a logged detach.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tarvo {

class Thread {
 public:
  explicit Thread(std::string name);
  // Asks to stop and waits; a body that is still running (even one detached by waitForThread) is waited
  // for without limit, since it uses the object being destroyed.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the body on a new thread named after this object. Does nothing when already running. False
  // when the system refuses a new thread, with the reason kept (platform_error.h).
  bool startThread(std::function<void()> body);
  void requestStop() { stopRequested_.store(true); }
  bool shouldRun() const { return !stopRequested_.load(); }
  bool isThreadRunning() const;
  // True when the thread has ended (and was joined); false when it was detached after the limit
  // (ETIMEDOUT kept, platform_error.h).
  bool waitForThread(std::chrono::milliseconds limit);
  const std::string& name() const { return name_; }

 private:
  struct Control {
    std::mutex mutex;  // protects finished
    std::condition_variable ended;
    bool finished = true;
  };
  std::string name_;
  std::atomic<bool> stopRequested_{false};
  std::shared_ptr<Control> control_ = std::make_shared<Control>();
  std::thread thread_;
};

}  // namespace tarvo
