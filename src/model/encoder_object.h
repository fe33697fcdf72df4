// One lens-encoder input channel as the engine sees it.
//
// A device link owns its own EncoderObject (a derived class for HID and companion devices) and writes
// rawValue through it; the engine's encoder list holds a copy made when the device first appears.
// Copies share the four parameters and their listeners, so the engine sees every new raw value at
// once, and identify / blackoutSwitch flipped through the engine's copy reach the listener registered
// by the device-side object: its (virtual) blink / blackout.
//
// Only the object built by the default constructor registers listeners, and removes them when it is
// destroyed, so a copy that outlives its original never calls into a destroyed object.
//
// The status ("OK", "Receiving", "Error") is shared by the copies too: a device link that marks its
// object in error is seen through the engine's copy. It is one atomic word, read and set on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/parameter.h"

namespace tarvo {

enum class EncoderStatus : std::uint8_t { Ok, Receiving, Error };
// Which kind of link reports the encoder: a serial port, a USB HID device, the companion program, or a
// device on the network.
enum class EncoderFamily : std::uint8_t { Serial, Hid, Companion, Device };
// "serial", "hid", "companion", "device".
const char* familyText(EncoderFamily family);
// "OK", "Receiving", "Error": what the window shows.
const char* statusText(EncoderStatus status);

class EncoderObject {
 public:
  EncoderObject();
  EncoderObject(const EncoderObject& other);
  EncoderObject(EncoderObject&& other) noexcept;
  EncoderObject& operator=(const EncoderObject&) = delete;
  EncoderObject& operator=(EncoderObject&&) = delete;
  virtual ~EncoderObject();

  // Device commands; the base class only prints the operation's name.
  virtual void blackout(bool on);
  virtual void blink(bool on);

  EncoderStatus status() const { return status_->load(std::memory_order_relaxed); }
  void setStatus(EncoderStatus status) { status_->store(status, std::memory_order_relaxed); }

  std::string name;                  // display name and identity (exact, case-sensitive)
  EncoderFamily family = EncoderFamily::Device;  // set by the link that made it
  Parameter<std::int32_t> rawValue;  // latest raw count
  Parameter<std::int32_t> lensMap;   // position in the lens-map list, 0 = none
  Parameter<bool> identify;          // every change calls blink
  Parameter<bool> blackoutSwitch;    // every change calls blackout
  bool blinkState = false;
  bool blackoutState = false;

 private:
  std::shared_ptr<std::atomic<EncoderStatus>> status_;  // shared by the copies
  ListenerId identifyListener_ = 0;  // 0: this object registered no listener (a copy)
  ListenerId blackoutListener_ = 0;
};

// The engine's encoder list: position 0 is the permanent "None" entry.
using EncoderList = std::vector<std::unique_ptr<EncoderObject>>;

// Names are the lasting identity of encoders (and lens maps); positions are derived from them. Both
// work on the engine's list and on a copy of names whose position 0 is "None".
// 0 for "" and "None"; else the first position >= 1 whose encoder has exactly this name; else 0.
std::int32_t positionByName(const EncoderList& encoders, std::string_view name);
std::int32_t positionByName(const std::vector<std::string>& names, std::string_view name);
// The encoder's name for 0 < position < list size, otherwise "".
std::string nameAtPosition(const EncoderList& encoders, std::int32_t position);
std::string nameAtPosition(const std::vector<std::string>& names, std::int32_t position);

}  // namespace tarvo
