/*
 * Runs a companion process and exchanges JSON datagrams with it over loopback UDP. Each poll reads
 * a few datagrams, which create encoder entries or update their raw values, and then sends the
 * commands those entries have queued. New entries reach the engine separately, when
 * adoptNewEncoders copies them into its list. veltrins and heardAt_ are parallel lists: index i in
 * both means the same encoder, so they must grow together.
 */
#include "inputs/veltrin1_listener.h"

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "model/raw_count.h"
#include "platform/clock.h"
#include "platform/json_syntax.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform_error.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "Veltrin1Listener";
constexpr std::uint32_t kLoopback = 0x7F000001;  // 127.0.0.1
// How often the poll looks whether the companion has ended by itself (its exit is collected then).
constexpr std::uint64_t kEndCheckMicros = 1000000;

using Json = nlohmann::json;

// Reads the last socket error, so call it before another socket call can replace that error.
std::string platformFailure(const std::string& what) {
  return what + " failed: " + lastSocketErrorText() + " (error " + std::to_string(lastSocketError()) + ")";
}

}  // namespace

std::filesystem::path defaultCompanionPath() {
#ifdef _WIN32
  return executableDir() / "veltriniserver-win32-x64" / "veltriniserver.exe";
#else
  return executableDir() / "veltriniserver-linux-x64" / "veltriniserver";
#endif
}

Veltrin1Listener::Veltrin1Listener(std::filesystem::path companionPath) : companionPath_(std::move(companionPath)) {}

Veltrin1Listener::~Veltrin1Listener() {
  stopCompanion();
}

bool Veltrin1Listener::openSocket() {
  if (socketLibraryInit() != 0) {
    logError(kModule, platformFailure("starting the socket library"));
    return false;
  }
  companionSocket = socketOpenUdp();
  if (companionSocket == kInvalidSocket) {
    logError(kModule, platformFailure("opening the companion socket"));
    return false;
  }
  // Address reuse has to be set before the bind to have an effect on it. Non-blocking mode lets
  // the poll return at once when nothing waits.
  if (socketSetReuseAddress(companionSocket, true) != 0 ||
      socketBind(companionSocket, Ipv4Endpoint{kLoopback, kReceivePort}) != 0 ||
      socketSetNonBlocking(companionSocket, true) != 0) {
    // Logged before closeSocket(), which could overwrite the error being reported.
    logError(kModule, platformFailure("binding the companion socket to 127.0.0.1:" + std::to_string(kReceivePort)));
    closeSocket();
    return false;
  }
  return true;
}

void Veltrin1Listener::closeSocket() {
  if (companionSocket != kInvalidSocket) socketClose(companionSocket);
  companionSocket = kInvalidSocket;
}

void Veltrin1Listener::startCompanion() {
  if (companionStarted_) return;
  // A socket failure does not keep the companion from being started; it is reported once the
  // process runs, and pollCompanion() then returns at its first check.
  const bool socketReady = openSocket();
  if (!companionProcess.start(companionPath_)) {
    printLine("CreateProcess failed (" + std::to_string(lastPlatformError()) + ").");
    logError(kModule, "The companion program could not be started: " + lastPlatformErrorText() +
                          "; Veltrin encoders are not available");
    closeSocket();
    return;
  }
  companionStarted_ = true;
  nextEndCheck_ = elapsedMicros() + kEndCheckMicros;
  if (!socketReady) logError(kModule, "The companion runs, but its reports cannot be received");
}

void Veltrin1Listener::stopCompanion() {
  if (companionStarted_) {
    if (!companionProcess.stop(kTerminateWait, kKillWait)) {
      logError(kModule, "The companion process (pid " + std::to_string(companionProcess.processId()) +
                            ") did not end after it was killed");
    }
    companionStarted_ = false;
  }
  // Also reached when the companion was never started; closeSocket() accepts a socket that is
  // already closed.
  closeSocket();
}

