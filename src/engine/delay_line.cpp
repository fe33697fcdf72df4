#include "engine/delay_line.h"

#include <algorithm>
#include <iterator>

#include "platform/log.h"

namespace tarvo {
namespace {

// The delay line is the engine's: its log lines are the manager's.
constexpr const char* kModule = "EncoderManager";

}  // namespace

std::uint64_t DelayLine::addTick(std::uint64_t tickTime, bool played) {
  const std::uint64_t tickNumber = nextTickNumber_++;
  pending_.push_back({tickNumber, tickTime, played});
  return tickNumber;
}

RingQueue<DelayLine::QueuedSample>& DelayLine::queueOf(const std::string& cameraName) {
  auto queue = queues_.find(cameraName);
  if (queue == queues_.end()) queue = queues_.emplace(cameraName, RingQueue<QueuedSample>{}).first;
  return queue->second;
}

void DelayLine::bound(std::size_t namedCameras, const CameraList& cameras) {
  bool dropped = false;
  while (pending_.size() > kMaxQueuedTicks) {
    dropOldestTick();
    dropped = true;
  }
  for (auto it = queues_.begin(); it != queues_.end();) {
    while (it->second.size() > kMaxQueuedSamples) {
      it->second.pop_front();
      dropped = true;
    }
    // A name no camera bears any more keeps its queue until that is released, then goes. Checked
    // only while there are more queues than named cameras, which is rare.
    const std::string& name = it->first;
    const bool stale = queues_.size() > namedCameras && it->second.empty() &&
                       std::none_of(cameras.begin(), cameras.end(), [&](const Camera& c) { return c.name.get() == name; });
    it = stale ? queues_.erase(it) : std::next(it);
  }
  if (dropped && !queueFullWarned_) {
    logWarning(kModule, "Sample queue full (" + std::to_string(pending_.size()) +
                            " ticks waiting): dropping the oldest samples; an output may be stuck");
  }
  if (dropped) queueFullWarned_ = true;
  if (pending_.size() < kMaxQueuedTicks / 2) queueFullWarned_ = false;
}

bool DelayLine::release(std::uint64_t now, std::uint64_t delayMicros, std::uint64_t periodMicros, bool keepOverdue) {
  releasedCount_ = 0;
  auto due = [&](std::size_t i) { return now > pending_[i].tickTime + delayMicros; };
  if (pending_.empty() || !due(0)) return false;
  // Overdue ticks with a newer due one behind them go unsent: the delay was lowered (or the worker
  // stalled); old samples sent in a burst would only flood the receivers.
  const std::uint64_t lateLimit = std::max(kCatchUpPeriods * periodMicros, kMakeUpMicros);
  std::uint64_t dropped = 0;
  while (!keepOverdue && pending_.size() >= 2 && !pending_.front().played && due(1) &&
         now - (pending_.front().tickTime + delayMicros) > lateLimit) {
    dropOldestTick();
    ++dropped;
  }
  if (dropped > 0) {
    droppedTicks_.fetch_add(dropped, std::memory_order_relaxed);
    if (dropped > 1) {
      logNotice(kModule, std::to_string(dropped) + " held ticks overdue were dropped (the delay was lowered, or the worker was held up)");
    }
  }
  const std::uint64_t tickNumber = pending_.front().tickNumber;
  for (auto& [name, queue] : queues_) {
    // Every sample of this tick (or an older one) leaves now; two cameras with one name send both
    // samples instead of piling up a queue.
    while (!queue.empty() && queue.front().tickNumber <= tickNumber) {
      const CameraSample& sample = queue.front().sample;
      if (!sample.cameraName.empty()) {
        if (releasedCount_ == released_.size()) released_.emplace_back();
        released_[releasedCount_++] = sample;  // assigned: the entry's texts keep their storage
      }
      queue.pop_front();
    }
  }
  pending_.pop_front();
  return true;
}

void DelayLine::dropOldestTick() {
  const std::uint64_t tickNumber = pending_.front().tickNumber;
  for (auto& [name, queue] : queues_)
    while (!queue.empty() && queue.front().tickNumber <= tickNumber) queue.pop_front();
  pending_.pop_front();
}

}  // namespace tarvo
