// A lens file as the library reads it: comments and names, the header, cells, the full-grid check and
// the bicubic fit of every column.
//
// Checks beyond "does not crash": a usable file has a full grid of at most 64 x 64 nodes with rising
// ring values, and evaluating it anywhere (inside, at the nodes, far outside, a ring unknown) gives
// only columns the file has, each a finite number, and at a node the node's own number.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "fuzz_check.h"
#include "lensmap/lens_file.h"
#include "platform/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvo::setLogLevel(tarvo::LogLevel::Fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const LensFile file = LensFile::fromText("fuzz.csv", text);
  LensFileBuffer buffer;
  ResolvedLens lens;
  if (!file.usable()) {
    FUZZ_CHECK(!file.problem().empty());
    const double z = 50;
    file.evaluate(&z, &z, buffer, lens);
    FUZZ_CHECK(lens.columns == 0 && !lens.present());
    return 0;
  }
  const auto& zooms = file.zooms();
  const auto& focuses = file.focuses();
  FUZZ_CHECK(!zooms.empty() && !focuses.empty());
  FUZZ_CHECK(zooms.size() <= LensFile::kMaxRingValues && focuses.size() <= LensFile::kMaxRingValues);
  for (std::size_t i = 1; i < zooms.size(); ++i) FUZZ_CHECK(zooms[i - 1] < zooms[i]);
  for (std::size_t j = 1; j < focuses.size(); ++j) FUZZ_CHECK(focuses[j - 1] < focuses[j]);

  auto check = [&](const double* zoom, const double* focus) {
    file.evaluate(zoom, focus, buffer, lens);
    FUZZ_CHECK(lens.present());
    FUZZ_CHECK((lens.columns & ~file.columns()) == 0);
    for (int v = 0; v < kLensValueCount; ++v)
      if (lens.has(v)) FUZZ_CHECK(std::isfinite(lens.values[static_cast<std::size_t>(v)]));
  };
  constexpr double kFar = std::numeric_limits<double>::max();
  const double probes[] = {-kFar, -1, 0, 0.5, 35, 1e3, kFar, std::numeric_limits<double>::quiet_NaN()};
  for (double z : probes)
    for (double f : probes) check(&z, &f);
  for (double f : probes) check(nullptr, &f);
  check(nullptr, nullptr);
  // At a node: the node's own number, where the fit stays finite.
  const double z = zooms[zooms.size() / 2];
  const double f = focuses[focuses.size() / 2];
  file.evaluate(&z, &f, buffer, lens);
  for (int v = 0; v < kLensValueCount; ++v) {
    if (!lens.has(v)) continue;
    // Rounding grows with the largest number of the column, not with the node's own.
    double scale = 1;
    for (std::size_t i = 0; i < zooms.size(); ++i)
      for (std::size_t j = 0; j < focuses.size(); ++j) scale = std::fmax(scale, std::fabs(file.node(v, i, j)));
    const double expected = file.node(v, zooms.size() / 2, focuses.size() / 2);
    const double got = lens.values[static_cast<std::size_t>(v)];
    FUZZ_CHECK(std::fabs(got - expected) <= 1e-5 * scale);
  }
  return 0;
}
