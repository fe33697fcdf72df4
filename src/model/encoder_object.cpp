/*
 * Builds and copies encoder channels and translates between names and list positions. The default
 * constructor creates the status word and ties the two switches to the virtual blink() and
 * blackout(); a copy shares the status but registers nothing, so the listener ids tell the
 * destructor what to unhook. Lookups on encoder lists and on plain name lists share two templates,
 * with nameOf() hiding the difference.
 */
#include "model/encoder_object.h"

#include "platform/log.h"

namespace tarvo {

const char* statusText(EncoderStatus status) {
  switch (status) {
    case EncoderStatus::Receiving: return "Receiving";
    case EncoderStatus::Error: return "Error";
    case EncoderStatus::Ok: break;
  }
  return "OK";
}

const char* familyText(EncoderFamily family) {
  switch (family) {
    case EncoderFamily::Serial: return "serial";
    case EncoderFamily::Hid: return "hid";
    case EncoderFamily::Companion: return "companion";
    case EncoderFamily::Device: break;
  }
  return "device";
}

EncoderObject::EncoderObject()
    : rawValue("Value", 0),
      lensMap("Map", 0),
      identify("Identify", false),
      blackoutSwitch("Blackout", false),
      status_(std::make_shared<std::atomic<EncoderStatus>>(EncoderStatus::Ok)) {
  // The listeners capture this, so they must be removed before the object goes; called later, they
  // reach a derived class's override.
  identifyListener_ = identify.addListener([this](const bool& on) { blink(on); });
  blackoutListener_ = blackoutSwitch.addListener([this](const bool& on) { blackout(on); });
}

EncoderObject::EncoderObject(const EncoderObject& other)
    : name(other.name),
      family(other.family),
      rawValue(other.rawValue),
      lensMap(other.lensMap),
      identify(other.identify),
      blackoutSwitch(other.blackoutSwitch),
      blinkState(other.blinkState),
      blackoutState(other.blackoutState),
      status_(other.status_) {}

// Moving is copying: the source keeps its listeners, which hold its address, and the new object
// has none.
EncoderObject::EncoderObject(EncoderObject&& other) noexcept : EncoderObject(static_cast<const EncoderObject&>(other)) {}

EncoderObject::~EncoderObject() {
  if (identifyListener_ != 0) identify.removeListener(identifyListener_);
  if (blackoutListener_ != 0) blackoutSwitch.removeListener(blackoutListener_);
}

void EncoderObject::blackout(bool) { printLine("blackout"); }
void EncoderObject::blink(bool) { printLine("blink"); }

}  // namespace tarvo

namespace tarvo {
namespace {

const std::string& nameOf(const std::unique_ptr<EncoderObject>& encoder) {
  // Static because a reference is returned; a null entry thus reads as an empty name.
  static const std::string none;
  return encoder ? encoder->name : none;
}
const std::string& nameOf(const std::string& name) { return name; }

template <typename List>
std::int32_t findByName(const List& list, std::string_view name) {
  if (name.empty() || name == "None") return 0;
  // With None, A, B, A the name A gives 1, the first match.
  for (std::size_t i = 1; i < list.size(); ++i)
    if (nameOf(list[i]) == name) return static_cast<std::int32_t>(i);
  return 0;
}

template <typename List>
std::string nameAt(const List& list, std::int32_t position) {
  // Negative positions are turned away before the cast, which would make them huge.
  if (position <= 0 || static_cast<std::size_t>(position) >= list.size()) return {};
  return nameOf(list[static_cast<std::size_t>(position)]);
}

}  // namespace

std::int32_t positionByName(const EncoderList& encoders, std::string_view name) { return findByName(encoders, name); }
std::int32_t positionByName(const std::vector<std::string>& names, std::string_view name) {
  return findByName(names, name);
}
std::string nameAtPosition(const EncoderList& encoders, std::int32_t position) { return nameAt(encoders, position); }
std::string nameAtPosition(const std::vector<std::string>& names, std::int32_t position) {
  return nameAt(names, position);
}

}  // namespace tarvo
