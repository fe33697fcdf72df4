/*
 * Turns the .csv files of a folder into monotone curves from raw count to lens value and answers
 * queries on them by list position. reload() reads each file within a size limit and hands its
 * text to addMap(), where fromFileText() parses the rows, fits the curve and records its end
 * points. names_ and splines_ run in parallel, with slot 0 for "None", so they must grow together.
 * A query that meets no usable curve falls back to the raw count, an empty string, 0 or null.
 */
#include "lensmap/lens_map_library.h"

#include <interpolation.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <fstream>
#include <system_error>

#include "lensmap/lens_map_file.h"
#include "platform/log.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "LensMap";

bool readWholeFile(const std::filesystem::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = ec ? ec.message() : "not a regular file";
    return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Refuses an oversized file before reading it. When the size cannot be had, ec is set and the
  // limit is left to the check after the read.
  if (!ec && size > LensMapLibrary::kMaxFileBytes) {
    error = "larger than " + std::to_string(LensMapLibrary::kMaxFileBytes) + " bytes, not a lens map";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open";
    return false;
  }
  // At most one byte more than a map may have, whatever the size said a moment ago.
  text.assign(LensMapLibrary::kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Asking for more bytes than the file holds sets eofbit and failbit, which is the normal case
  // here, so only badbit counts as an error.
  if (in.bad()) {
    error = "read error";
    return false;
  }
  // Cuts the zero fill down to the bytes delivered; an empty file gives an empty text and still
  // succeeds.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > LensMapLibrary::kMaxFileBytes) {
    error = "larger than " + std::to_string(LensMapLibrary::kMaxFileBytes) + " bytes, not a lens map";
    return false;
  }
  return true;
}

// Null when ALGLIB refuses the points (fewer than two, equal or too close raw counts, non-finite).
std::shared_ptr<const alglib::spline1dinterpolant> buildMonotone(const std::vector<double>& raws,
                                                           const std::vector<double>& values, std::string& reason) {
  if (raws.size() < 2) {
    reason = std::to_string(raws.size()) + " point(s), at least 2 needed";
    return nullptr;
  }
  // The file holds 32-bit floats; a number beyond their range is no lens value, and the curve
  // through it would overflow.
  auto outOfRange = [](double v) { return !(std::fabs(v) <= std::numeric_limits<float>::max()); };
  // The test negates <=, so NaN, for which that comparison is false, is refused along with
  // infinities and numbers such as 1e39.
  if (std::any_of(raws.begin(), raws.end(), outOfRange) || std::any_of(values.begin(), values.end(), outOfRange)) {
    reason = "a number outside the range of 32-bit floats";
    return nullptr;
  }
  try {
    alglib::real_1d_array x, y;
    x.setcontent(static_cast<alglib::ae_int_t>(raws.size()), raws.data());
    y.setcontent(static_cast<alglib::ae_int_t>(values.size()), values.data());
    auto spline = std::make_shared<alglib::spline1dinterpolant>();
    alglib::spline1dbuildmonotone(x, y, *spline);  // sorts by raw count itself
    // From here the curve is shared as const: copies of a LensMapSpline point to the same fit.
    return spline;
  } catch (const alglib::ap_error& e) {
    reason = "equal raw counts or numbers out of range; interpolation: " + e.msg;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  return nullptr;
}

}  // namespace

double normalisedPosition(const LensMapRange& range, double raw, NormalisedZero zero) {
  // The all-zero range of an unusable map ends here with -1, before any division.
  if (!(range.lowRawValue != range.highRawValue) || !(range.lowRaw < range.highRaw)) return -1.0;
  // The raw count of the end that is 0, and of the end that is 1.
  const bool lowEndLarger = range.lowRawValue > range.highRawValue;
  // The low end is 0 when its value is of the kind `zero` asks for. Take raw 100 at value 500, raw
  // 300 at value 50: with LargerValue raw 150 gives 0.25, with SmallerValue the ends swap and it
  // gives 0.75.
  const bool lowEndIsZero = (zero == NormalisedZero::LargerValue) == lowEndLarger;
  const double zeroRaw = lowEndIsZero ? range.lowRaw : range.highRaw;
  const double oneRaw = lowEndIsZero ? range.highRaw : range.lowRaw;
  // When zeroRaw is the higher count, numerator and denominator are both negative between the
  // ends, so t still runs from 0 to 1.
  const double t = (raw - zeroRaw) / (oneRaw - zeroRaw);
  if (!std::isfinite(t)) return -1.0;
  // At the zero end of a swapped axis 0 / -200 is -0.0, which clamp lets through; adding 0.0 makes
  // it +0.0.
  return std::clamp(t, 0.0, 1.0) + 0.0;  // never -0
}

