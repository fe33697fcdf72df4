/*
 * Turns switch flips into commands in a short first-in, first-out queue, which takeCommand()
 * empties one at a time.
 */
#include "inputs/corvane.h"

namespace tarvo {

Corvane::Corvane(std::string path) : devicePath(std::move(path)) { family = EncoderFamily::Hid; }

void Corvane::blackout(bool) { queue(Command::Blackout); }

void Corvane::blink(bool) { queue(Command::Blink); }

void Corvane::queue(Command command) {
  std::lock_guard lock(commandMutex_);
  // Room is made before the push, so a ninth command displaces the first.
  if (commands_.size() >= kMaxQueuedCommands) commands_.pop_front();
  commands_.push_back(command);
}

std::optional<Corvane::Command> Corvane::takeCommand() {
  std::lock_guard lock(commandMutex_);
  if (commands_.empty()) return std::nullopt;
  const Command command = commands_.front();
  commands_.pop_front();
  return command;
}

}  // namespace tarvo
