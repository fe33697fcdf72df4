// The delay line: samples held for the output delay, then released one tick at a time.
//
// Every tick gets a sequence number and a place in the release queue; its samples wait in the queue of
// their camera's name (several cameras may share a name, and their samples leave together) and leave
// together when the tick is due (release()).
//
// A tick is due once its tick time plus the delay now in force has passed, so a lower delay brings the
// held ticks due at once. Of several due ticks, those more than kCatchUpPeriods periods (and more than
// kMakeUpMicros) overdue are dropped (counted in ticksDropped) when a newer one is due too: after the
// delay is lowered the receivers see a jump in time, not a flood of old samples, while a tick only a
// little late (a worker that woke late, a made-up free-run tick) still leaves. While a take plays
// nothing is dropped so, and a tick that holds samples of a played take is never dropped so, not even
// once the take has ended while it waits for the delay: every recorded sample goes out.
//
// Ceilings (bound()): kMaxQueuedTicks pending ticks, kMaxQueuedSamples samples per name. Past them the
// oldest go, with one warning until the release queue has drained below half its ceiling. The queue
// of a name no camera bears any more stays until it has been released, then goes.
//
// Storage is reused: the queues are RingQueues whose slots keep their texts' storage, and the released
// samples are assigned into entries that are kept, so a steady flow allocates nothing.
//
// No lock of its own: the manager's lock guards it (the worker fills and releases under it), except
// ticksDropped(), an atomic any thread may read. Times are microseconds of the engine clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "engine/ring_queue.h"
#include "model/camera.h"

namespace tarvo {

class DelayLine {
 public:
  // Ceiling of the release queue: twice the longest delay (1 s) at the highest rate (1000/s).
  static constexpr std::size_t kMaxQueuedTicks = 2000;
  // Ceiling of one camera name's queue (several cameras may share a name).
  static constexpr std::size_t kMaxQueuedSamples = 4 * kMaxQueuedTicks;
  static constexpr std::uint64_t kCatchUpPeriods = 2;
  // The lateness release() always lets through: the longest worker stall whose missed free-run ticks
  // are made up, so made-up ticks leave rather than being dropped.
  static constexpr std::uint64_t kMakeUpMicros = 5000;

  struct QueuedSample {
    std::uint64_t tickNumber;
    CameraSample sample;
  };
  struct PendingTick {
    std::uint64_t tickNumber;
    std::uint64_t tickTime;  // the clock at the tick; it is due at tickTime + the delay in force
    bool played = false;     // its samples are a played take's: never dropped as overdue
  };
  using SampleQueues = std::map<std::string, RingQueue<QueuedSample>>;

  DelayLine() = default;
  DelayLine(const DelayLine&) = delete;
  DelayLine& operator=(const DelayLine&) = delete;

  // A new tick at `tickTime`, last in the release queue; returns its number. played: a tick of a played
  // take (see release()).
  std::uint64_t addTick(std::uint64_t tickTime, bool played = false);
  // The queue of a camera name, made when new. Samples go in by nextSlot() (filled in place, the
  // QueuedSample's tickNumber too) and commitPush() once complete.
  RingQueue<QueuedSample>& queueOf(const std::string& cameraName);
  // After a tick's samples are in: enforces the ceilings, and drops the drained queues of names none
  // of `cameras` bears (checked only while there are more queues than namedCameras).
  void bound(std::size_t namedCameras, const CameraList& cameras);

  // Takes at most one tick's samples out of the queues when the head of the release queue is due
  // (into released(), replacing what was there); true when it did. periodMicros: the tick period,
  // which sets the catch-up window. keepOverdue: no tick is dropped as overdue (while a take plays); a
  // tick added as played never is (every sample of a take goes out, late ones in a burst).
  bool release(std::uint64_t now, std::uint64_t delayMicros, std::uint64_t periodMicros, bool keepOverdue = false);
  // Whether the head of the release queue is due at `now` (more samples wait to leave).
  bool headDue(std::uint64_t now, std::uint64_t delayMicros) const {
    return !pending_.empty() && now > pending_.front().tickTime + delayMicros;
  }

  // The samples the last release took, in the order of the camera names.
  std::span<const CameraSample> released() const { return {released_.data(), releasedCount_}; }
  void clearReleased() { releasedCount_ = 0; }

  const RingQueue<PendingTick>& pendingTicks() const { return pending_; }
  const SampleQueues& sampleQueues() const { return queues_; }
  // Ticks dropped unsent because newer ones were due (not those the ceilings dropped); any thread.
  std::uint64_t ticksDropped() const { return droppedTicks_.load(std::memory_order_relaxed); }

 private:
  // Removes the oldest pending tick and every queued sample of it (or older).
  void dropOldestTick();

  RingQueue<PendingTick> pending_;
  SampleQueues queues_;
  std::uint64_t nextTickNumber_ = 1;
  // The first releasedCount_ entries; the entries are kept and assigned again.
  std::vector<CameraSample> released_;
  std::size_t releasedCount_ = 0;
  bool queueFullWarned_ = false;  // one warning per overflow
  std::atomic<std::uint64_t> droppedTicks_{0};
};

}  // namespace tarvo
