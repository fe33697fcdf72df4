// Seams between the worker loop and the device links that run on the worker thread (network devices,
// HID devices, the companion process) and the external timecode they may report.
//
// Threads: all calls come from the worker thread; adoptNewEncoders() with the manager's lock held,
// pollDevices() without it.
#pragma once

#include <string>

#include "engine/encoder_object.h"

namespace tarvo {

class DeviceLink {
 public:
  virtual ~DeviceLink() = default;
  // Read the device side (sockets, queues) without the manager's lock.
  virtual void pollDevices() {}
  // Append copies of newly found encoders to the engine's list (copies share the device's values).
  virtual void adoptNewEncoders(EncoderList& encoders) = 0;
};

// A source of external timecode: while active, the engine ticks on each new text.
class ExternalTimecodeSource {
 public:
  virtual ~ExternalTimecodeSource() = default;
  virtual bool timecodeActive() const = 0;
  virtual std::string timecodeText() const = 0;
  // Called by the engine when the text has stalled for more than a second.
  virtual void clearTimecodeActive() = 0;
};

}  // namespace tarvo
