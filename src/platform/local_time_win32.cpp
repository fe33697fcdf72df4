/*
 * Converts through the 64-bit CRT calls, which take the result first and return an error code,
 * with UTC as the fallback.
 */
#include <time.h>

#include <cerrno>

#include "platform/local_time.h"
#include "platform/platform_error.h"

namespace tarvo {

LocalClockTime localClockTime(std::int64_t unixSeconds) {
  const __time64_t seconds = static_cast<__time64_t>(unixSeconds);
  tm local{};
  const errno_t error = _localtime64_s(&local, &seconds);
  if (error != 0) {
    failWithText(error, "local time: the system refused the time " + std::to_string(unixSeconds));
    return utcClockTime(unixSeconds);
  }
  return LocalClockTime{local.tm_hour, local.tm_min, local.tm_sec};
}

LocalDate localDate(std::int64_t unixSeconds) {
  const __time64_t seconds = static_cast<__time64_t>(unixSeconds);
  tm local{};
  // Zero means success, so the UTC call runs only after the local one fails and then overwrites
  // its result.
  if (_localtime64_s(&local, &seconds) != 0 && _gmtime64_s(&local, &seconds) != 0) {
    failWithText(EINVAL, "local date: the system refused the time " + std::to_string(unixSeconds));
    return {};
  }
  // A tm_year of 124 and tm_mon of 0 give January 2024.
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace tarvo
