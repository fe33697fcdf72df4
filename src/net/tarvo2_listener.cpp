/*
 * Receives JSON datagrams from devices and turns them into encoder values and a timecode text.
 * poll() passes each datagram to handleDatagram(), which parses it and calls handleMessage(); a
 * field that does not fit throws there and becomes a warning one level up. Readings go on to
 * applyReading(), which updates a known channel or creates one, keeping deviceEncoders and
 * lastHeard_ on the same keys. New names wait in newEncoderNames until adoptNewEncoders() hands
 * out copies. start() must have opened both channels before poll() has anything to read.
 */
#include "net/tarvo2_listener.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "model/raw_count.h"
#include "net/base64.h"
#include "net/json_text.h"
#include "platform/clock.h"
#include "platform/json_syntax.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "Tarvo2Listener";
constexpr const char* kZefra = "ZEFRA Encoder";
// Sent base64-encoded in the definition and compared in the same encoding with a report's
// "sentCommand", so a change here alters both.
constexpr const char* kPollPacketBytes = "$g\n";

using Json = nlohmann::json;

// Throws instead of returning a null value, so handleMessage() needs no check per field. The
// reference points into the object and lasts only as long as it does.
const Json& member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) throw std::runtime_error(std::string("missing \"") + key + "\"");
  return *it;
}

std::string stringMember(const Json& object, const char* key) {
  const Json& value = member(object, key);
  if (!value.is_string()) throw std::runtime_error(std::string("\"") + key + "\" is " + value.type_name() + ", not a string");
  return value.get<std::string>();
}

// "RawValue": a number (fractions truncated toward zero) or a boolean (1 or 0).
std::int32_t rawValueMember(const Json& object) {
  const Json& value = member(object, "RawValue");
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  // Must come before the signed test: is_number_integer() is also true for unsigned values, and
  // one above the int64 range would be converted wrongly there.
  if (value.is_number_unsigned()) return rawCountFromInteger(value.get<std::uint64_t>());
  if (value.is_number_integer()) return rawCountFromInteger(value.get<std::int64_t>());
  if (value.is_number_float()) return rawCountFromReal(value.get<double>());
  throw std::runtime_error(std::string("\"RawValue\" is ") + value.type_name() + ", not a number or boolean");
}

// A datagram's text as JSON: a NUL byte ends the text, a leading UTF-8 byte-order mark is skipped,
// white space around the value is allowed. A syntax error gives a discarded value.
Json parseDatagram(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  // From here on size counts only the bytes before the NUL: "{}" followed by a NUL and other bytes
  // is parsed as two bytes.
  if (const void* nul = std::memchr(text, '\0', size)) size = static_cast<std::size_t>(static_cast<const char*>(nul) - text);
  if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) {
    text += 3;
    size -= 3;
  }
  if (!maybeJsonValue(std::string_view(text, size))) return Json(Json::value_t::discarded);
  // With exceptions turned off a syntax error yields a discarded value, which fails is_object() in
  // handleDatagram().
  return Json::parse(text, text + size, nullptr, false);
}

}  // namespace

std::string protocolDefinitionText() {
  const std::string pollPacket = base64Encode(kPollPacketBytes);
  Json definition = {
      {"EOF", base64Encode("\n")},
      {"HostApplication", "TARVO Server"},
      {"PollPacket", pollPacket},
      {"ProtocolName", kZefra},
      {"ProtocolType", "rs232"},
      {"ProtocolVersion", "2.0.0"},
      {"SendCondition", 0},
      {"StartPacket", pollPacket},
      {"type", "protocol_definition"},
  };
  return compactJson(definition);
}

Tarvo2Listener::Tarvo2Listener(Parameter<std::string> interfaceText)
    : interfaceText_(std::move(interfaceText)), clock_(&elapsedMicros) {}

Tarvo2Listener::~Tarvo2Listener() = default;

void Tarvo2Listener::start(const std::string& interfaceText) {
  replyChannel.create();
  receiveChannel.create();
  receiveChannel.setNonBlocking(true);
  // Has to precede joinGroup(), which binds: address reuse counts only if set before the bind.
  receiveChannel.setReuseAddress(true);
  replyChannel.setNonBlocking(true);
  // On Linux joinGroup binds the wildcard address and joins on the chosen interface: a socket bound
  // to the interface's own address would receive no group datagrams.
  const std::string interface = isAnyInterface(interfaceText) ? std::string{} : interfaceText;
  receiveChannel.joinGroup(kTarvo2DeviceGroup, kTarvo2DevicePort, interface);
  // An ephemeral port on the interface: 60607 is for receiving.
  replyChannel.connectGroup(kTarvo2DeviceGroup, kTarvo2DevicePort, interface);
  std::string address;
  std::uint16_t port = 0;
  if (!replyChannel.localAddress(address, port)) address = "0.0.0.0";
  printLine("listening on " + address);
  // Comes last because the send names no address and relies on connectGroup() above.
  sendProtocolDefinition();
}

