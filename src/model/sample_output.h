// What the worker hands a released sample to. The network outputs implement it; tests use it to see
// what the engine releases.
//
// Threads: startOutput() on the GUI thread at engine start, before the worker runs (registration
// order). setTiming() on the worker at each tick, with the manager's lock held: it only stores the
// values. send() on the worker WITHOUT the manager's lock, each released sample to every output in
// registration order: an output keeps what it needs to send (destinations, sockets) in its own state,
// which the GUI replaces as a whole and the worker reads as a snapshot. The worker hands over all the
// samples of one release at once through sendBatch(), output after output; an output that sends a
// release's datagrams together (one system call per socket) overrides it, and the default hands each
// sample to send(). An exception from an output is logged; the samples still go to the other outputs,
// and the rest of that release is lost to the output that threw.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "model/camera.h"

namespace tarvo {

// Timing of the tick that is being sampled, handed to every output before the tick's samples are made.
struct TickTiming {
  std::int32_t frameRateNumerator = 25;
  std::int32_t frameRateDenominator = 1;
  bool externalTiming = false;  // the timecode comes from devices on the network
  bool dropFrame = false;       // drop-frame timecode is in effect
  // The rate at which samples are made, as a rational: the output rate in free-run, the timecode's
  // frame rate while an external timecode drives the ticks; 0 when not known.
  std::int32_t sampleRateNumerator = 0;
  std::int32_t sampleRateDenominator = 1;
};

// Running totals an output keeps for the operator's health display: written by the worker, read by
// the GUI (which turns them into per-second figures). A dropped datagram is one a destination could
// not take in time (its socket's buffer was full, the link is slower than the output): dropped so
// that the worker never waits, and not a send error.
struct OutputCounters {
  std::atomic<std::uint64_t> datagramsSent{0};
  std::atomic<std::uint64_t> sendErrors{0};
  std::atomic<std::uint64_t> datagramsDropped{0};
  void count(int sendResult) {
    (sendResult >= 0 ? datagramsSent : sendErrors).fetch_add(1, std::memory_order_relaxed);
  }
  void countBatch(std::size_t sent, std::size_t dropped, std::size_t failed) {
    datagramsSent.fetch_add(sent, std::memory_order_relaxed);
    datagramsDropped.fetch_add(dropped, std::memory_order_relaxed);
    sendErrors.fetch_add(failed, std::memory_order_relaxed);
  }
};

class SampleOutput {
 public:
  virtual ~SampleOutput() = default;
  virtual void startOutput() {}
  virtual void setTiming(const TickTiming&) {}
  virtual void send(const CameraSample& sample) = 0;
  virtual void sendBatch(std::span<const CameraSample> samples) {
    for (const CameraSample& sample : samples) send(sample);
  }

  OutputCounters counters;
};

}  // namespace tarvo
