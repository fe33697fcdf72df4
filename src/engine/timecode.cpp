#include "engine/timecode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace tarvo {

const std::vector<std::string>& frameRateNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (const FrameRate& rate : kFrameRates) list.emplace_back(rate.name);
    return list;
  }();
  return names;
}

int frameRateIndex(std::int32_t rateValue) {
  float clamped = std::clamp(static_cast<float>(rateValue), 0.0f, static_cast<float>(kFrameRates.size() - 1));
  return static_cast<int>(clamped);
}

const FrameRate& frameRateFor(std::int32_t rateValue) { return kFrameRates[static_cast<std::size_t>(frameRateIndex(rateValue))]; }

bool dropFrameInEffect(std::int32_t rateValue, bool dropFrame) {
  const FrameRate& rate = frameRateFor(rateValue);
  return dropFrame && rate.denominator == 1001 && (rate.numerator == 30000 || rate.numerator == 60000);
}

std::string freeRunTimecode(std::int32_t rateValue, bool dropFrame, std::uint64_t t100ns, ToLocalTime toLocal) {
  const FrameRate& rate = frameRateFor(rateValue);
  const bool drop = dropFrameInEffect(rateValue, dropFrame);
  if (toLocal == nullptr) toLocal = &localClockTime;
  LocalClockTime local = toLocal(static_cast<std::int64_t>(t100ns / 10'000'000u));

  const double fps = static_cast<double>(rate.numerator) / static_cast<double>(rate.denominator);
  const std::uint64_t nanosInSecond = (t100ns * 100u) % 1'000'000'000u;
  int frame = static_cast<int>(static_cast<double>(nanosInSecond) / 1e9 * fps);
  frame = std::min(frame, static_cast<int>(std::ceil(fps)) - 1);

  // Drop-frame numbering skips the first labels of every minute except each tenth; the frames of
  // that first stretch carry the first label that exists.
  if (drop && local.second == 0 && local.minute % 10 != 0) {
    const int firstLabel = rate.numerator == 60000 ? 4 : 2;
    frame = std::max(frame, firstLabel);
  }

  char text[48];  // eleven characters for every time the clock gives; room for any int the converter returns
  std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", local.hour, local.minute, local.second, drop ? ';' : ':',
                frame);
  return text;
}

std::string freeRunTimecode(std::int32_t rateValue, bool dropFrame) {
  return freeRunTimecode(rateValue, dropFrame, wallClock100ns());
}

std::uint64_t wallClock100ns() {
  // system_clock counts from the Unix epoch (guaranteed since C++20).
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(since).count());
}

}  // namespace tarvo
