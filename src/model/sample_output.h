// What the worker hands a released sample to. The network outputs implement it; tests use it to see
// what the engine releases.
//
// Threads: startOutput() on the GUI thread at engine start, before the worker runs (registration
// order). setTiming() on the worker at each tick, with the manager's lock held: it only stores the
// values. send() on the worker WITHOUT the manager's lock, each released sample to every output in
// registration order: an output keeps what it needs to send (destinations, sockets) in its own state,
// which the GUI replaces as a whole and the worker reads as a snapshot. An exception from send() is
// logged and the sample goes on to the next output.
#pragma once

#include <atomic>
#include <cstdint>

#include "model/camera.h"

namespace tarvo {

// Timing of the tick that is being sampled, handed to every output before the tick's samples are made.
struct TickTiming {
  std::int32_t frameRateNumerator = 25;
  std::int32_t frameRateDenominator = 1;
  bool externalTiming = false;  // the timecode comes from devices on the network
  bool dropFrame = false;       // drop-frame timecode is in effect
};

// Running totals an output keeps for the operator's health display: written by the worker, read by
// the GUI (which turns them into per-second figures).
struct OutputCounters {
  std::atomic<std::uint64_t> datagramsSent{0};
  std::atomic<std::uint64_t> sendErrors{0};
  void count(int sendResult) {
    (sendResult >= 0 ? datagramsSent : sendErrors).fetch_add(1, std::memory_order_relaxed);
  }
};

class SampleOutput {
 public:
  virtual ~SampleOutput() = default;
  virtual void startOutput() {}
  virtual void setTiming(const TickTiming&) {}
  virtual void send(const CameraSample& sample) = 0;

  OutputCounters counters;
};

}  // namespace tarvo
