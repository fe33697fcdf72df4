// How platform calls fail: a call returns its value, or -1 / false / an empty result as its header
// says, and keeps the error's code (errno on POSIX, the system error code on Windows) and a text
// saying what failed for the calling thread, until the next failing platform call of that thread.
// Platform calls neither throw nor log (logging itself aside): the callers decide what to say. Not
// yet so: Thread, which logs a body that failed or would not stop (the engine does not check
// waitForThread's result yet). The sockets keep their error in the same way but in their own slot,
// whose text is made only when asked for, so that a flood of failing sends allocates nothing.
//
// Threads: the kept error is per thread.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

int lastPlatformError();
const std::string& lastPlatformErrorText();

// For platform code. Keep `code` with "what: <the system's text for code>" and return -1 (or false,
// through failedCall), so a failing call ends with `return failWithCode(...)`.
int failWithCode(int code, std::string_view what);
// The same with a text in our own words (no system text appended).
int failWithText(int code, std::string text);
inline bool failedCall(int code, std::string_view what) {
  failWithCode(code, what);
  return false;
}

}  // namespace tarvo
