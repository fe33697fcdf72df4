/*
 * Turns switch changes into JSON command text that waits in a single slot until it is taken; the
 * text is built before the lock is taken, so the lock covers only the move.
 */
#include "inputs/veltrin1.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace tarvo {

std::string companionCommandText(const std::string& id, const std::string& type, bool value) {
  // The keys "id", "type", "value" are already in byte order, the order the companion expects.
  nlohmann::json command = {{"id", id}, {"type", type}, {"value", value}};
  // The replace handler puts U+FFFD in place of invalid UTF-8 in the id, where the default handler
  // would throw.
  return command.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Veltrin1::Veltrin1() {
  family = EncoderFamily::Companion;
  setStatus(EncoderStatus::Receiving);
}

void Veltrin1::blackout(bool) {
  blackoutState = !blackoutState;
  std::string command = companionCommandText(name, "blackout", blackoutState);
  std::lock_guard lock(commandMutex_);
  queuedCommand_ = std::move(command);
}

void Veltrin1::blink(bool) {
  blinkState = !blinkState;
  std::string command = companionCommandText(name, "flashLED", blinkState);
  std::lock_guard lock(commandMutex_);
  queuedCommand_ = std::move(command);
}

std::string Veltrin1::takeQueuedCommand() {
  std::lock_guard lock(commandMutex_);
  // Reading and emptying under one lock means a command queued meanwhile is not wiped unsent.
  return std::exchange(queuedCommand_, std::string{});
}

std::string Veltrin1::queuedCommand() const {
  std::lock_guard lock(commandMutex_);
  return queuedCommand_;
}

}  // namespace tarvo
