// Event-driven waits for the link tests: a condition checked every millisecond until it holds or a
// generous limit has passed (links run on their own threads; a loaded machine may be slow).
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tarvo::test {

// True as soon as `done()` holds; false when it still does not after limitMicros.
template <typename Done>
bool waitFor(Done done, std::uint64_t limitMicros = 10000000) {
  const std::uint64_t deadline = elapsedMicros() + limitMicros;
  while (elapsedMicros() < deadline) {
    if (done()) return true;
    sleepForMicros(1000);
  }
  return done();
}

}  // namespace tarvo::test
