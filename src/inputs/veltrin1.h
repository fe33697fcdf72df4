// A Veltrin lens encoder served by the companion program: an EncoderObject named after the id the
// companion reported, whose blackout and identify switches queue a command for the companion.
//
// The command is the compact JSON text {"id":<name>,"type":"blackout"|"flashLED","value":<bool>};
// one command waits per encoder, a later one replaces it, and the link's poll sends it.
//
// Threads: blackout / blink run on the thread that sets the switch (the GUI thread, or a test);
// the worker takes the queued command in its poll. queuedCommand has its own lock for that.
#pragma once

#include <mutex>
#include <string>

#include "model/encoder_object.h"

namespace tarvo {

// {"id":<id>,"type":<type>,"value":true|false}, non-ASCII characters of the id as UTF-8 bytes.
std::string companionCommandText(const std::string& id, const std::string& type, bool value);

class Veltrin1 : public EncoderObject {
 public:
  // Its status is "Receiving" from the start.
  Veltrin1();

  void blackout(bool on) override;
  void blink(bool on) override;

  // The waiting command, emptied; "" when none waits.
  std::string takeQueuedCommand();
  std::string queuedCommand() const;

 private:
  mutable std::mutex commandMutex_;  // protects queuedCommand_
  std::string queuedCommand_;
};

}  // namespace tarvo
