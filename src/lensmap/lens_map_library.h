// The lens-map library: every map file of the lensmaps folder turned into a monotone piecewise-cubic
// interpolant from raw encoder count to lens value (focus cm, iris f-stop, zoom mm).
//
// Positions: 0 is the permanent "None"; position i >= 1 is the i-th .csv file of the folder, the
// listing sorted by file name (byte order) so positions are the same on every platform. A file that
// holds no usable map (too few points, equal raw counts, a missing or short second row, no rows, a
// number beyond the range of 32-bit floats)
// keeps its position, so the positions after it do not shift, but is not usable: evaluate() then
// returns the raw count, the same as no map. A file that cannot be read at all gets no position.
//
// Threads: the EncoderManager's copy is guarded by its lock. The manager builds a fresh library with
// reload() without the lock (files read, curves fitted) and swaps it in under the lock; evaluate()
// runs on the worker at each tick.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace alglib {
class spline1dinterpolant;
}

namespace tarvo {

// The calibrated range of a map: the raw counts of its two end points (the lowest and the highest raw
// count of the file) and the lens values there. What normalised encoder positions are measured over.
struct LensMapRange {
  double lowRaw = 0;
  double lowRawValue = 0;
  double highRaw = 0;
  double highRawValue = 0;
};

// Which end of an axis is 0 in a normalised encoder position, by the lens value there: focus 0 is the
// far end (the larger distance), iris 0 the open end (the smaller f-stop), zoom 0 the wide end (the
// smaller focal length).
enum class NormalisedZero { LargerValue, SmallerValue };

// The raw count as a position 0..1 over the range (clamped), 0 at the end `zero` names. The direction
// comes from the lens values at the two ends, whichever way the raw counts run; a map whose two ends
// have the same value has no direction: -1.
double normalisedPosition(const LensMapRange& range, double raw, NormalisedZero zero);

// The interpolant of one map file: what reload() keeps for each file, and what the editor draws
// before a map is saved, so both follow the very same curve.
class LensMapSpline {
 public:
  LensMapSpline() = default;  // not usable
  // The map a file with this text makes (column 0 skipped, points sorted by raw count). Not usable,
  // with the reason, when the text holds no map: fewer than two points, equal or too close raw
  // counts, a missing or short second row.
  static LensMapSpline fromFileText(std::string_view text);

  bool usable() const { return spline_ != nullptr; }
  const std::string& problem() const { return problem_; }
  // The lens value at the raw count; `raw` unchanged when not usable. Never throws.
  double evaluate(double raw) const;
  // The two end points; all 0 when not usable.
  const LensMapRange& range() const { return range_; }

 private:
  std::shared_ptr<const alglib::spline1dinterpolant> spline_;
  LensMapRange range_;
  std::string problem_;
};

class LensMapLibrary {
 public:
  LensMapLibrary();  // holds "None" only
  ~LensMapLibrary();
  LensMapLibrary(LensMapLibrary&&) noexcept;
  LensMapLibrary& operator=(LensMapLibrary&&) noexcept;
  LensMapLibrary(const LensMapLibrary&) = delete;
  LensMapLibrary& operator=(const LensMapLibrary&) = delete;

  // A map file is two lines of numbers; anything larger than this is not a lens map and is refused
  // unread, like a file that cannot be read (it gets no position).
  static constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;

  // Rebuilds the list from the folder; a missing folder leaves only "None". Prints "Lens Map Invalid"
  // for each file that does not make a map and logs why (module "LensMap").
  void reload(const std::filesystem::path& lensmapsFolder);

  // Appends the map made from one file's text under `name` (the position after the last), usable or
  // not, as reload() does for each file it reads.
  void addMap(const std::string& name, std::string_view text);

  // "None", then the file names with their ".csv" extension.
  const std::vector<std::string>& names() const { return names_; }
  int size() const { return static_cast<int>(names_.size()); }
  // The position of the map with this file name; 0 for "", "None" and a name not in the list.
  int positionOf(std::string_view name) const;
  // The file name at the position; "" for 0 and a position outside the list.
  std::string nameAt(int position) const;

  // True for 1 <= position < size() when that file made a map.
  bool usable(int position) const;

  // The lens value at the raw count. A position that is 0, outside the list or not usable returns
  // `raw` unchanged, and so does a curve that gives no finite value there. Outside the calibrated range the map holds its first or last value. Never throws.
  double evaluate(int position, double raw) const;
  // The calibrated range of a usable map; null for any other position. Worker thread, no allocation.
  const LensMapRange* range(int position) const;

 private:
  std::vector<std::string> names_;
  std::vector<LensMapSpline> splines_;
};

}  // namespace tarvo