void Tarvo2Listener::stopLink() {
  receiveChannel.close();
  replyChannel.close();
}

void Tarvo2Listener::sendProtocolDefinition() {
  const std::string text = protocolDefinitionText();
  int sent = replyChannel.send(text.data(), text.size());
  printLine(std::to_string(sent));
}

void Tarvo2Listener::poll() {
  // One byte more than the largest datagram, so that a longer one is seen as such and not handled
  // as its first 1000 bytes.
  std::array<std::uint8_t, kMaxDatagramBytes + 1> buffer;
  for (int i = 0; i < kMaxDatagramsPerPoll; ++i) {
    int n = receiveChannel.receive(buffer.data(), buffer.size());
    // Ends this poll only; the next call tries the socket again.
    if (n <= 0) return;
    std::string sender;
    std::uint16_t port = 0;
    receiveChannel.lastSender(sender, port);
    handleDatagram(buffer.data(), static_cast<std::size_t>(n), sender);
  }
}

void Tarvo2Listener::handleDatagram(const std::uint8_t* data, std::size_t size, const std::string& sender) {
  const std::string malformed = "Ignoring malformed/truncated packet (" + std::to_string(size) + " bytes)";
  // 1000 bytes pass and 1001 do not, which is why poll() offers room for one byte more.
  if (size > kMaxDatagramBytes) {
    logWarning(kModule, malformed);
    return;
  }
  Json message = parseDatagram(data, size);
  if (!message.is_object()) {
    logWarning(kModule, malformed);
    return;
  }
  // A throw stops the message where it stands, but nothing is rolled back: if the third entry of a
  // report is bad, the readings of the first two stay applied.
  try {
    handleMessage(message, sender);
  } catch (const std::exception& e) {
    logWarning(kModule, std::string("Ignoring packet with unexpected fields: ") + e.what());
  }
}

void Tarvo2Listener::handleMessage(const Json& message, const std::string& sender) {
  std::string type;
  // Without "type" the text stays empty, no branch matches and the message is ignored without a
  // warning; a "type" that is not a string throws.
  if (message.contains("type")) type = stringMember(message, "type");

  if (type == "device_announcement") {
    printLine("New Device Connected");
    sendProtocolDefinition();
  } else if (type == "vpos_encoder") {
    // All three fields are read before anything is changed, so a message lacking one of them
    // leaves both timecode and encoders as they were.
    const std::int32_t value = rawValueMember(message);
    const std::string name = stringMember(message, "DeviceName") + "@" + sender;
    setDeviceTimecode(stringMember(message, "Timecode"));
    applyReading(value, name, sender);
  } else if (type == "device_report") {
    auto found = message.find("interfaces");
    if (found == message.end() || found->is_null()) return;
    const Json& interfaces = *found;
    if (!interfaces.is_array() && !interfaces.is_object()) {
      throw std::runtime_error(std::string("\"interfaces\" is ") + interfaces.type_name() + ", not an array");
    }
    // An object's member values count in key order, as an array's elements do.
    std::size_t position = 0;
    for (const Json& entry : interfaces) {
      // Counted before the protocol test, so skipped entries use up a number too: if only the
      // second entry matches, its channel is still "2@<sender>".
      ++position;
      if (!entry.is_object()) {
        throw std::runtime_error("interface entry " + std::to_string(position) + " is " + entry.type_name() +
                                 ", not an object");
      }
      if (stringMember(entry, "Protocol") != kZefra) continue;
      // The timecode belongs to the whole message but is read only once a matching entry is found,
      // and is taken even if that entry's reading is then skipped for its "sentCommand".
      setDeviceTimecode(stringMember(message, "Timecode"));
      if (stringMember(entry, "sentCommand") != base64Encode(kPollPacketBytes)) continue;
      // The reply is decimal text inside base64: "MTIzNAo=" decodes to "1234" and a newline,
      // giving 1234. Text without digits gives 0.
      const std::int32_t value = leadingInteger(base64Decode(stringMember(entry, "Data")));
      applyReading(value, std::to_string(position) + "@" + sender, sender);
    }
  }
}

