#include "engine/tick_pacer.h"

#include <algorithm>

#include "platform/clock.h"

namespace tarvo {

void TickPacer::pace(std::uint64_t due, bool externalTimecode) {
  if (externalTimecode) {
    sleepForMicros(kPollInterval);
    return;
  }
  const std::uint64_t now = elapsedMicros();
  if (due <= now) return;
  const std::uint64_t wake = due - std::min(spinWindow_, due - now);
  if (wake - now > kPollInterval) {
    sleepUntilMicros(now + kPollInterval);  // an input poll on the way
    return;
  }
  if (wake > now) sleepUntilMicros(wake);
  while (elapsedMicros() < due) cpuRelax();  // at most spinWindow_, plus how late the sleep woke: none
}

}  // namespace tarvo
