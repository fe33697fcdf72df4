// Logging: levels and module names ("EncoderManager", "USB CDC serial", ...), written through spdlog
// to the console and, once initLogging() has run, to a rotating file in data/logs.
//
// The real-time worker logs too, so logMessage() never waits for the disk or the console: it puts the
// line into a bounded in-memory queue (kLogQueueCapacity lines) and returns; one writer thread hands
// the queue to the sinks and flushes them after every batch. A full queue drops lines and counts them;
// the writer then writes how many were dropped, where they would have been. Lines are written in the
// order they were queued.
//
// A fault that recurs a thousand times a second must not flood the disk: a message repeated within
// kRepeatWindow with the same level and module and the same text but for its numbers (every run of
// decimal digits stands for any number: "Ignoring malformed packet (40 bytes)" repeats "(41 bytes)")
// is written once; the next time it is written after the window, it says how many were held back.
// Listeners (tests, a future log panel) see every message, held back or not, on the calling thread.
//
// At exit shutdownLogging() writes what is queued (a bounded wait) and stops the writer; lines logged
// after it are written directly by the calling thread.
//
// Threads: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo {

enum class LogLevel { Verbose, Notice, Warning, Error, Fatal };

inline constexpr std::chrono::seconds kRepeatWindow{5};
inline constexpr std::size_t kLogQueueCapacity = 4096;

void logMessage(LogLevel level, std::string_view module, std::string_view text);

inline void logVerbose(std::string_view module, std::string_view text) { logMessage(LogLevel::Verbose, module, text); }
inline void logNotice(std::string_view module, std::string_view text) { logMessage(LogLevel::Notice, module, text); }
inline void logWarning(std::string_view module, std::string_view text) { logMessage(LogLevel::Warning, module, text); }
inline void logError(std::string_view module, std::string_view text) { logMessage(LogLevel::Error, module, text); }
inline void logFatal(std::string_view module, std::string_view text) { logMessage(LogLevel::Fatal, module, text); }

// Adds the rotating file sink "tarvo-server.log" in logDir (created when missing). A folder that
// cannot be written leaves the console sink alone and says so on it.
void initLogging(const std::filesystem::path& logDir);

// The lowest level written to the sinks (Notice by default; listeners get every level).
void setLogLevel(LogLevel level);

using LogListener = std::function<void(LogLevel, const std::string& module, const std::string& text)>;
std::uint64_t addLogListener(LogListener listener);
void removeLogListener(std::uint64_t id);

// Extra sinks (tests): called on the writer thread with each line as written, without time and level
// ("[Module] text", "[Module] text (repeated 3 more times)"), in order.
using LogSink = std::function<void(LogLevel, const std::string& line)>;
std::uint64_t addLogSink(LogSink sink);
void removeLogSink(std::uint64_t id);

// Waits at most `limit` until every line queued before the call has been written and flushed; false
// when the writer did not get there in time (a sink that hangs).
bool flushLogging(std::chrono::milliseconds limit);

// Writes what is queued (waiting at most about two seconds) and stops the writer thread; from then on
// lines are written directly by the calling thread. Called on the program's way out; a second call
// does nothing.
void shutdownLogging();

// Plain status lines on standard output or standard error ("blink", "Lens Map Invalid", ...),
// written whole and flushed.
void printLine(std::string_view text);
void printErrorLine(std::string_view text);

const char* logLevelName(LogLevel level);

// Lines handed to the writer so far (repeats held back are not counted; dropped ones are).
std::uint64_t logLinesWritten();
// Lines dropped because the queue was full.
std::uint64_t logLinesDropped();

}  // namespace tarvo
