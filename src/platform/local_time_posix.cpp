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

}  // namespace tarvo
