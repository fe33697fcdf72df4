// Wall-clock seconds to the machine's local time of day (time zone and daylight-saving rules of the
// operating system). Used by the free-run timecode generator.
//
// Threads: any thread (the conversion is re-entrant).
#pragma once

#include <cstdint>

namespace tarvo {

struct LocalClockTime {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  int second = 0;  // 0..59 (60 only if the system reports a leap second)
};

// unixSeconds: whole seconds since 1970-01-01 00:00:00 UTC. Should the system refuse the value, the
// UTC time of day is returned instead and the reason kept (platform_error.h).
LocalClockTime localClockTime(std::int64_t unixSeconds);

// The local calendar date, for file names (takes). Falls back to the UTC date as localClockTime does.
struct LocalDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
};
LocalDate localDate(std::int64_t unixSeconds);

// The UTC time of day; no OS call, so tests can pin the zone.
LocalClockTime utcClockTime(std::int64_t unixSeconds);

}  // namespace tarvo
