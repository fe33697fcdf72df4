/*
 * Converts through the re-entrant localtime_r, with UTC as the fallback for a refused value.
 */
#include <time.h>

#include <cerrno>

#include "platform/local_time.h"
#include "platform/platform_error.h"

namespace tarvo {

LocalClockTime localClockTime(std::int64_t unixSeconds) {
  time_t seconds = static_cast<time_t>(unixSeconds);
  tm local{};
  if (localtime_r(&seconds, &local) == nullptr) {
    failWithCode(errno, "local time");
    return utcClockTime(unixSeconds);
  }
  return LocalClockTime{local.tm_hour, local.tm_min, local.tm_sec};
}

LocalDate localDate(std::int64_t unixSeconds) {
  time_t seconds = static_cast<time_t>(unixSeconds);
  tm local{};
  // gmtime_r runs only once localtime_r has failed; 1970-01-01 is returned when both fail.
  if (localtime_r(&seconds, &local) == nullptr && gmtime_r(&seconds, &local) == nullptr) {
    failWithCode(errno, "local date");
    return {};
  }
  // tm counts years from 1900 and months from 0.
  return LocalDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace tarvo