LensMapSpline LensMapSpline::fromFileText(std::string_view text) {
  LensMapSpline map;
  std::vector<double> raws, values;
  if (lensMapPointsFromRows(readCsvRows(text), raws, values, map.problem_)) {
    map.spline_ = buildMonotone(raws, values, map.problem_);
  }
  if (map.spline_) {
    map.problem_.clear();
    // ALGLIB sorts its own copy of the points, so raws need not be in order here.
    const auto [low, high] = std::minmax_element(raws.begin(), raws.end());
    map.range_.lowRaw = *low;
    map.range_.highRaw = *high;
    // The end values are read from the fitted curve, so spline_ must be set first; without it
    // evaluate() would return the raw counts.
    map.range_.lowRawValue = map.evaluate(*low);
    map.range_.highRawValue = map.evaluate(*high);
  }
  return map;
}

double LensMapSpline::evaluate(double raw) const {
  if (!spline_) return raw;
  try {
    // Points very close together can still make the curve overflow between them: such a value is
    // no lens value, and the raw count goes out as for no map.
    const double value = alglib::spline1dcalc(*spline_, raw);
    return std::isfinite(value) ? value : raw;
  } catch (...) {
    return raw;
  }
}

LensMapLibrary::LensMapLibrary() {
  names_.emplace_back("None");
  splines_.emplace_back();
}

LensMapLibrary::~LensMapLibrary() = default;
LensMapLibrary::LensMapLibrary(LensMapLibrary&&) noexcept = default;
LensMapLibrary& LensMapLibrary::operator=(LensMapLibrary&&) noexcept = default;

void LensMapLibrary::reload(const std::filesystem::path& lensmapsFolder) {
  // Slot 0 is restored in both lists before the folder is looked at, so the early return below
  // leaves a valid library.
  names_.assign(1, "None");
  splines_.clear();
  splines_.emplace_back();

  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(lensmapsFolder, ec)) return;  // no folder: no maps
  std::filesystem::directory_iterator it(lensmapsFolder, ec), end;
  // With the error_code overload a listing failure ends the loop instead of throwing, and the
  // files found until then are still loaded.
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".csv") files.push_back(it->path());
  }
  if (ec) logError(kModule, "Cannot list lens maps in " + pathToUtf8(lensmapsFolder) + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return pathToUtf8(a.filename()) < pathToUtf8(b.filename()); });

  for (const auto& file : files) {
    const std::string name = pathToUtf8(file.filename());
    std::string text, reason;
    if (!readWholeFile(file, text, reason)) {
      logError(kModule, "Cannot read lens map " + pathToUtf8(file) + ": " + reason);
      continue;
    }
    addMap(name, text);
  }
}

void LensMapLibrary::addMap(const std::string& name, std::string_view text) {
  LensMapSpline spline = LensMapSpline::fromFileText(std::string(text));
  if (!spline.usable()) {
    printLine("Lens Map Invalid");
    logWarning(kModule, "Lens map " + name + " is not usable (" + spline.problem() + "); encoders using it send raw counts");
  }
  // Both lists grow even for an unusable map, which keeps one index valid for name and curve.
  names_.push_back(name);
  splines_.push_back(std::move(spline));
}

int LensMapLibrary::positionOf(std::string_view name) const {
  if (name.empty()) return 0;
  // Starts past "None", which therefore gives 0 like an unknown name; of equal names the first one
  // wins.
  for (std::size_t i = 1; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return 0;
}

std::string LensMapLibrary::nameAt(int position) const {
  // The bounds are tested as int before the cast, since -1 as size_t would be a huge index.
  return position >= 1 && position < size() ? names_[static_cast<std::size_t>(position)] : std::string();
}

bool LensMapLibrary::usable(int position) const {
  return position >= 1 && position < size() && splines_[static_cast<std::size_t>(position)].usable();
}

double LensMapLibrary::evaluate(int position, double raw) const {
  if (position < 1 || position >= size()) return raw;
  return splines_[static_cast<std::size_t>(position)].evaluate(raw);
}

const LensMapRange* LensMapLibrary::range(int position) const {
  // The pointer leads into splines_, so reload(), addMap() or assigning another library may
  // invalidate it.
  return usable(position) ? &splines_[static_cast<std::size_t>(position)].range() : nullptr;
}

}  // namespace tarvo
