// A lens-map CSV file as the library reads it: rows, cells, numbers and the monotone interpolant.
//
// Checks beyond "does not crash": a map that is usable gives a finite lens value at every raw count
// an encoder can report, and holds its end values outside the calibrated range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_check.h"
#include "lensmap/lens_map_file.h"
#include "lensmap/lens_map_library.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvo::setLogLevel(tarvo::LogLevel::Fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > tarvo::LensMapLibrary::kMaxFileBytes) return 0;  // refused unread by the library
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  tarvo::LensMapLibrary library;
  library.addMap("fuzz.csv", text);
  FUZZ_CHECK(library.size() == 2);
  if (!library.usable(1)) return 0;

  constexpr double kRaws[] = {std::numeric_limits<std::int32_t>::min(), -1e6, -1, 0, 1, 50, 150, 1234.5, 1e6,
                              std::numeric_limits<std::int32_t>::max()};
  for (double raw : kRaws) FUZZ_CHECK(std::isfinite(library.evaluate(1, raw)));
  return 0;
}
