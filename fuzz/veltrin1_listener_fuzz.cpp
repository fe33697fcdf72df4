// A datagram from the Veltrin companion as the link handles it: the JSON check and read,
// "connectReport" and "encoderReport". Every input goes to the long-lived link of the fuzzing entry
// (encoders pile up from input to input and later reports set their values, as with a running
// companion) and to a fresh link whose state is then looked at.
//
// Checks beyond "does not crash":
// - the quick JSON check never refuses a text the JSON library accepts (a valid datagram is never lost);
// - a datagram above the size limit makes no encoder, and one datagram makes at most one;
// - the engine adopts a copy of each encoder with its name, and the command its identify switch
//   queues names the encoder by the very id the companion reported.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "inputs/veltrin1_listener.h"
#include "platform/json_syntax.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvo::setLogLevel(tarvo::LogLevel::Fatal);  // refused datagrams are logged; keep the run quiet
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvo::veltrin1ListenerFuzzInput(data, size);

  // The text as the link reads it: up to the first NUL.
  std::string_view text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  FUZZ_CHECK(tarvo::maybeJsonValue(text) || !nlohmann::json::accept(text.begin(), text.end()));

  tarvo::Veltrin1Listener link("/nonexistent");  // never started: no companion, no socket
  link.handleDatagram(data, size);
  FUZZ_CHECK(link.veltrins.size() <= 1);
  if (size > tarvo::Veltrin1Listener::kMaxDatagramBytes) FUZZ_CHECK(link.veltrins.empty());

  tarvo::EncoderList adopted;
  link.adoptNewEncoders(adopted);
  FUZZ_CHECK(adopted.size() == link.veltrins.size());
  for (std::size_t i = 0; i < adopted.size(); ++i) {
    tarvo::Veltrin1& veltrin = *link.veltrins[i];
    FUZZ_CHECK(adopted[i]->name == veltrin.name);
    adopted[i]->identify.set(true);
    const auto command = nlohmann::json::parse(veltrin.takeQueuedCommand(), nullptr, false);
    FUZZ_CHECK(command.is_object() && command.contains("id") && command["id"] == veltrin.name);
    FUZZ_CHECK(command.contains("type") && command["type"] == "flashLED");
  }
  return 0;
}
