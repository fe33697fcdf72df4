// Test helper for the OpenTrackIO datagram tests: big-endian header fields read from received bytes,
// and the Fletcher-16 check over everything but the checksum bytes themselves (offsets 14 and 15).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tarvo::test {

inline std::uint16_t be16(const std::string& d, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(d[at]) << 8) | static_cast<unsigned char>(d[at + 1]));
}

inline std::uint32_t be32(const std::string& d, std::size_t at) {
  return (std::uint32_t{be16(d, at)} << 16) | be16(d, at + 2);
}

inline bool checksumValid(const std::string& d) {
  unsigned sum1 = 0, sum2 = 0;
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i == 14 || i == 15) continue;
    sum1 = (sum1 + static_cast<unsigned char>(d[i])) % 256;
    sum2 = (sum2 + sum1) % 256;
  }
  return static_cast<unsigned char>(d[14]) == sum2 && static_cast<unsigned char>(d[15]) == sum1;
}

}  // namespace tarvo::test
