// The log writer: a caller never waits for a sink, lines keep their order, repeats that differ only
// in their numbers collapse, and a full queue drops lines and says so.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/letter_names.h"
#include "platform/log.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Generous: only a hung writer gets near it.
constexpr auto kFlushLimit = 30s;

using test::letterName;

// A sink that keeps the lines of one module and, while closed, holds the writer inside it.
class GateSink {
 public:
  // The sink is added in the body, when all members exist, because the writer may call it from its
  // own thread straight away.
  explicit GateSink(std::string module, bool open = true) : prefix_("[" + std::move(module) + "] "), open_(open) {
    id_ = addLogSink([this](LogLevel, const std::string& line) {
      // Lines of the writer's own module, Log, are kept too, since the report of dropped lines
      // comes under that name. Lines of other modules return before the lock and are never held.
      if (line.rfind(prefix_, 0) != 0 && line.rfind("[Log] ", 0) != 0) return;
      std::unique_lock lock(mutex_);
      // The line is stored before the wait, so lines() shows it while the writer is still held.
      // The wait gives up the mutex, which lets lines() and open() in meanwhile.
      lines_.push_back(line);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    });
  }
  // Opening comes first so that a writer waiting inside the sink can leave; the mutex and
  // condition it waits on are destroyed with this object.
  ~GateSink() {
    open();
    removeLogSink(id_);
  }
  GateSink(const GateSink&) = delete;
  GateSink& operator=(const GateSink&) = delete;

  void waitUntilEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::string prefix_;
  std::uint64_t id_ = 0;
  std::mutex mutex_;  // protects everything below
  std::condition_variable changed_;
  bool open_;
  // Set by the first line kept and never cleared, so waitUntilEntered() returns at once from then
  // on.
  bool entered_ = false;
  std::vector<std::string> lines_;
};

TEST(LogWriter, CallReturnsWhileTheSinkIsBlockedAndTheLineFollowsOnRelease) {
  GateSink sink("LogBlocked", /*open=*/false);
  logWarning("LogBlocked", "first");
  sink.waitUntilEntered();  // the writer now hangs inside the sink

  logWarning("LogBlocked", "second");  // returns although nothing can be written
  logError("LogBlocked", "third");
  // Only this thread opens the gate, so a log call that waited for the sink would hang the test
  // before this point.
  EXPECT_EQ(sink.lines(), std::vector<std::string>{"[LogBlocked] first"});

  sink.open();
  // The flush has to follow open(): with the gate closed the writer could not finish its queue
  // within the limit.
  ASSERT_TRUE(flushLogging(kFlushLimit));
  EXPECT_EQ(sink.lines(),
            (std::vector<std::string>{"[LogBlocked] first", "[LogBlocked] second", "[LogBlocked] third"}));
}

TEST(LogWriter, AFullQueueDropsLinesAndTheWriterSaysHowManyAfterTheQueuedOnes) {
  GateSink sink("LogFull", /*open=*/false);
  logWarning("LogFull", "first");
  // The writer must have taken "first" out of the queue before the loop starts. If that line still
  // held a place, one more line than the 7 expected would be dropped.
  sink.waitUntilEntered();

  const std::uint64_t droppedBefore = logLinesDropped();
  const int extra = 7;
  // Names made of letters keep the lines distinct; with plain numbers they would count as repeats
  // and collapse. The first kLogQueueCapacity lines fill the queue and the last 7 find it full.
  for (int i = 0; i < static_cast<int>(kLogQueueCapacity) + extra; ++i) logWarning("LogFull", letterName(i));
  EXPECT_EQ(logLinesDropped(), droppedBefore + extra);

  sink.open();
  ASSERT_TRUE(flushLogging(kFlushLimit));
  const std::vector<std::string> lines = sink.lines();
  // The two extra lines are "first", which was already with the writer, and the report of the
  // drops at the end.
  ASSERT_EQ(lines.size(), kLogQueueCapacity + 2);
  EXPECT_EQ(lines.front(), "[LogFull] first");
  for (std::size_t i = 0; i < kLogQueueCapacity; ++i) ASSERT_EQ(lines[i + 1], "[LogFull] " + letterName(static_cast<int>(i)));
  EXPECT_EQ(lines.back(), "[Log] 7 lines dropped: the log queue was full");
}

