// Seams between the engine and the device links (serial, HID, the companion process, devices on the
// network), and the external timecode a link may report.
//
// The application registers each link with the manager before start; the manager drives it:
//   startLink()        GUI thread, at engine start, before the worker runs (registration order);
//   pollDevices()      worker thread, every iteration, without the manager's lock;
//   adoptNewEncoders() worker thread, every iteration, with the manager's lock held;
//   stopLink()         GUI thread, at engine stop, after the worker has ended (registration order).
// Nothing in a link may block for long in adoptNewEncoders(): the GUI waits on the same lock.
//
// A link that makes and removes its encoders itself, on its own thread or the GUI's (the serial
// link), does so through the EncoderRegistry (the manager) instead of adoption.
#pragma once

#include <memory>
#include <string>

#include "model/encoder_object.h"

namespace tarvo {

class DeviceLink {
 public:
  virtual ~DeviceLink() = default;
  virtual void startLink() {}
  virtual void stopLink() {}
  // Read the device side (sockets, queues) without the manager's lock.
  virtual void pollDevices() {}
  // Append copies of newly found encoders to the engine's list (copies share the device's values).
  virtual void adoptNewEncoders(EncoderList& encoders) { (void)encoders; }
};

// The engine's encoder list as such a link sees it. Both calls take the manager's lock; the caller
// holds none of its own locks (lock order: the manager's, then the link's).
class EncoderRegistry {
 public:
  // Appends the encoder to the list; returns it (the list owns it).
  virtual EncoderObject* addEncoder(std::unique_ptr<EncoderObject> encoder) = 0;
  // Removes the encoder from the list (nothing when it is not there). Every camera that used it for
  // an axis has none for that axis afterwards: its remembered name is cleared as well.
  virtual void retireEncoder(const EncoderObject* encoder) = 0;

 protected:
  ~EncoderRegistry() = default;
};

// A source of external timecode: while active, the engine ticks on each new text.
// Threads: called by the worker with the manager's lock held.
class ExternalTimecodeSource {
 public:
  virtual ~ExternalTimecodeSource() = default;
  virtual bool timecodeActive() const = 0;
  virtual std::string timecodeText() const = 0;
  // Called by the engine when the text has stalled for more than a second.
  virtual void clearTimecodeActive() = 0;
};

}  // namespace tarvo
