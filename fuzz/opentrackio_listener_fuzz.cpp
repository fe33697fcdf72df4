// A datagram on an OpenTrackIO input socket as the input handles it (header, checksum, segments put
// together), and the same bytes as a whole message's JSON text. Every input goes to the long-lived
// input of the fuzzing entry (segments of one sender follow on from input to input) and to a fresh one.
//
// Checks beyond "does not crash":
// - a datagram whose checksum fails makes no encoder;
// - a message makes at most three encoders, each named "OTIO <label> Focus/Iris/Zoom";
// - a message nested deeper than the limit makes none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "inputs/opentrackio_listener.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvo::setLogLevel(tarvo::LogLevel::Fatal);
  return 0;
}

namespace {

bool checksumHolds(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return false;
  unsigned sum1 = 0, sum2 = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (i == 14 || i == 15) continue;
    sum1 = (sum1 + data[i]) & 0xFF;
    sum2 = (sum2 + sum1) & 0xFF;
  }
  return data[14] == sum2 && data[15] == sum1;
}

void checkNames(const tarvo::EncoderList& adopted) {
  FUZZ_CHECK(adopted.size() <= 3);
  for (const auto& e : adopted) {
    const std::string_view name = e->name;
    FUZZ_CHECK(name.substr(0, 5) == "OTIO ");
    FUZZ_CHECK(name.ends_with(" Focus") || name.ends_with(" Iris") || name.ends_with(" Zoom"));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvo::openTrackIOListenerFuzzInput(data, size);

  {
    tarvo::OpenTrackIOListener input;  // never started: no socket
    input.handleBytes(data, size, tarvo::Ipv4Endpoint{0x0A000015, 55555}, false, 1);
    tarvo::EncoderList adopted;
    input.adoptNewEncoders(adopted);
    if (!checksumHolds(data, size)) FUZZ_CHECK(adopted.empty());
    checkNames(adopted);
  }
  {
    tarvo::OpenTrackIOListener input;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const char* refusal = input.handleMessage(text, false, 1);
    tarvo::EncoderList adopted;
    input.adoptNewEncoders(adopted);
    if (refusal != nullptr && std::string_view(refusal) == "JSON nested too deep") FUZZ_CHECK(adopted.empty());
    checkNames(adopted);
  }
  return 0;
}
