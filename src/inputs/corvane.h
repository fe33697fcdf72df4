// One Corvane HID lens encoder as its link sees it: an EncoderObject named after the device's serial
// number, whose blackout and identify switches send the device a command.
//
// The object keeps no device handle: a command goes through the handle the listener holds for
// devicePath at that moment, under the listener's lock, and is dropped while the device is closed. So a
// command never uses a closed handle, and after a replug in the same socket it reaches the new one.
//
// Threads: blackout / blink run on whichever thread sets blackoutSwitch or identify (normally the GUI,
// possibly holding the manager's lock); they take the link's lock (for the reported states), release
// it, then the listener's lock for the write. blinkState and blackoutState are guarded by the link's
// lock (`stateMutex`).
#pragma once

#include <mutex>
#include <string>

#include "model/encoder_object.h"

namespace tarvo {

class USBListener;

class Corvane : public EncoderObject {
 public:
  Corvane(std::mutex& stateMutex, USBListener& listener, std::string path);
  Corvane(const Corvane&) = delete;
  Corvane& operator=(const Corvane&) = delete;

  // Both ignore the switch's value and ask the device to invert the state it last reported.
  void blackout(bool on) override;
  void blink(bool on) override;

  const std::string devicePath;

 private:
  std::mutex& stateMutex_;  // the link's lock
  USBListener& listener_;
};

}  // namespace tarvo