void Veltrin1Listener::noticeCompanionEnd() {
  const std::uint64_t now = elapsedMicros();
  // Limits the process check to one a second. At 1,200 polls a second, about 1,199 of them return
  // here.
  if (now < nextEndCheck_) return;
  nextEndCheck_ = now + kEndCheckMicros;
  if (companionProcess.processId() != 0 && !companionProcess.running()) {
    logNotice(kModule, "The companion program ended by itself (status " + std::to_string(companionProcess.exitStatus()) +
                           "); its encoders keep their last values");
  }
}

void Veltrin1Listener::pollCompanion() {
  if (!socketOpen()) return;
  if (companionStarted_) noticeCompanionEnd();
  // One byte more than the largest datagram, so that a longer one is seen as such.
  std::array<std::uint8_t, kMaxDatagramBytes + 1> buffer;
  for (int i = 0; i < kMaxDatagramsPerPoll; ++i) {
    Ipv4Endpoint from;
    int n = socketReceiveFrom(companionSocket, buffer.data(), buffer.size(), from);
    if (n < 0) {
      // An empty queue shows up as a would-block error, which is the normal end of reading and is
      // not logged.
      if (!socketErrorIsWouldBlock(lastSocketError())) logError(kModule, platformFailure("receive"));
      break;
    }
    if (n == 0) break;
    if (from.address != kLoopback) {
      logWarning(kModule, "Ignoring a datagram from a sender other than 127.0.0.1");
      // A dropped datagram still uses up one of the poll's kMaxDatagramsPerPoll turns.
      continue;
    }
    handleDatagram(buffer.data(), static_cast<std::size_t>(n));
  }
  // Runs after a receive error too, since the breaks above leave only the loop.
  sendQueuedCommands();
}

void Veltrin1Listener::handleDatagram(const std::uint8_t* data, std::size_t size) {
  // A NUL byte ends the text (the JSON reader stops there too), so a terminated datagram is read.
  const char* text = reinterpret_cast<const char*>(data);
  const char* end = text + size;
  if (const void* nul = std::memchr(text, '\0', size)) end = static_cast<const char*>(nul);
  // The discarded value is not an object, so input that is never parsed ends in the same warning
  // as a failed parse, which also gives a discarded value. For example, a datagram of 1,001 bytes
  // fails the size test and is refused below.
  Json message(Json::value_t::discarded);
  if (size <= kMaxDatagramBytes && maybeJsonValue(std::string_view(text, static_cast<std::size_t>(end - text)))) {
    message = Json::parse(text, end, nullptr, false);
  }
  auto id = message.is_object() ? message.find("id") : Json::iterator{};
  auto type = message.is_object() ? message.find("type") : Json::iterator{};
  // The object test must come first: for other values, id and type are default iterators that may
  // not be compared with message.end().
  if (!message.is_object() || id == message.end() || !id->is_string() || type == message.end() || !type->is_string()) {
    logWarning(kModule, "Ignoring malformed packet (" + std::to_string(size) + " bytes)");
    return;
  }
  const std::string& idText = id->get_ref<const std::string&>();
  const std::string& typeText = type->get_ref<const std::string&>();
  if (typeText == "connectReport") {
    addCompanionEncoder(idText);
  } else if (typeText == "encoderReport") {
    const std::uint64_t now = clock();
    // Done before the value is checked, so a report without a usable number still counts as a sign
    // of life.
    for (std::size_t i = 0; i < veltrins.size(); ++i) {
      if (veltrins[i]->name == idText) heardAt_[i] = now;
    }
    auto value = message.find("value");
    if (value == message.end() || !value->is_number()) return;
    std::int32_t raw = 0;
    // The unsigned test must come first, because is_number_integer() is also true for unsigned
    // numbers. Read as signed, 18446744073709551615 would become -1.
    if (value->is_number_unsigned()) {
      raw = rawCountFromInteger(value->get<std::uint64_t>());
    } else if (value->is_number_integer()) {
      raw = rawCountFromInteger(value->get<std::int64_t>());
    } else {
      raw = rawCountFromReal(value->get<double>());
    }
    // Several entries can share an id, since each accepted connect report adds one without looking
    // for duplicates; all of them get the value.
    for (auto& veltrin : veltrins) {
      if (veltrin->name == idText) veltrin->rawValue.set(raw);
    }
  }
}

