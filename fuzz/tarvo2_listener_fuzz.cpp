// A TARVO 2 device datagram as the listener handles it: the JSON check and read, readings, device
// reports with their ZEFRA entries and timecode, announcements. Every input goes to the long-lived
// listener of the fuzzing entry (device encoders pile up from input to input, as on the network) and
// to a fresh listener whose state is then looked at.
//
// Checks beyond "does not crash":
// - the quick JSON check never refuses a text the JSON library accepts (a valid datagram is never lost);
// - a datagram above the size limit changes nothing; every device encoder is named "...@<sender>" and
//   waits for adoption; the timecode counts as active exactly when it is not "Free Run";
// - the same datagram handled again makes no new encoder and leaves the same values and timecode;
// - the engine adopts one copy of each new encoder, with its name and value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "net/tarvo2_listener.h"
#include "platform/json_syntax.h"
#include "platform/log.h"

namespace {

const std::string kSender = "10.0.0.21";

std::map<std::string, std::int32_t> encoderValues(const tarvo::Tarvo2Listener& listener) {
  std::map<std::string, std::int32_t> values;
  for (const auto& [name, encoder] : listener.deviceEncoders) values[name] = encoder->rawValue.get();
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvo::setLogLevel(tarvo::LogLevel::Fatal);  // refused datagrams are logged; keep the run quiet
  // An announcement prints a line and the result of sending the definition (no socket here, so -1);
  // libFuzzer writes to standard error only.
  FILE* quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvo::tarvo2ListenerFuzzInput(data, size);

  // The text as the listener reads it: up to the first NUL, after a byte-order mark.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  FUZZ_CHECK(tarvo::maybeJsonValue(text) || !nlohmann::json::accept(text.begin(), text.end()));

  tarvo::Tarvo2Listener listener;
  listener.handleDatagram(data, size, kSender);
  const auto values = encoderValues(listener);
  const std::string timecode = listener.timecodeText();
  FUZZ_CHECK(listener.timecodeActive() == (timecode != tarvo::kFreeRun));
  if (size > tarvo::Tarvo2Listener::kMaxDatagramBytes) {
    FUZZ_CHECK(values.empty());
    FUZZ_CHECK(timecode == tarvo::kFreeRun);
  }
  FUZZ_CHECK(values.size() <= tarvo::Tarvo2Listener::kMaxDeviceEncoders);
  FUZZ_CHECK(listener.newEncoderNames.size() == values.size());
  for (const auto& [name, value] : values) FUZZ_CHECK(name.ends_with("@" + kSender));

  listener.handleDatagram(data, size, kSender);
  FUZZ_CHECK(encoderValues(listener) == values);
  FUZZ_CHECK(listener.newEncoderNames.size() == values.size());
  FUZZ_CHECK(listener.timecodeText() == timecode);

  tarvo::EncoderList adopted;
  listener.adoptNewEncoders(adopted);
  FUZZ_CHECK(listener.newEncoderNames.empty());
  FUZZ_CHECK(adopted.size() == values.size());
  for (const auto& encoder : adopted) {
    auto found = values.find(encoder->name);
    FUZZ_CHECK(found != values.end() && encoder->rawValue.get() == found->second);
  }
  return 0;
}
