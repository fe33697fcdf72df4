#include "model/encoder_object.h"

#include <random>

#include "platform/log.h"

namespace tarvo {

std::string parameterSuffix() {
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> distribution(0, 1000);
  return std::to_string(distribution(generator));
}

EncoderObject::EncoderObject()
    : rawValue("Value##valraw" + parameterSuffix(), 0),
      lensMap("Map##mapk" + parameterSuffix(), 0),
      identify("OK##" + parameterSuffix(), false),
      blackoutSwitch("##Blackout" + parameterSuffix(), false) {
  identifyListener_ = identify.addListener([this](const bool& on) { blink(on); });
  blackoutListener_ = blackoutSwitch.addListener([this](const bool& on) { blackout(on); });
}

EncoderObject::EncoderObject(const EncoderObject& other)
    : name(other.name),
      rawValue(other.rawValue),
      lensMap(other.lensMap),
      identify(other.identify),
      blackoutSwitch(other.blackoutSwitch),
      blinkState(other.blinkState),
      blackoutState(other.blackoutState) {}

EncoderObject::EncoderObject(EncoderObject&& other) noexcept : EncoderObject(static_cast<const EncoderObject&>(other)) {}

EncoderObject::~EncoderObject() {
  if (identifyListener_ != 0) identify.removeListener(identifyListener_);
  if (blackoutListener_ != 0) blackoutSwitch.removeListener(blackoutListener_);
}

void EncoderObject::blackout(bool) { printLine("blackout"); }
void EncoderObject::blink(bool) { printLine("blink"); }

}  // namespace tarvo
