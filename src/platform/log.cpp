#include "platform/log.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/log_file_sink.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

struct Repeat {
  std::chrono::steady_clock::time_point lastWritten;
  std::uint64_t heldBack = 0;
};

struct Record {
  LogLevel level;
  std::chrono::system_clock::time_point time;  // when it was logged, not when it was written
  std::string line;
};

// Two locks, never held together: mutex for the queue and the tables (short, in-memory steps only),
// writeMutex for the sinks (held while they write). A caller of logMessage takes only mutex until
// shutdown; after it, writeMutex too, with a bounded wait.
struct LogState {
  std::mutex mutex;  // protects everything down to writerEnded; never held while a listener or sink runs
  std::map<std::tuple<int, std::string, std::string>, Repeat> repeats;
  std::vector<std::pair<std::uint64_t, LogListener>> listeners;
  std::uint64_t nextId = 0;
  LogLevel minLevel = LogLevel::Notice;
  std::uint64_t linesWritten = 0;
  std::uint64_t linesDropped = 0;
  std::vector<Record> queue;    // at most kLogQueueCapacity
  std::uint64_t pendingDrops = 0;  // dropped since the writer last took the queue
  std::uint64_t queuedSeq = 0;     // lines queued so far
  std::uint64_t writtenSeq = 0;    // lines queued so far that the writer has written and flushed
  bool stopping = false;  // shutdownLogging() was called
  bool direct = false;    // lines go straight to the sinks on the calling thread
  bool writerEnded = false;
  std::condition_variable wake;     // the writer waits on it for lines or stopping
  std::condition_variable written;  // flushLogging and shutdownLogging wait on it

  std::mutex writeMutex;  // protects sinks and extraSinks; held while they write
  std::vector<spdlog::sink_ptr> sinks;
  std::vector<std::pair<std::uint64_t, LogSink>> extraSinks;

  std::thread writer;
};

// Bound on remembered distinct messages; past it the table starts afresh.
constexpr std::size_t kMaxRemembered = 4096;
// How long shutdownLogging() lets the writer finish, and how long a direct write waits for a writer
// that is stuck in a sink.
constexpr auto kShutdownWait = std::chrono::seconds{2};
constexpr auto kDirectWriteWait = std::chrono::seconds{1};

spdlog::level::level_enum toSpd(LogLevel level) {
  switch (level) {
    case LogLevel::Verbose: return spdlog::level::debug;
    case LogLevel::Notice: return spdlog::level::info;
    case LogLevel::Warning: return spdlog::level::warn;
    case LogLevel::Error: return spdlog::level::err;
    case LogLevel::Fatal: return spdlog::level::critical;
  }
  return spdlog::level::info;
}

// Called with writeMutex held. A sink that fails (a full disk during rotation) loses the line; the
// writer goes on.
void writeRecord(LogState& s, const Record& record) {
  const spdlog::details::log_msg msg(record.time, {}, "tarvo", toSpd(record.level), record.line);
  for (const spdlog::sink_ptr& sink : s.sinks) {
    try {
      if (sink->should_log(msg.level)) sink->log(msg);
    } catch (const std::exception&) {
    }
  }
  for (auto& [id, sink] : s.extraSinks) sink(record.level, record.line);
}

void flushSinks(LogState& s) {
  for (const spdlog::sink_ptr& sink : s.sinks) {
    try {
      sink->flush();
    } catch (const std::exception&) {
    }
  }
}

void writerLoop(LogState& s) {
  setThisThreadName("log writer");
  std::vector<Record> batch;
  batch.reserve(kLogQueueCapacity);
  for (;;) {
    std::uint64_t dropped = 0;
    std::uint64_t upTo = 0;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return !s.queue.empty() || s.stopping; });
      if (s.queue.empty()) {
        s.direct = true;
        s.writerEnded = true;
        s.written.notify_all();
        return;
      }
      batch.swap(s.queue);  // the queue gets the emptied batch back, capacity and all
      dropped = std::exchange(s.pendingDrops, 0);
      upTo = s.queuedSeq;
    }
    {
      std::lock_guard lock(s.writeMutex);
      for (const Record& record : batch) writeRecord(s, record);
      // The drops happened after every line of this batch was queued and before any later one.
      if (dropped > 0) {
        writeRecord(s, {LogLevel::Warning, std::chrono::system_clock::now(),
                        "[Log] " + std::to_string(dropped) + " lines dropped: the log queue was full"});
      }
      flushSinks(s);
    }
    batch.clear();
    {
      std::lock_guard lock(s.mutex);
      s.writtenSeq = upTo;
    }
    s.written.notify_all();
  }
}

LogState& state() {
  static LogState* s = [] {
    auto* st = new LogState;  // never destroyed: threads may log during static destruction
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    console->set_pattern("%H:%M:%S.%e [%^%l%$] %v");
    st->sinks.push_back(console);
    st->queue.reserve(kLogQueueCapacity);
    st->writer = std::thread([st] { writerLoop(*st); });
    return st;
  }();
  return *s;
}

// The message with every run of decimal digits as one NUL: repeats that differ only in their numbers
// share it.
std::string withNumbersMasked(std::string_view text) {
  std::string masked;
  masked.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] >= '0' && text[i] <= '9') {
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      masked.push_back('\0');
    } else {
      masked.push_back(text[i++]);
    }
  }
  return masked;
}

}  // namespace

const char* logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Verbose: return "verbose";
    case LogLevel::Notice: return "notice";
    case LogLevel::Warning: return "warning";
    case LogLevel::Error: return "error";
    case LogLevel::Fatal: return "fatal error";
  }
  return "?";
}

void logMessage(LogLevel level, std::string_view module, std::string_view text) {
  LogState& s = state();
  std::vector<std::pair<std::uint64_t, LogListener>> listeners;
  std::string moduleText(module), messageText(text);
  std::string masked = withNumbersMasked(text);
  bool queued = false;
  std::optional<Record> direct;
  {
    std::lock_guard lock(s.mutex);
    listeners = s.listeners;
    if (level >= s.minLevel) {
      auto now = std::chrono::steady_clock::now();
      if (s.repeats.size() >= kMaxRemembered) s.repeats.clear();
      auto [it, fresh] = s.repeats.try_emplace({static_cast<int>(level), moduleText, std::move(masked)});
      Repeat& r = it->second;
      if (!fresh && now - r.lastWritten < kRepeatWindow) {
        ++r.heldBack;
      } else {
        Record record{level, std::chrono::system_clock::now(), "[" + moduleText + "] " + messageText};
        if (r.heldBack > 0) record.line += " (repeated " + std::to_string(r.heldBack) + " more times)";
        r.lastWritten = now;
        r.heldBack = 0;
        ++s.linesWritten;
        if (s.direct) {
          direct = std::move(record);
        } else if (s.queue.size() < kLogQueueCapacity) {
          s.queue.push_back(std::move(record));
          ++s.queuedSeq;
          queued = true;
        } else {
          ++s.pendingDrops;
          ++s.linesDropped;
        }
      }
    }
  }
  if (queued) s.wake.notify_one();
  if (direct) {
    // After shutdown; a writer stuck in a sink must not hang the way out, so the wait is bounded (by
    // polling: a timed lock is not seen by ThreadSanitizer).
    std::unique_lock writeLock(s.writeMutex, std::defer_lock);
    const auto giveUp = std::chrono::steady_clock::now() + kDirectWriteWait;
    while (!writeLock.try_lock() && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (writeLock.owns_lock()) {
      writeRecord(s, *direct);
      flushSinks(s);
    }
  }
  for (auto& [id, listener] : listeners) listener(level, moduleText, messageText);
}

void initLogging(const std::filesystem::path& logDir) {
  LogState& s = state();
  std::error_code ec;
  std::filesystem::create_directories(logDir, ec);
  try {
    auto file = std::make_shared<RotatingLogFile>(logDir / "tarvo-server.log", 5 * 1024 * 1024, 3);
    file->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
    std::lock_guard lock(s.writeMutex);
    s.sinks.push_back(file);
  } catch (const std::exception& e) {
    logError("Log", "Unable to write the log file in " + pathToUtf8(logDir) + ": " + e.what());
  }
}

bool flushLogging(std::chrono::milliseconds limit) {
  LogState& s = state();
  std::unique_lock lock(s.mutex);
  const std::uint64_t target = s.queuedSeq;
  return s.written.wait_for(lock, limit, [&] { return s.writtenSeq >= target || s.writerEnded; });
}

void shutdownLogging() {
  LogState& s = state();
  bool ended = false;
  {
    std::unique_lock lock(s.mutex);
    if (s.stopping) return;
    s.stopping = true;
    s.wake.notify_one();
    ended = s.written.wait_for(lock, kShutdownWait, [&] { return s.writerEnded; });
    // A writer stuck in a sink keeps what it holds; lines from now on go direct.
    s.direct = true;
  }
  if (ended) {
    s.writer.join();
  } else {
    s.writer.detach();  // it only uses the state, which is never destroyed
  }
}

std::uint64_t logLinesWritten() {
  std::lock_guard lock(state().mutex);
  return state().linesWritten;
}

std::uint64_t logLinesDropped() {
  std::lock_guard lock(state().mutex);
  return state().linesDropped;
}

void setLogLevel(LogLevel level) {
  std::lock_guard lock(state().mutex);
  state().minLevel = level;
}

std::uint64_t addLogListener(LogListener listener) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  std::uint64_t id = ++s.nextId;
  s.listeners.emplace_back(id, std::move(listener));
  return id;
}

void removeLogListener(std::uint64_t id) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.listeners, [id](const auto& e) { return e.first == id; });
}

std::uint64_t addLogSink(LogSink sink) {
  LogState& s = state();
  std::uint64_t id;
  {
    std::lock_guard lock(s.mutex);
    id = ++s.nextId;
  }
  std::lock_guard lock(s.writeMutex);
  s.extraSinks.emplace_back(id, std::move(sink));
  return id;
}

void removeLogSink(std::uint64_t id) {
  LogState& s = state();
  std::lock_guard lock(s.writeMutex);
  std::erase_if(s.extraSinks, [id](const auto& e) { return e.first == id; });
}

namespace {
std::mutex& printMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

void printLine(std::string_view text) {
  std::lock_guard lock(printMutex());
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void printErrorLine(std::string_view text) {
  std::lock_guard lock(printMutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace tarvo
