// File paths to and from UTF-8 text. Every name the program keeps as text (settings, slates, camera
// and lens names, --data-dir, the folders it shows and logs) is UTF-8; a std::filesystem::path made
// straight from a std::string, or its string(), reads and writes the narrow text in the system's
// code page on Windows (and throws where that code page has no such character). These two go through
// u8string on every system instead, so "José", "Ø" or "日本" name the same file everywhere.
//
// Threads: pure functions, any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo {

// The path named by UTF-8 text; a broken sequence (a hand-edited settings file) becomes U+FFFD, on
// every system alike.
std::filesystem::path pathFromUtf8(std::string_view text);
// The path as UTF-8 text, for logs, messages and files that name it (a Windows name holding a lone
// UTF-16 surrogate, which has no UTF-8 form, gives U+FFFD).
std::string pathToUtf8(const std::filesystem::path& path);

}  // namespace tarvo
