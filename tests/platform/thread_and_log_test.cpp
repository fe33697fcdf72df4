/*
 * Runs real threads, clocks and log calls to check how a thread is stopped, how sleeping keeps its
 * deadline and how repeated messages are written. A thread ends only if its body asks shouldRun();
 * waiting for one that does not gives up after the limit, logs an error and leaves the rest of the
 * wait to the destructor. Line counts are compared with a value read just before.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/log_capture.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/thread.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(Thread, StartsStopsAndJoins) {
  Thread t("test-worker");
  std::atomic<int> loops{0};
  t.startThread([&] {
    while (t.shouldRun()) {
      ++loops;
      std::this_thread::sleep_for(1ms);
    }
  });
  while (loops.load() == 0) std::this_thread::sleep_for(1ms);  // a loaded machine may start it late
  EXPECT_TRUE(t.isThreadRunning());
  t.requestStop();
  EXPECT_TRUE(t.waitForThread(1000ms));
  EXPECT_FALSE(t.isThreadRunning());
  EXPECT_GT(loops.load(), 0);
}

TEST(Thread, BodyThatIgnoresStopIsDetachedAndLoggedAndDestructionWaitsForIt) {
  test::LogCapture log;
  // Shared pointers, copied into the lambdas, keep both flags alive for whichever thread uses them
  // last.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // Declared outside the block because it has to go on running while the destructor of t waits; it
  // is what lets the body end.
  std::thread releaser;
  {
    Thread t("stubborn");
    t.startThread([release, ended] {
      while (!*release) std::this_thread::sleep_for(1ms);
      *ended = true;
    });
    auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(t.waitForThread(50ms));  // the stop sequence goes on
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_TRUE(log.contains(LogLevel::Error, "Thread", "stubborn did not end within 50 ms; detached"));
    releaser = std::thread([release] {
      std::this_thread::sleep_for(100ms);
      *release = true;
    });
  }
  // The body used the object: its destruction waited for the body instead of leaving it running.
  EXPECT_TRUE(*ended);
  releaser.join();
}

TEST(Clock, MonotonicAndSleepsReachTheirDeadline) {
  std::uint64_t a = elapsedMicros();
  sleepUntilMicros(a + 2000);
  std::uint64_t b = elapsedMicros();
  EXPECT_GE(b, a + 2000);
  EXPECT_EQ(elapsedMillis(), elapsedMicros() / 1000);
}

TEST(Log, ListenersSeeEveryMessageWhileSinksCollapseRepeats) {
  std::atomic<int> seen{0};
  auto id = addLogListener([&](LogLevel level, const std::string& module, const std::string& text) {
    // The filter keeps "another fault" and messages of other modules out of the count.
    if (module == "LogTest" && text == "same fault" && level == LogLevel::Error) ++seen;
  });
  // A thousand identical errors write one line; a different text is written at once.
  std::uint64_t before = logLinesWritten();
  for (int i = 0; i < 1000; ++i) logError("LogTest", "same fault");
  EXPECT_EQ(logLinesWritten(), before + 1);
  logError("LogTest", "another fault");
  EXPECT_EQ(logLinesWritten(), before + 2);
  // The listener holds a reference to seen, so it must be removed before that variable goes out of
  // scope.
  removeLogListener(id);
  EXPECT_EQ(seen.load(), 1000);
}

}  // namespace
}  // namespace tarvo
