/*
 * Splits Unix seconds into a UTC time of day by arithmetic alone.
 */
#include "platform/local_time.h"

namespace tarvo {

LocalClockTime utcClockTime(std::int64_t unixSeconds) {
  std::int64_t ofDay = unixSeconds % 86400;
  // The remainder keeps the sign: -1 becomes 86399, 23:59:59.
  if (ofDay < 0) ofDay += 86400;
  LocalClockTime t;
  t.hour = static_cast<int>(ofDay / 3600);
  t.minute = static_cast<int>(ofDay / 60 % 60);
  t.second = static_cast<int>(ofDay % 60);
  return t;
}

}  // namespace tarvo
