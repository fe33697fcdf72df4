// Timecode: the frame-rate table, the drop-frame rule and the free-run generator that derives a
// timecode text from the wall clock.
//
// The engine owns the two settings ("TC Frame Rate", "Drop Frame"); everything here is a pure
// function of the values passed in, so the worker thread calls it at a tick and tests pin the clock.
// Texts are "HH:MM:SS:FF", with ";" before the frames when drop-frame is in effect. Hours, minutes and
// seconds are those of the local wall clock; the frame counts real time within the current second at
// the chosen rate (not frames since midnight).
//
// Threads: any.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/local_time.h"

namespace tarvo {

struct FrameRate {
  int index;
  const char* name;  // as the GUI shows it
  std::int32_t numerator;
  std::int32_t denominator;
};

inline constexpr std::array<FrameRate, 8> kFrameRates{{
    {0, "23.976", 24000, 1001},
    {1, "24", 24, 1},
    {2, "25", 25, 1},
    {3, "29.97", 30000, 1001},
    {4, "30", 30, 1},
    {5, "50", 50, 1},
    {6, "59.94", 60000, 1001},
    {7, "60", 60, 1},
}};

// The choices for "TC Frame Rate", in index order.
const std::vector<std::string>& frameRateNames();

// The table index for a "TC Frame Rate" value: converted to float, clamped to 0..7, truncated. A
// settings file may carry any integer; values past either end select that end.
int frameRateIndex(std::int32_t rateValue);
const FrameRate& frameRateFor(std::int32_t rateValue);

// Drop-frame labels exist only at 29.97 and 59.94; at every other rate the operator's wish is ignored.
bool dropFrameInEffect(std::int32_t rateValue, bool dropFrame);

// Converts whole seconds since the Unix epoch to the time of day; localClockTime by default.
using ToLocalTime = LocalClockTime (*)(std::int64_t unixSeconds);

// t100ns: 100-ns units since 1970-01-01 00:00:00 UTC.
std::string freeRunTimecode(std::int32_t rateValue, bool dropFrame, std::uint64_t t100ns,
                            ToLocalTime toLocal = &localClockTime);
// The same for the present instant of the system wall clock, in the machine's time zone.
std::string freeRunTimecode(std::int32_t rateValue, bool dropFrame);

// The system wall clock in 100-ns units since the Unix epoch.
std::uint64_t wallClock100ns();

}  // namespace tarvo
