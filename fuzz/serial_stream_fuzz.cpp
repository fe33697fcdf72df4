// The byte stream of a USB CDC serial encoder, as the link parses it, in chunks the way reads deliver
// them.
//
// Checks beyond "does not crash": the values set on the encoder are exactly those of a plain
// reference reading of the stream rules (any non-digit ends a number, a sign only starts one, at most
// 31 characters kept, valid 32-bit decimal only), however the bytes are split into reads.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/encoder_manager.h"
#include "fuzz_check.h"
#include "inputs/serial_encoder_links.h"

namespace {

std::vector<std::int32_t> referenceValues(const std::uint8_t* data, std::size_t size) {
  std::vector<std::int32_t> values;
  std::string number;
  auto finish = [&] {
    if (number.empty()) return;
    std::size_t i = 0;
    bool negative = false;
    if (number[0] == '+' || number[0] == '-') {
      negative = number[0] == '-';
      i = 1;
    }
    bool valid = i < number.size();
    long long magnitude = 0;
    for (; i < number.size() && valid; ++i) {
      if (number[i] < '0' || number[i] > '9') valid = false;
      else if (magnitude <= 10000000000LL) magnitude = magnitude * 10 + (number[i] - '0');
    }
    const long long value = negative ? -magnitude : magnitude;
    if (valid && value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max())
      values.push_back(static_cast<std::int32_t>(value));
    number.clear();
  };
  for (std::size_t k = 0; k < size; ++k) {
    const char c = static_cast<char>(data[k]);
    const bool digit = c >= '0' && c <= '9';
    const bool sign = (c == '+' || c == '-') && number.empty();
    if (digit || sign) {
      if (number.size() < 31) number += c;
    } else {
      finish();
    }
  }
  finish();  // the idle rule ends the last number
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where reads split the rest.
  const std::size_t chunk = 1 + data[0] % 64;
  ++data;
  --size;

  static tarvo::EncoderManager manager;  // never started: the links' registry only
  static tarvo::SerialEncoderLinks links(manager.mutex(), manager);
  static std::uint64_t now;
  now = 0;
  links.clock = [] { return now; };

  tarvo::SerialEncoderLink link;
  auto encoder = std::make_unique<tarvo::EncoderObject>();
  link.encoder = encoder.get();
  std::vector<std::int32_t> seen;
  encoder->rawValue.addListener([&seen](const std::int32_t& v) { seen.push_back(v); });

  for (std::size_t at = 0; at < size; at += chunk) {
    const std::size_t n = size - at < chunk ? size - at : chunk;
    links.parseSerialBytes(link, data + at, n);
    FUZZ_CHECK(link.buffer.size() <= tarvo::SerialEncoderLinks::kMaxNumberChars);
    now += 137;  // the rate window sees time pass
  }
  links.finishSerialNumber(link);
  FUZZ_CHECK(link.buffer.empty());
  FUZZ_CHECK(seen == referenceValues(data, size));
  FUZZ_CHECK(link.rate >= 0.0f);
  return 0;
}
