// Turning a number a device reports into an encoder's 32-bit raw count, the same way for every
// device family that reports JSON numbers.
//
// Integers keep their low 32 bits. Fractions are truncated toward zero; a value beyond the 32-bit
// range is held at its ends (a plain conversion would be undefined), and not-a-number gives 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tarvo {

inline std::int32_t rawCountFromInteger(std::uint64_t value) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(value)); }
inline std::int32_t rawCountFromInteger(std::int64_t value) { return rawCountFromInteger(static_cast<std::uint64_t>(value)); }

inline std::int32_t rawCountFromReal(double value) {
  if (std::isnan(value)) return 0;
  const double truncated = std::trunc(value);
  if (truncated >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (truncated <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(truncated);
}

}  // namespace tarvo
