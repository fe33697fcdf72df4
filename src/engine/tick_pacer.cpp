#include "engine/tick_pacer.h"

#include <algorithm>
#include <thread>

#include "platform/clock.h"

namespace tarvo {
namespace {
constexpr std::uint64_t kMinMargin = 40;
constexpr std::uint64_t kMaxMargin = 800;
constexpr std::uint64_t kMarginSlack = 30;
// The margin covers this share of the wake-up lateness seen, up to kMaxMargin: later wake-ups are
// mostly the machine taking the core away for a while, which spinning would not have prevented.
constexpr std::size_t kMarginPermille = 995;  // the 99.5th percentile
constexpr std::uint64_t kMaxLead = 100;
}  // namespace

void TickPacer::pace(std::uint64_t due, bool externalTimecode) {
  if (externalTimecode) {
    sleepForMicros(kPollInterval);
    returnedAt_ = elapsedMicros();
    return;
  }
  std::uint64_t now = elapsedMicros();
  if (mode_ == PacingMode::Spin) {
    if (due > now && due - now > 3000) {
      sleepForMicros(1000);
    } else {
      std::this_thread::yield();
    }
    returnedAt_ = elapsedMicros();
    return;
  }

  const std::uint64_t lead = std::min(leadTimes16_ / 16, kMaxLead);
  const std::uint64_t target = due > lead ? due - lead : 0;
  if (target > now) {
    const std::uint64_t wake = std::min(target > margin_ ? target - margin_ : 0, now + kPollInterval);
    if (wake > now) {
      sleepUntilMicros(wake);
      now = elapsedMicros();
      recordLateness(now > wake ? now - wake : 0);
    }
    if (target > now && target - now <= margin_) {
      while (elapsedMicros() < target) cpuRelax();
    }
  }
  returnedAt_ = elapsedMicros();
}

void TickPacer::noteClockRead(std::uint64_t clockValue) {
  if (returnedAt_ == 0 || clockValue < returnedAt_) return;
  const std::uint64_t lead = std::min<std::uint64_t>(clockValue - returnedAt_, 1000);
  leadTimes16_ = leadTimes16_ - leadTimes16_ / 16 + lead;
}

void TickPacer::recordLateness(std::uint64_t micros) {
  lateness_[latenessCount_ % kLatenessWindow] = static_cast<std::uint32_t>(std::min<std::uint64_t>(micros, 1000000));
  ++latenessCount_;
  // Re-estimate every 64 sleeps (about every 50 ms): a partial sort of the window is cheap at that pace.
  if (latenessCount_ % 64 != 0) return;
  std::size_t n = std::min(latenessCount_, kLatenessWindow);
  std::array<std::uint32_t, kLatenessWindow> copy = lateness_;
  std::size_t rank = (n * kMarginPermille) / 1000;
  if (rank >= n) rank = n - 1;
  std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(rank), copy.begin() + static_cast<std::ptrdiff_t>(n));
  margin_ = std::clamp<std::uint64_t>(copy[rank] + kMarginSlack, kMinMargin, kMaxMargin);
}

}  // namespace tarvo