TEST(LogWriter, LinesOfEachThreadAreWrittenInTheirOrder) {
  GateSink sink("LogOrder");
  constexpr int kThreads = 4;
  constexpr int kLines = 400;  // all of them fit in the queue at once
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) logNotice("LogOrder", letterName(t) + " " + letterName(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(flushLogging(kFlushLimit));

  // next[t] is the index of the line due from thread t. Threads may interleave freely, but each
  // one's lines must come in sequence: "b c" is valid only when next[1] is 2.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : sink.lines()) {
    const std::string text = line.substr(std::string("[LogOrder] ").size());
    const int t = text[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    ASSERT_EQ(text.substr(2), letterName(next[t])) << line;
    ++next[t];
  }
  // The loop alone would not notice lines missing from the end of a thread, so the totals are
  // checked as well.
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

TEST(LogWriter, AFloodThatDiffersOnlyInItsNumbersWritesOneLine) {
  GateSink sink("LogFlood");
  const std::uint64_t before = logLinesWritten();
  // The size, the last part of the address and the port vary, but with numbers masked all 20000
  // texts are equal. The line written is the first one with its own numbers, those of i = 0.
  for (int i = 0; i < 20000; ++i) {
    logWarning("LogFlood", "Ignoring malformed packet (" + std::to_string(i % 1500) + " bytes) from 10.0.0." +
                               std::to_string(i % 256) + ":" + std::to_string(60000 + i % 5000));
  }
  ASSERT_TRUE(flushLogging(kFlushLimit));
  EXPECT_EQ(logLinesWritten(), before + 1);
  EXPECT_EQ(sink.lines(), std::vector<std::string>{"[LogFlood] Ignoring malformed packet (0 bytes) from 10.0.0.0:60000"});
}

struct RepeatCase {
  const char* first;
  const char* second;
  bool collapses;
};

class LogRepeatKey : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(LogRepeatKey, NumbersAreMaskedAndEverythingElseCounts) {
  const RepeatCase& c = GetParam();
  // Each case writes at least one line, so the count, and with it the module name, differs for the
  // next case and its texts are not taken for repeats of an earlier one. The modulo keeps the
  // value within an int.
  const std::string module = "LogRepeat" + letterName(static_cast<int>(logLinesWritten() % 1000000));
  const std::uint64_t before = logLinesWritten();
  logWarning(module, c.first);
  logWarning(module, c.second);
  // There is no flush before this, so the count has to include a line by the time its log call
  // returns.
  EXPECT_EQ(logLinesWritten(), before + (c.collapses ? 1 : 2)) << c.first << " / " << c.second;
}

// Digits are masked wherever they stand, also inside a word such as COM3. What surrounds them
// counts: "1 2" holds two numbers and "12" one, and the minus in "v-1" is text, not part of the
// number.
INSTANTIATE_TEST_SUITE_P(
    Texts, LogRepeatKey,
    ::testing::Values(RepeatCase{"packet (40 bytes)", "packet (41 bytes)", true},
                      RepeatCase{"port 5", "port 65535", true},
                      RepeatCase{"took 1.5 ms", "took 22.75 ms", true},
                      RepeatCase{"COM3 lost", "COM12 lost", true},
                      RepeatCase{"same", "same", true},
                      RepeatCase{"timeout", "timeout!", false},
                      RepeatCase{"a5", "b5", false},
                      RepeatCase{"1 2", "12", false},
                      RepeatCase{"v-1", "v1", false}));

// All three texts are the same once masked. The second differs from the first only in level, the
// third only in module.
TEST(LogWriter, LevelAndModuleKeepRepeatsApart) {
  const std::uint64_t before = logLinesWritten();
  logWarning("LogApartA", "fault 1");
  logError("LogApartA", "fault 2");
  logWarning("LogApartB", "fault 3");
  EXPECT_EQ(logLinesWritten(), before + 3);
}

// A file that cannot be opened gives an empty text, which makes the search for the lines fail.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs in a child process, which it ends: 0 when the file and the sink got both lines.
[[noreturn]] void logAcrossShutdown(const std::filesystem::path& folder) {
  initLogging(folder);
  GateSink sink("LogShutdown");
  logNotice("LogShutdown", "queued");
  shutdownLogging();
  // The second call checks that shutting down again is harmless.
  shutdownLogging();
  logNotice("LogShutdown", "direct");
  // Nothing is flushed after "direct", so that line must be in the file and the sink when its log
  // call returns.
  const std::string file = fileText(folder / "tarvo-server.log");
  const std::vector<std::string> expected{"[LogShutdown] queued", "[LogShutdown] direct"};
  const bool ok = sink.lines() == expected && file.find(expected[0]) != std::string::npos &&
                  file.find(expected[1]) != std::string::npos;
  // _Exit ends the child without running destructors or exit handlers, so the status depends only
  // on ok.
  std::_Exit(ok ? 0 : 1);
}

// After shutdown the rest of the program logs directly; what was queued reached the file.
TEST(LogWriterDeathTest, ShutdownWritesTheQueueToTheFileAndLaterLinesGoDirect) {
  // The threadsafe style starts the test program anew for the child. A plain fork would carry over
  // only the calling thread, not a log writer already running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tarvo-log-test-" + std::to_string(std::random_device{}()));
  EXPECT_EXIT(logAcrossShutdown(folder), ::testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarvo
