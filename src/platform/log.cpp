#include "platform/log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace tarvo {
namespace {

struct Repeat {
  std::chrono::steady_clock::time_point lastWritten;
  std::uint64_t heldBack = 0;
};

struct LogState {
  std::mutex mutex;  // protects everything below; never held while a listener runs
  std::shared_ptr<spdlog::logger> logger;
  std::map<std::tuple<int, std::string, std::string>, Repeat> repeats;
  std::vector<std::pair<std::uint64_t, LogListener>> listeners;
  std::uint64_t nextListenerId = 0;
  LogLevel minLevel = LogLevel::Notice;
  std::uint64_t linesWritten = 0;
};

// Bound on remembered distinct messages; past it the table starts afresh.
constexpr std::size_t kMaxRemembered = 4096;

LogState& state() {
  static LogState* s = [] {
    auto* st = new LogState;  // never destroyed: threads may log during static destruction
    auto console = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    st->logger = std::make_shared<spdlog::logger>("tarvo", console);
    st->logger->set_pattern("%H:%M:%S.%e [%^%l%$] %v");
    st->logger->set_level(spdlog::level::trace);
    st->logger->flush_on(spdlog::level::warn);
    return st;
  }();
  return *s;
}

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
  {
    std::lock_guard lock(s.mutex);
    listeners = s.listeners;
    if (level >= s.minLevel) {
      auto now = std::chrono::steady_clock::now();
      if (s.repeats.size() >= kMaxRemembered) s.repeats.clear();
      auto [it, fresh] = s.repeats.try_emplace({static_cast<int>(level), moduleText, messageText});
      Repeat& r = it->second;
      if (!fresh && now - r.lastWritten < kRepeatWindow) {
        ++r.heldBack;
      } else {
        if (r.heldBack > 0) {
          s.logger->log(toSpd(level), "[{}] {} (repeated {} more times)", moduleText, messageText, r.heldBack);
        } else {
          s.logger->log(toSpd(level), "[{}] {}", moduleText, messageText);
        }
        r.lastWritten = now;
        ++s.linesWritten;
        r.heldBack = 0;
      }
    }
  }
  for (auto& [id, listener] : listeners) listener(level, moduleText, messageText);
}

void initLogging(const std::filesystem::path& logDir) {
  LogState& s = state();
  std::error_code ec;
  std::filesystem::create_directories(logDir, ec);
  try {
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>((logDir / "tarvo-server.log").string(),
                                                                       5 * 1024 * 1024, 3);
    file->set_pattern("%Y-%m-%d %H:%M:%S.%e [%l] %v");
    std::lock_guard lock(s.mutex);
    s.logger->sinks().push_back(file);
  } catch (const std::exception& e) {
    std::lock_guard lock(s.mutex);
    s.logger->error("[Log] Unable to write the log file in {}: {}", logDir.string(), e.what());
  }
}

std::uint64_t logLinesWritten() {
  std::lock_guard lock(state().mutex);
  return state().linesWritten;
}

void setLogLevel(LogLevel level) {
  std::lock_guard lock(state().mutex);
  state().minLevel = level;
}

std::uint64_t addLogListener(LogListener listener) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  std::uint64_t id = ++s.nextListenerId;
  s.listeners.emplace_back(id, std::move(listener));
  return id;
}

void removeLogListener(std::uint64_t id) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.listeners, [id](const auto& e) { return e.first == id; });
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
