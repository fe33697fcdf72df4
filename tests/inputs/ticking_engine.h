// An engine for the tests that check a device link never holds up the worker: an EncoderManager
// ticking at 1000 a second with one camera, in a data folder of its own, and an output that records
// when each tick was made and each release was handed over. A link under test is registered with
// `manager` before start(), and the manager is stopped (a fixture's TearDown) before the link goes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "common/temp_files.h"
#include "engine/encoder_manager.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "wait_for.h"

namespace tarvo::test {

class TickTimes : public SampleOutput {
 public:
  void setTiming(const TickTiming&) override { record(ticks_); }
  void send(const CameraSample&) override {}
  void sendBatch(std::span<const CameraSample>) override { record(releases_); }

  std::size_t tickCount() const {
    std::lock_guard lock(mutex_);
    return ticks_.size();
  }
  bool tickedAfter(std::uint64_t time) const {
    std::lock_guard lock(mutex_);
    return !ticks_.empty() && ticks_.back() > time;
  }
  // Longest time between two consecutive ticks (or releases) of which the later is after `from`
  // and the earlier before `to`: every gap that overlaps [from, to].
  std::uint64_t longestTickGap(std::uint64_t from, std::uint64_t to) const { return longestGap(ticks_, from, to); }
  std::uint64_t longestReleaseGap(std::uint64_t from, std::uint64_t to) const { return longestGap(releases_, from, to); }

 private:
  void record(std::vector<std::uint64_t>& times) {
    const std::uint64_t now = elapsedMicros();
    std::lock_guard lock(mutex_);
    times.push_back(now);
  }
  std::uint64_t longestGap(const std::vector<std::uint64_t>& times, std::uint64_t from, std::uint64_t to) const {
    std::lock_guard lock(mutex_);
    std::uint64_t longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
      if (times[i] >= from && times[i - 1] <= to) longest = std::max(longest, times[i] - times[i - 1]);
    }
    return longest;
  }

  mutable std::mutex mutex_;  // guards both lists: the worker writes, the test reads
  std::vector<std::uint64_t> ticks_;
  std::vector<std::uint64_t> releases_;
};

class TickingEngine {
 public:
  TickingEngine() {
    setDataDir(folder_.path());
    manager.addOutput(&times);
    manager.outputer.outputRate.set(1000);
    Camera camera;
    camera.name.set("Camera 1");
    manager.addCamera(camera);
  }
  ~TickingEngine() { setDataDir({}); }
  TickingEngine(const TickingEngine&) = delete;
  TickingEngine& operator=(const TickingEngine&) = delete;

  EncoderObject* encoderNamed(const std::string& name) {
    std::lock_guard lock(manager.mutex());
    for (auto& encoder : manager.encoders())
      if (encoder->name == name) return encoder.get();
    return nullptr;
  }

 private:
  TempFolder folder_;

 public:
  TickTimes times;
  EncoderManager manager;
};

}  // namespace tarvo::test