void Veltrin1Listener::addCompanionEncoder(const std::string& id) {
  const std::uint64_t now = clock();
  const bool listFull = veltrins.size() >= kMaxCompanionEntries;
  // Two limits apply. With 300 entries of which 256 were heard recently, a new one is refused
  // until one falls silent; with 1,024 entries it is refused whatever their silence, because
  // entries are not removed.
  if (listFull || heardCompanionEncoders(now) >= kMaxCompanionEncoders) {
    if (!limitWarned_) {
      limitWarned_ = true;
      const std::string until = listFull ? "for good (" + std::to_string(kMaxCompanionEntries) + " encoders in all)"
                                         : "until an encoder has been silent for " +
                                               std::to_string(kSilenceMicros / 1000000) + " s";
      logWarning(kModule, "Companion encoder limit of " + std::to_string(kMaxCompanionEncoders) +
                              " reached: connect report for \"" + id + "\" from 127.0.0.1 ignored; further ones are ignored " + until);
    }
    return;
  }
  // Accepting an encoder re-arms the warning, so the next time a limit is hit it is logged again.
  limitWarned_ = false;
  auto veltrin = std::make_unique<Veltrin1>();
  veltrin->name = id;
  veltrins.push_back(std::move(veltrin));
  // Must go with the push above, or the indexes of heardAt_ and veltrins drift apart. The connect
  // report itself counts as being heard.
  heardAt_.push_back(now);
}

std::size_t Veltrin1Listener::heardCompanionEncoders(std::uint64_t now) const {
  std::size_t heard = 0;
  // The first test covers a report time later than now: with now 5 and at 8 the unsigned
  // difference would wrap to a huge number and the entry would seem silent. An age of exactly
  // 60,000,000 microseconds already counts as silent.
  for (const std::uint64_t at : heardAt_) heard += (now < at || now - at < kSilenceMicros) ? 1 : 0;
  return heard;
}

void Veltrin1Listener::sendQueuedCommands() {
  for (auto& veltrin : veltrins) {
    // The command leaves its slot before the send, so a failed send is logged and not tried again.
    std::string command = veltrin->takeQueuedCommand();
    if (command.empty()) continue;
    if (socketSendTo(companionSocket, command.data(), command.size(), Ipv4Endpoint{kLoopback, kCommandPort}) < 0) {
      logError(kModule, platformFailure("sending a command to 127.0.0.1:" + std::to_string(kCommandPort)));
    }
  }
}

void Veltrin1Listener::adoptNewEncoders(EncoderList& encoders) {
  // Starts after the entries handled by earlier calls, which works only because veltrins is never
  // reordered or shortened.
  for (std::size_t p = adoptedVeltrinCount; p < veltrins.size(); ++p) {
    const std::string& name = veltrins[p]->name;
    bool present = false;
    for (const auto& encoder : encoders) present = present || encoder->name == name;
    // The engine gets a plain EncoderObject copied from the base part; a Veltrin1 itself cannot be
    // copied, as it holds a mutex. The name test also sees copies added earlier in this loop, so
    // two new entries with one id yield one encoder.
    if (!present) encoders.push_back(std::make_unique<EncoderObject>(static_cast<const EncoderObject&>(*veltrins[p])));
  }
  // Entries whose name was already present count as handled too and are not looked at again.
  adoptedVeltrinCount = veltrins.size();
}

void veltrin1ListenerFuzzInput(const std::uint8_t* data, std::size_t size) {
  static Veltrin1Listener* listener = new Veltrin1Listener;  // lives as long as the fuzzing process
  listener->handleDatagram(data, size);
  // This list starts empty on every call while the listener keeps its entries, so only an encoder
  // added by the current datagram is adopted.
  EncoderList adopted;
  listener->adoptNewEncoders(adopted);
}

}  // namespace tarvo
