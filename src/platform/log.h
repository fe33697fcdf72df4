// Logging: levels and module names ("EncoderManager", "USB CDC serial", ...), written through spdlog
// to the console and, once initLogging() has run, to a rotating file in data/logs.
//
// A fault that recurs a thousand times a second must not flood the disk: an identical message
// (same level, module and text) repeated within kRepeatWindow is written once; the next time it is
// written after the window, it says how many were held back. Listeners (tests, a future log panel)
// see every message, held back or not.
//
// Threads: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tarvo {

enum class LogLevel { Verbose, Notice, Warning, Error, Fatal };

inline constexpr std::chrono::seconds kRepeatWindow{5};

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

// Plain status lines on standard output or standard error ("blink", "Lens Map Invalid", ...),
// written whole and flushed.
void printLine(std::string_view text);
void printErrorLine(std::string_view text);

const char* logLevelName(LogLevel level);

// Lines handed to the sinks so far (repeats held back are not counted).
std::uint64_t logLinesWritten();

}  // namespace tarvo