void Tarvo2Listener::applyReading(std::int32_t value, const std::string& name, const std::string& sender) {
  const std::uint64_t now = clock_();
  auto found = deviceEncoders.find(name);
  // A known channel returns before the ceiling is looked at, so one that comes back after a
  // silence is accepted even when 256 others are live.
  if (found != deviceEncoders.end()) {
    found->second->rawValue.set(value);
    lastHeard_[name] = now;
    return;
  }
  // The size test spares the count over all channels: with fewer than 256 kept, no more can be
  // live.
  if (deviceEncoders.size() >= kMaxDeviceEncoders && liveDeviceEncoders() >= kMaxDeviceEncoders) {
    if (!limitWarned_) {
      limitWarned_ = true;
      logWarning(kModule, "Device encoder limit of " + std::to_string(kMaxDeviceEncoders) +
                              " reached; refused the new channel \"" + name + "\" from " + sender +
                              " (readings of further new channels are ignored until a channel has been silent for " +
                              std::to_string(kSilentMicros / 1000000) + " s)");
    }
    return;
  }
  // Fewer than 256 channels are live at this point while 1024 are kept, so the one with the oldest
  // time is a silent one.
  if (deviceEncoders.size() >= kMaxKeptDeviceEncoders) {
    // Room among the live ones, but not in memory: forget the channel silent longest.
    const auto stalest = std::min_element(lastHeard_.begin(), lastHeard_.end(),
                                          [](const auto& a, const auto& b) { return a.second < b.second; });
    // The name must leave the waiting list as well, or a channel that returned before the next
    // adoption would be listed twice and adopted twice. lastHeard_ is erased last because
    // stalest->first is the key used until then.
    std::erase(newEncoderNames, stalest->first);
    deviceEncoders.erase(stalest->first);
    lastHeard_.erase(stalest);
  }
  // Accepting a new channel arms the warning again for the next time the ceiling is reached.
  limitWarned_ = false;
  auto encoder = std::make_unique<EncoderObject>();
  encoder->name = name;
  encoder->rawValue.set(value);
  deviceEncoders.emplace(name, std::move(encoder));
  lastHeard_[name] = now;
  newEncoderNames.push_back(name);
}

std::size_t Tarvo2Listener::liveDeviceEncoders() const {
  const std::uint64_t now = clock_();
  return static_cast<std::size_t>(std::count_if(lastHeard_.begin(), lastHeard_.end(), [&](const auto& entry) {
    // Exactly 60,000,000 microseconds already counts as silent; 59,999,999 is still live. The
    // unsigned difference relies on a clock that never runs backwards.
    return now - entry.second < kSilentMicros;
  }));
}

// Each waiting name is handed over once, as a copy; the listener keeps its own object, which later
// readings set. A name no longer in deviceEncoders is skipped.
void Tarvo2Listener::adoptNewEncoders(EncoderList& encoders) {
  for (const std::string& name : newEncoderNames) {
    auto found = deviceEncoders.find(name);
    if (found != deviceEncoders.end()) encoders.push_back(std::make_unique<EncoderObject>(*found->second));
  }
  newEncoderNames.clear();
}

void Tarvo2Listener::setDeviceTimecode(std::string text) {
  std::lock_guard lock(timecodeMutex_);
  // Compared before the move below empties text. The match is exact, so "free run" or an empty
  // text counts as an active timecode.
  deviceTimecodeActive_ = text != kFreeRun;
  deviceTimecode_ = std::move(text);
}

bool Tarvo2Listener::timecodeActive() const {
  std::lock_guard lock(timecodeMutex_);
  return deviceTimecodeActive_;
}

std::string Tarvo2Listener::timecodeText() const {
  std::lock_guard lock(timecodeMutex_);
  return deviceTimecode_;
}

// Only the flag is cleared and the text stays; the next device timecode other than kFreeRun sets
// the flag again.
void Tarvo2Listener::clearTimecodeActive() {
  std::lock_guard lock(timecodeMutex_);
  deviceTimecodeActive_ = false;
}

void tarvo2ListenerFuzzInput(const std::uint8_t* data, std::size_t size) {
  // Channels and times carry over from one input to the next, so a result can depend on earlier
  // inputs. Adopting after each one runs that path too and empties newEncoderNames.
  static Tarvo2Listener* listener = new Tarvo2Listener;  // lives as long as the fuzzing process
  listener->handleDatagram(data, size, "10.0.0.21");
  EncoderList adopted;
  listener->adoptNewEncoders(adopted);
}

}  // namespace tarvo
