// One Corvane HID lens encoder as its link sees it: an EncoderObject named after the device's serial
// number, whose blackout and identify switches send the device a command.
//
// A switch only queues the command here; the link's reader thread writes it to the device between two
// reads (CorvaneUsb), so the thread that flips the switch (the GUI, holding the engine's lock) never
// waits on the device. The command's bits are computed when it is written, from the states the device
// reported last. The object keeps no device handle: the write goes through the handle the listener
// holds for devicePath at that moment, and a command for a closed device is dropped.
//
// Threads: blackout / blink on any thread, with any lock held (they take only commandMutex_, which
// guards nothing else); takeCommand on the reader thread. blinkState and blackoutState are guarded by
// the link's lock (CorvaneUsb::mutex()).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "model/encoder_object.h"

namespace tarvo {

class Corvane : public EncoderObject {
 public:
  enum class Command { Blackout, Blink };
  // Commands waiting at most; a switch flipped faster than the device is written drops the oldest.
  static constexpr std::size_t kMaxQueuedCommands = 8;

  explicit Corvane(std::string path);
  Corvane(const Corvane&) = delete;
  Corvane& operator=(const Corvane&) = delete;

  // Both ignore the switch's value: the device is asked to invert the state it last reported.
  void blackout(bool on) override;
  void blink(bool on) override;

  // The oldest waiting command, taken out of the queue.
  std::optional<Command> takeCommand();

  const std::string devicePath;

 private:
  void queue(Command command);

  std::mutex commandMutex_;  // guards commands_ only; a leaf lock
  std::deque<Command> commands_;
};

}  // namespace tarvo
