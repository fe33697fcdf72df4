#include "net/tarvo2_sender.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "net/json_text.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "Tarvo2Sender";

// Widened to double so the text is the float's exact value in shortest form (2.8f -> 2.799999952316284).
nlohmann::json mappedValue(float value) { return static_cast<double>(value); }

}  // namespace

std::string utcTimestamp(WallClock::time_point time) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(time);
  auto day = floor<days>(seconds);
  year_month_day date{day};
  hh_mm_ss<std::chrono::seconds> clock{seconds - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

std::string encoderDataText(const CameraSample& sample, WallClock::time_point sendTime) {
  // nlohmann::json keeps object keys sorted by their bytes, which is the order the receivers expect.
  nlohmann::json data = {
      {"cameraName", sample.cameraName},
      {"focalLengthMapped", mappedValue(sample.zoomMapped)},
      {"focalLengthRaw", sample.zoomRaw},
      {"focusMapped", mappedValue(sample.focusMapped)},
      {"focusRaw", sample.focusRaw},
      {"irisMapped", mappedValue(sample.irisMapped)},
      {"irisRaw", sample.irisRaw},
      {"timestamp", utcTimestamp(sendTime)},
      {"type", "encoder_data"},
  };
  nlohmann::json message = nlohmann::json::object();
  message["encoder_data"] = std::move(data);
  return compactJson(message);
}

Tarvo2Sender::Tarvo2Sender()
    : unicastTargets_(kModule, parseTarvo2Destination), wallClock_([] { return WallClock::now(); }) {}

bool Tarvo2Sender::start(const std::string& interfaceText) {
  if (unicastChannel_.create()) unicastChannel_.setReuseAddress(true);
  if (!multicastChannel_.create()) return false;
  multicastChannel_.setReuseAddress(true);
  bool anyInterface = isAnyInterface(interfaceText);
  if (!multicastChannel_.connectGroup(kTarvo2DataGroup, kTarvo2DataPort, anyInterface ? std::string{} : interfaceText)) {
    logError(kModule, std::string("encoder data cannot be sent to ") + kTarvo2DataGroup + ":" +
                          std::to_string(kTarvo2DataPort) + " on interface " +
                          (anyInterface ? std::string("ANY") : interfaceText));
    return false;
  }
  logNotice(kModule, std::string("sending encoder data to ") + kTarvo2DataGroup + ":" +
                         std::to_string(kTarvo2DataPort) + " on interface " +
                         (anyInterface ? std::string("ANY") : interfaceText));
  return true;
}

void Tarvo2Sender::send(const CameraSample& sample) {
  const std::string text = encoderDataText(sample, wallClock_());
  counters.count(multicastChannel_.send(text.data(), text.size()));
  const auto targets = unicastTargets_.snapshot();
  for (const ResolvedDestination& target : *targets) {
    counters.count(unicastChannel_.sendTo(text.data(), text.size(), target.endpoint));
  }
}

void Tarvo2Sender::addDestination(const OutputDestination& text) {
  destinations_.push_back(text);
  unicastTargets_.setList(destinations_);
}

void Tarvo2Sender::removeDestination(std::size_t position) {
  if (position >= destinations_.size()) return;
  destinations_.erase(destinations_.begin() + static_cast<std::ptrdiff_t>(position));
  unicastTargets_.setList(destinations_);
}

void Tarvo2Sender::setWallClock(WallClockSource clock) { wallClock_ = std::move(clock); }

}  // namespace tarvo
