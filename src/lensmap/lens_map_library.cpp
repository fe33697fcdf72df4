#include "lensmap/lens_map_library.h"

#include <interpolation.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "lensmap/lens_map_file.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "LensMap";

bool readWholeFile(const std::filesystem::path& path, std::string& text, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = ec ? ec.message() : "not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open";
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    error = "read error";
    return false;
  }
  text = std::move(content).str();
  return true;
}

// Null when ALGLIB refuses the points (fewer than two, equal or too close raw counts, non-finite).
std::shared_ptr<const alglib::spline1dinterpolant> buildMonotone(const std::vector<double>& raws,
                                                           const std::vector<double>& values, std::string& reason) {
  if (raws.size() < 2) {
    reason = std::to_string(raws.size()) + " point(s), at least 2 needed";
    return nullptr;
  }
  try {
    alglib::real_1d_array x, y;
    x.setcontent(static_cast<alglib::ae_int_t>(raws.size()), raws.data());
    y.setcontent(static_cast<alglib::ae_int_t>(values.size()), values.data());
    auto spline = std::make_shared<alglib::spline1dinterpolant>();
    alglib::spline1dbuildmonotone(x, y, *spline);  // sorts by raw count itself
    return spline;
  } catch (const alglib::ap_error& e) {
    reason = "equal raw counts or numbers out of range; interpolation: " + e.msg;
  } catch (const std::exception& e) {
    reason = e.what();
  }
  return nullptr;
}

}  // namespace

LensMapSpline LensMapSpline::fromFileText(std::string_view text) {
  LensMapSpline map;
  std::vector<double> raws, values;
  if (lensMapPointsFromRows(readCsvRows(text), raws, values, map.problem_)) {
    map.spline_ = buildMonotone(raws, values, map.problem_);
  }
  if (map.spline_) map.problem_.clear();
  return map;
}

double LensMapSpline::evaluate(double raw) const {
  if (!spline_) return raw;
  try {
    return alglib::spline1dcalc(*spline_, raw);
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
  names_.assign(1, "None");
  splines_.clear();
  splines_.emplace_back();

  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::is_directory(lensmapsFolder, ec)) return;  // no folder: no maps
  std::filesystem::directory_iterator it(lensmapsFolder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".csv") files.push_back(it->path());
  }
  if (ec) logError(kModule, "Cannot list lens maps in " + lensmapsFolder.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().string() < b.filename().string(); });

  for (const auto& file : files) {
    const std::string name = file.filename().string();
    std::string text, reason;
    if (!readWholeFile(file, text, reason)) {
      logError(kModule, "Cannot read lens map " + file.string() + ": " + reason);
      continue;
    }
    LensMapSpline spline = LensMapSpline::fromFileText(text);
    if (!spline.usable()) {
      printLine("Lens Map Invalid");
      logWarning(kModule, "Lens map " + name + " is not usable (" + spline.problem() +
                              "); encoders using it send raw counts");
    }
    names_.push_back(name);
    splines_.push_back(std::move(spline));
  }
}

bool LensMapLibrary::usable(int position) const {
  return position >= 1 && position < size() && splines_[static_cast<std::size_t>(position)].usable();
}

double LensMapLibrary::evaluate(int position, double raw) const {
  if (position < 1 || position >= size()) return raw;
  return splines_[static_cast<std::size_t>(position)].evaluate(raw);
}

}  // namespace tarvo
