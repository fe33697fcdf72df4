// A datagram on a FreeD input port as the input handles it: the D1 checks and the encoders a message
// makes. Every input goes to the long-lived input of the fuzzing entry (encoders pile up as with a
// running camera) and to a fresh one whose state is then looked at.
//
// Checks beyond "does not crash":
// - only a 29-byte D1 message with a right checksum is taken, and it makes two or three encoders
//   named after its camera id, holding its counts;
// - anything refused makes no encoder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "inputs/freed_listener.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvo::setLogLevel(tarvo::LogLevel::Fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tarvo::freeDListenerFuzzInput(data, size);

  tarvo::FreeDListener input;  // never started: no socket
  const char* refusal = input.handleBytes(data, size, 1);
  tarvo::EncoderList adopted;
  input.adoptNewEncoders(adopted);
  if (refusal != nullptr) {
    FUZZ_CHECK(adopted.empty());
    return 0;
  }
  FUZZ_CHECK(size == 29 && data[0] == 0xD1);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 28; ++i) sum += data[i];
  FUZZ_CHECK(static_cast<std::uint8_t>(0x40u - sum) == data[28]);
  const std::string prefix = "FreeD " + std::to_string(data[1]) + " ";
  const bool iris = data[26] != 0 || data[27] != 0;
  FUZZ_CHECK(adopted.size() == (iris ? 3u : 2u));
  FUZZ_CHECK(adopted[0]->name == prefix + "Zoom");
  FUZZ_CHECK(adopted[0]->rawValue.get() == ((data[20] << 16) | (data[21] << 8) | data[22]));
  FUZZ_CHECK(adopted[1]->name == prefix + "Focus");
  FUZZ_CHECK(adopted[1]->rawValue.get() == ((data[23] << 16) | (data[24] << 8) | data[25]));
  if (iris) FUZZ_CHECK(adopted[2]->name == prefix + "Iris" && adopted[2]->rawValue.get() == ((data[26] << 8) | data[27]));
  return 0;
}
