/*
 * Turns OpenTrackIO datagrams into encoder values. handleDatagram() passes each one to
 * handleBytes(), which checks the framing and joins segments in assemblies_; a complete text goes
 * to handleMessage(), which parses it, settles the sender's label through sourceLabel() and feeds
 * encoders_. assemblies_, sources_ and madeByAddress_ carry state from one datagram to the next
 * and have no lock, so these calls must come from one thread at a time. The source list, port and
 * own ids are shared with other threads under configMutex_, and a change to the list or port
 * rebuilds the socket plans through publishSockets().
 */
#include "inputs/opentrackio_listener.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "model/raw_count.h"
#include "platform/log.h"
#include "platform/socket.h"

namespace tarvo {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kMaxSegment = 1184;
constexpr std::uint16_t kMulticastPort = 55555;
constexpr std::int32_t kMinSource = 1;
constexpr std::int32_t kMaxSource = 200;
constexpr double kScaledRange = 65535.0;
constexpr const char* kModule = "OpenTrackIOListener";

// The source number fills the lowest byte, which the upper limit of 200 fits: source 7 gives
// 0xEF870107, that is 239.135.1.7.
std::uint32_t groupOf(std::int32_t source) { return (239u << 24) | (135u << 16) | (1u << 8) | static_cast<std::uint32_t>(source); }

// Deeper than `limit` levels of arrays and objects, counted outside strings; a quick look before the
// JSON reader builds anything.
bool nestedDeeperThan(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string and brackets after it are
        // still taken as text.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      // With a limit of 16, the 17th bracket open at once ends the scan.
      if (++depth > limit) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

const Json* child(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Wraps from 65535 to 1, so 0 is never expected as a following number.
std::uint16_t nextSequence(std::uint16_t n) { return n == 65535 ? 1 : static_cast<std::uint16_t>(n + 1); }

// A template because Assembly is a private type that this free function cannot name. The pointer
// is good only until the vector grows.
template <class Assemblies>
auto* findAssembly(Assemblies& assemblies, std::uint64_t sender) {
  auto found = std::find_if(assemblies.begin(), assemblies.end(), [&](const auto& a) { return a.sender == sender; });
  return found == assemblies.end() ? nullptr : &*found;
}

}  // namespace

OpenTrackIOListener::OpenTrackIOListener() : UdpInputThread("tarvo-otio-in", "OpenTrackIOListener") {}

// The thread calls back into this object: it ends before the members go.
OpenTrackIOListener::~OpenTrackIOListener() { stopInput(); }

bool OpenTrackIOListener::addSourceNumber(std::int32_t number) {
  std::lock_guard lock(configMutex_);
  if (number < kMinSource || number > kMaxSource || sourceNumbers_.size() >= kMaxSourceNumbers ||
      std::find(sourceNumbers_.begin(), sourceNumbers_.end(), number) != sourceNumbers_.end())
    return false;
  sourceNumbers_.push_back(number);
  // Published before the lock is released, so two changes made at once reach setSockets() in the
  // order in which they changed the list.
  publishSockets();
  return true;
}

bool OpenTrackIOListener::removeSourceNumber(std::int32_t number) {
  std::lock_guard lock(configMutex_);
  const auto found = std::find(sourceNumbers_.begin(), sourceNumbers_.end(), number);
  if (found == sourceNumbers_.end()) return false;
  sourceNumbers_.erase(found);
  publishSockets();
  return true;
}

std::vector<std::int32_t> OpenTrackIOListener::sourceNumbers() const {
  std::lock_guard lock(configMutex_);
  return sourceNumbers_;
}

void OpenTrackIOListener::setPort(std::uint16_t port) {
  std::lock_guard lock(configMutex_);
  port_ = port;
  publishSockets();
}

std::uint16_t OpenTrackIOListener::port() const {
  std::lock_guard lock(configMutex_);
  return port_;
}

void OpenTrackIOListener::setOwnSourceIds(std::vector<std::string> ids, std::string prefix) {
  std::lock_guard lock(configMutex_);
  ownIds_ = std::move(ids);
  ownPrefix_ = std::move(prefix);
}

bool OpenTrackIOListener::ownSourceId(std::string_view id) const {
  std::lock_guard lock(configMutex_);
  // An empty prefix would match every id, hence the first test. An id shorter than the prefix
  // yields a shorter substr() and does not match.
  if (!ownPrefix_.empty() && id.substr(0, ownPrefix_.size()) == ownPrefix_) return true;
  return std::find(ownIds_.begin(), ownIds_.end(), id) != ownIds_.end();
}

// Takes 64 bits so that a large number is not narrowed onto a listed one: 4294967303 would become
// 7 in 32 bits.
bool OpenTrackIOListener::listedSource(std::int64_t number) const {
  std::lock_guard lock(configMutex_);
  return std::find(sourceNumbers_.begin(), sourceNumbers_.end(), number) != sourceNumbers_.end();
}

// Rebuilds the full set of sockets each time. Sources 3 and 7 with port 6000 give one plan joining
// both groups and one unicast plan; with port 55555 the first plan serves for both; with no
// sources and port 0 the list is empty.
void OpenTrackIOListener::publishSockets() {
  std::vector<SocketPlan> plans;
  if (!sourceNumbers_.empty()) {
    SocketPlan groups{kMulticastPort, {}, "OpenTrackIO sources"};
    for (const std::int32_t n : sourceNumbers_) {
      groups.groups.push_back(groupOf(n));
      groups.label += ' ';
      groups.label += std::to_string(n);
    }
    plans.push_back(std::move(groups));
  }
  // The groups' socket takes unicast datagrams to its port too.
  if (port_ != 0 && !(port_ == kMulticastPort && !sourceNumbers_.empty()))
    plans.push_back({port_, {}, "OpenTrackIO UDP " + std::to_string(port_)});
  setSockets(std::move(plans));
}

const char* OpenTrackIOListener::handleDatagram(const SocketPlan& socket, const std::uint8_t* data, std::size_t size,
                                                const Ipv4Endpoint& from, std::uint64_t now) {
  // Only the groups' plan has groups, so this tells the sockets apart. Unicast datagrams arriving
  // on that socket therefore count as multicast and pass through the source number filter too.
  return handleBytes(data, size, from, !socket.groups.empty(), now);
}

const char* OpenTrackIOListener::handleBytes(const std::uint8_t* data, std::size_t size, const Ipv4Endpoint& from,
                                             bool multicast, std::uint64_t now) {
  if (size < kHeaderSize) return "shorter than its header";
  if (std::memcmp(data, "OTrk", 4) != 0) return "not an OpenTrackIO datagram";
  if (data[5] != 1) return "not JSON";
  // Fields of more than one byte are big-endian: number in bytes 6-7, offset in 8-11, last-segment
  // bit and length in 12-13.
  const std::uint16_t sequence = static_cast<std::uint16_t>((data[6] << 8) | data[7]);
  const std::size_t offset = (std::size_t{data[8]} << 24) | (std::size_t{data[9]} << 16) | (std::size_t{data[10]} << 8) | data[11];
  const unsigned lengthField = (unsigned{data[12]} << 8) | data[13];
  // The top bit marks the last segment and the other 15 hold the length: 0x84A0 is a last segment
  // of 1184 bytes.
  const bool last = (lengthField & 0x8000u) != 0;
  const std::size_t length = lengthField & 0x7FFFu;
  if (length != size - kHeaderSize || length > kMaxSegment) return "payload length does not match the datagram";
  unsigned sum1 = 0, sum2 = 0;
  // A running sum and a sum of those sums, both modulo 256, so swapped bytes show: 1, 2 gives 3
  // and 4, while 2, 1 gives 3 and 5. The two checksum bytes are left out altogether; counting them
  // as zeros would add sum1 to sum2 again.
  for (std::size_t i = 0; i < size; ++i) {
    if (i == 14 || i == 15) continue;
    sum1 = (sum1 + data[i]) & 0xFF;
    sum2 = (sum2 + sum1) & 0xFF;
  }
  if (data[14] != sum2 || data[15] != sum1) return "bad checksum";
  // Segments are appended only where the offset equals the text gathered so far, so this check on
  // each one also bounds the joined text.
  if (offset + length > kMaxMessageBytes) return "message too long";
  const std::string_view payload(reinterpret_cast<const char*>(data + kHeaderSize), length);

  const std::uint64_t sender = (std::uint64_t{from.address} << 16) | from.port;
  if (offset == 0) {
    if (last) {
      // A one-segment message is followed by the next number under either way of numbering, so the
      // next start must not be taken as evidence. The lookup does not claim a slot for a sender
      // that has none.
      if (Assembly* mine = findAssembly(assemblies_, sender)) mine->lastStartMultiSegment = false;
      return handleMessage(payload, multicast, now, from.address);
    }
    // A newly assigned slot has lastStartMultiSegment false, so the test below needs a real
    // earlier start. Starts numbered 40 and then 41 show that 40 covered its whole message, since
    // numbering per segment would have spent 41 on the second segment.
    Assembly& assembly = assemblyFor(sender, now);
    // A message starting with the number right after the previous message's, which had more than one
    // segment: this sender gives all segments of a message one number.
    if (assembly.lastStartMultiSegment && now - assembly.started <= kNumberingEvidenceMicros &&
        sequence == nextSequence(assembly.startSequence))
      assembly.numbering = Numbering::EachMessage;
    // A new start replaces whatever this sender left unfinished. What was learnt in `numbering` is
    // kept for its later messages.
    assembly.active = true;
    assembly.sequence = sequence;
    assembly.startSequence = sequence;
    assembly.lastStartMultiSegment = true;
    assembly.nextNumberTaken = false;
    assembly.started = now;
    assembly.text.assign(payload);
    // From here on nextOffset equals text.size(); both grow together as segments are taken.
    assembly.nextOffset = length;
    return nullptr;
  }
  Assembly* found = findAssembly(assemblies_, sender);
  // A later segment never claims a slot. After a message is dropped, the rest of its segments end
  // here until a new one starts at offset 0.
  if (found == nullptr || !found->active) return "segment out of order (one is missing)";
  Assembly& assembly = *found;
  // The time runs from the first segment and is not extended by later ones.
  if (now - assembly.started > kReassemblyMicros) {
    assembly.active = false;
    return "message not complete in time";
  }
  // Tested before the numbers, so a repeated datagram neither drops the message nor changes what
  // is known of the numbering.
  if (offset < assembly.nextOffset) return nullptr;  // a repeat of a segment taken already
  if (offset > assembly.nextOffset) {
    assembly.active = false;
    return "segment out of order (one is missing)";
  }
  // Numbers 40, 40 prove one number per message; 40, 41, 42 go on as one per segment. 40, 41, 41
  // is dropped, because nextNumberTaken rules out a repeated number, and once EachMessage is
  // known, 41 after 40 is dropped as well.
  if (sequence == assembly.sequence && !assembly.nextNumberTaken) {
    assembly.numbering = Numbering::EachMessage;
  } else if (sequence == nextSequence(assembly.sequence) && assembly.numbering == Numbering::Unknown) {
    assembly.nextNumberTaken = true;
  } else {
    assembly.active = false;
    return "segment of another message (one is missing)";
  }
  assembly.sequence = sequence;
  assembly.text.append(payload);
  assembly.nextOffset += length;
  if (!last) return nullptr;
  // Cleared before the text is handled, so the slot is free whatever the message turns out to
  // hold. handleMessage() only reads the text and does not touch assemblies_.
  assembly.active = false;
  return handleMessage(assembly.text, multicast, now, from.address);
}

OpenTrackIOListener::Assembly& OpenTrackIOListener::assemblyFor(std::uint64_t sender, std::uint64_t now) {
  // An idle slot is returned as well, with the numbering evidence from the sender's earlier
  // messages.
  if (Assembly* mine = findAssembly(assemblies_, sender)) return *mine;
  const std::uint32_t address = static_cast<std::uint32_t>(sender >> 16);
  // Slots of messages too old to finish are free.
  for (Assembly& a : assemblies_)
    if (a.active && now - a.started > kReassemblyMicros) a.active = false;
  // A null second argument counts as younger than any slot, so the first candidate is taken
  // without a special case.
  auto older = [](const Assembly* a, const Assembly* b) { return b == nullptr || a->started < b->started; };
  Assembly* oldestOfAddress = nullptr;
  Assembly* oldestActive = nullptr;
  Assembly* oldestFree = nullptr;
  std::size_t ofAddress = 0;
  for (Assembly& a : assemblies_) {
    if (!a.active) {
      if (older(&a, oldestFree)) oldestFree = &a;
      continue;
    }
    if (older(&a, oldestActive)) oldestActive = &a;
    if (static_cast<std::uint32_t>(a.sender >> 16) == address) {
      ++ofAddress;
      if (older(&a, oldestOfAddress)) oldestOfAddress = &a;
    }
  }
  Assembly* slot = nullptr;
  // Tested before free slots are considered: an address with four active messages replaces its own
  // oldest even when there is room, so it cannot crowd out other addresses.
  if (ofAddress >= kMaxSendersPerAddress) {
    slot = oldestOfAddress;
  } else if (oldestFree != nullptr) {
    // The free slot with the oldest start goes first, which keeps the numbering evidence of
    // recently active senders longer.
    slot = oldestFree;
  } else if (assemblies_.size() < kMaxSenders) {
    slot = &assemblies_.emplace_back();
  } else {
    // Reached only with all kMaxSenders slots active, so oldestActive is set.
    slot = oldestActive;
  }
  // Moved out before the reset so that its capacity survives. The old content stays until
  // handleBytes() assigns the first segment.
  std::string text = std::move(slot->text);  // its storage is reused
  *slot = Assembly{};
  slot->text = std::move(text);
  slot->sender = sender;
  return *slot;
}

// Late messages are only made inactive; their slots keep the sender and its numbering.
void OpenTrackIOListener::housekeeping(std::uint64_t now) {
  encoders_.markSilent(now);
  for (Assembly& assembly : assemblies_)
    if (assembly.active && now - assembly.started > kReassemblyMicros) assembly.active = false;
}

const std::string* OpenTrackIOListener::sourceLabel(std::uint32_t address, const std::string& id, const std::string& label,
                                                     std::uint64_t now, const char*& refusal) {
  // Measured against lastSeen from the previous message, so lastSeen may be updated only after the
  // last use of this test.
  auto silent = [&](const Source& s) { return now - s.lastSeen > NetworkInputEncoders::kSilentMicros; };
  auto found = std::find_if(sources_.begin(), sources_.end(),
                            [&](const Source& s) { return s.address == address && s.id == id; });
  if (found == sources_.end()) {
    if (sources_.size() >= kMaxSources) {
      // The longest silent sender is forgotten (its encoders stay).
      auto oldest = std::min_element(sources_.begin(), sources_.end(),
                                     [](const Source& a, const Source& b) { return a.lastSeen < b.lastSeen; });
      // When even the sender unheard for longest is still active, all of them are, and the
      // newcomer is refused rather than displacing one.
      if (!silent(*oldest)) {
        refusal = "too many OpenTrackIO senders at once";
        return nullptr;
      }
      sources_.erase(oldest);
    }
    found = sources_.insert(sources_.end(), Source{address, id, label, now, false});
  } else if (found->label != label) {
    // A sender bound to "A" that sends "B" one second later still feeds "A"; after a gap of more
    // than two seconds it is bound to "B". The log note is allowed again only after such a
    // rebinding.
    if (silent(*found)) {
      found->label = label;
      found->labelChangeNoted = false;
    } else if (!found->labelChangeNoted) {
      found->labelChangeNoted = true;
      logNotice(kModule, "The OpenTrackIO sender " + formatIpv4(address) + " (" + id + ")" +
                             " now calls its camera \"" + label + "\"; its values stay on the encoders of \"" +
                             found->label + "\" while it keeps sending");
    }
  }
  found->lastSeen = now;
  // Points into sources_, so it holds only until that vector next changes; handleMessage() copies
  // the text at once.
  return &found->label;
}

const char* OpenTrackIOListener::handleMessage(std::string_view text, bool multicast, std::uint64_t now,
                                               std::uint32_t address) {
  if (text.size() > kMaxMessageBytes) return "message too long";
  if (nestedDeeperThan(text, kMaxDepth)) return "JSON nested too deep";
  // With exceptions turned off, bad syntax yields a discarded value, which is not an object, so
  // the next line refuses that case too.
  const Json message = Json::parse(text.begin(), text.end(), nullptr, false);
  if (!message.is_object()) return "not a JSON object";

  const Json* id = child(message, "sourceId");
  // Comes before anything is recorded, so a message of our own creates no sender and no encoder.
  if (id != nullptr && id->is_string() && ownSourceId(id->get_ref<const std::string&>())) {
    ownIgnored_.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  const Json* number = child(message, "sourceNumber");
  if (number != nullptr && !number->is_number_integer()) return "\"sourceNumber\" is not an integer";
  if (multicast && number != nullptr && !listedSource(number->get<std::int64_t>())) return nullptr;  // another group
  // Who sends: the address and the "sourceId", else the source number, else (nothing tells two
  // cameras behind one address apart) the label itself.
  std::string sourceKey;
  if (id != nullptr && id->is_string()) {
    if (id->get_ref<const std::string&>().size() > kMaxLabelBytes) return "\"sourceId\" too long";
    // The words "id", "number" and "label" in front keep the kinds of key apart: a "sourceId" of
    // "7" and a "sourceNumber" of 7 are different senders.
    sourceKey = "id " + id->get<std::string>();
  } else if (number != nullptr) {
    sourceKey = "number " + std::to_string(number->get<std::int64_t>());
  }

  std::string label;
  const Json* staticPart = child(message, "static");
  const Json* camera = staticPart != nullptr ? child(*staticPart, "camera") : nullptr;
  if (const Json* text = camera != nullptr ? child(*camera, "label") : nullptr) {
    if (!text->is_string()) return "\"label\" is not a string";
    label = text->get<std::string>();
  }
  if (label.size() > kMaxLabelBytes) return "camera label too long";
  // An empty label is treated like a missing one.
  if (label.empty() && number != nullptr) label = std::to_string(number->get<std::int64_t>());
  if (label.empty()) return "no camera label and no source number";

  const Json* lens = child(message, "lens");
  // Returns before sourceLabel(), so a sender of poses alone takes no place in sources_ and does
  // not refresh its lastSeen.
  if (lens == nullptr) return nullptr;  // nothing of ours (a tracker's pose alone)
  if (!lens->is_object()) return "\"lens\" is not an object";
  struct Axis {
    const char* key;
    const char* name;
  };
  constexpr Axis kAxes[] = {{"focus", " Focus"}, {"iris", " Iris"}, {"zoom", " Zoom"}};
  const char* refusal = nullptr;
  if (sourceKey.empty()) sourceKey = "label " + label;
  const std::string* fedLabel = sourceLabel(address, sourceKey, label, now, refusal);
  if (fedLabel == nullptr) return refusal;
  const std::string prefix = "OTIO " + *fedLabel;
  // New encoders only within the address's share; a name made before (by anyone) feeds on.
  auto made = std::find_if(madeByAddress_.begin(), madeByAddress_.end(), [&](const auto& m) { return m.first == address; });
  auto feed = [&](const std::string& name, std::int32_t value) {
    // An existing name bypasses both limits and is not counted again, even when another address
    // made it.
    if (encoders_.contains(name)) return encoders_.set(name, value, now);
    if (made != madeByAddress_.end() && made->second >= kMaxEncodersPerAddress) {
      refusal = "this address made as many OpenTrackIO encoders as one address may";
      return false;
    }
    if (!encoders_.set(name, value, now)) {
      refusal = "too many OpenTrackIO encoders";
      return false;
    }
    // The insertion may invalidate the old iterator, so `made` is replaced; being captured by
    // reference, it also serves the remaining axes. The count rises only after set() has
    // succeeded.
    if (made == madeByAddress_.end()) made = madeByAddress_.insert(madeByAddress_.end(), {address, 0});
    ++made->second;
    return true;
  };
  bool refused = false;
  // The presence of "rawEncoders" decides, not its content: if it holds none of the three axes,
  // "encoders" is still not looked at.
  if (const Json* raw = child(*lens, "rawEncoders")) {
    if (!raw->is_object()) return "\"rawEncoders\" is not an object";
    for (const Axis& axis : kAxes) {
      const Json* value = child(*raw, axis.key);
      if (value == nullptr) continue;
      if (!value->is_number_integer()) return "a raw encoder is not an integer";
      // Unsigned values are read as such, so one above the signed 64-bit maximum does not turn
      // negative before the conversion.
      const std::int32_t count = value->is_number_unsigned() ? rawCountFromInteger(value->get<std::uint64_t>())
                                                             : rawCountFromInteger(value->get<std::int64_t>());
      // feed() stands before the || so that it runs for each axis given, even after an earlier one
      // was refused.
      refused = !feed(prefix + axis.name, count) || refused;
    }
  } else if (const Json* normalised = child(*lens, "encoders")) {
    if (!normalised->is_object()) return "\"encoders\" is not an object";
    for (const Axis& axis : kAxes) {
      const Json* value = child(*normalised, axis.key);
      if (value == nullptr) continue;
      if (!value->is_number()) return "an encoder is not a number";
      // Values outside 0..1 go to the nearest end: 1.5 gives 65535. Halves round away from zero,
      // so 0.5 becomes 32767.5 and then 32768.
      const double position = std::clamp(value->get<double>(), 0.0, 1.0);
      refused = !feed(prefix + axis.name, static_cast<std::int32_t>(std::lround(position * kScaledRange))) || refused;
    }
  }
  // Names the last refusal when several axes were refused; the accepted axes have been set all the
  // same.
  return refused ? refusal : nullptr;
}

void openTrackIOListenerFuzzInput(const std::uint8_t* data, std::size_t size) {
  static OpenTrackIOListener* listener = new OpenTrackIOListener;  // lives as long as the fuzzing process
  static std::uint64_t now = 0;
  // One millisecond per call lets a message begun in one input be completed by inputs up to 100
  // calls later, before kReassemblyMicros runs out.
  now += 1000;
  listener->handleBytes(data, size, Ipv4Endpoint{0x0A000015, 55555}, true, now);
  // The same bytes are also tried as bare JSON, which reaches the parser without a valid header or
  // checksum. Passing false for multicast skips the source number filter, as no numbers are listed
  // here.
  if (size > 0) listener->handleMessage(std::string_view(reinterpret_cast<const char*>(data), size), false, now);
  EncoderList adopted;
  listener->adoptNewEncoders(adopted);
}

}  // namespace tarvo
