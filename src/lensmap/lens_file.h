// Lens files: the calibrated optics of one lens over its zoom and focus rings, and their smooth
// evaluation at a camera's zoom and focus at every tick.
//
// A lens file "<name>.csv" in the folder lensfiles (beside lensmaps) is UTF-8 text, LF or CR LF:
//
//   # make: Ardent
//   # model: Zoom 24-290
//   # serialNumber: 1234
//   zoom_mm,focus_cm,focal_length_mm,k1
//   24,50,24.9,-0.041
//   ...
//
// Lines starting with "#" are comments, except "# make:", "# model:" and "# serialNumber:", which
// name the lens. The first other line is the header: column names in any order, zoom_mm and focus_cm
// required, any of focal_length_mm, entrance_pupil_m, k1, k2, k3, p1, p2, projection_x_mm,
// projection_y_mm, overscan. Each further line is one calibration point, and the points form a full
// grid: every distinct zoom with every distinct focus, once. One zoom or one focus is a grid in the
// other ring; one line is a constant lens. Blank lines are skipped.
//
// A file that breaks a rule (an unknown or repeated column, a cell that is not a finite number, a
// missing or repeated node, more than 64 values in a ring, more than 1 MiB) is not usable; problem()
// says why, with the line number.
//
// Units: zoom in millimetres and focus in centimetres, as the lens maps give them; the columns in the
// units their names say (entrance pupil in metres, projection offset in millimetres).
//
// Threads: a LensFile is built and fitted off the worker (LensFileLibrary::reload) and never changes
// after; any thread may evaluate it at once, each with its own LensFileBuffer.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/camera.h"

namespace alglib {
class spline2dinterpolant;
class real_1d_array;
}  // namespace alglib

namespace tarvo {

// The header names of the value columns, in LensFileValue order.
inline constexpr std::array<const char*, kLensValueCount> kLensFileColumnNames{
    "focal_length_mm", "entrance_pupil_m", "k1", "k2", "k3", "p1", "p2", "projection_x_mm", "projection_y_mm",
    "overscan"};

// Where one camera's evaluation lands: ALGLIB's output vector, sized once for every column so that
// evaluating never allocates. One per camera (the worker) or per drawing (the window).
class LensFileBuffer {
 public:
  LensFileBuffer();
  ~LensFileBuffer();
  LensFileBuffer(LensFileBuffer&&) noexcept;
  LensFileBuffer& operator=(LensFileBuffer&&) noexcept;
  LensFileBuffer(const LensFileBuffer&) = delete;
  LensFileBuffer& operator=(const LensFileBuffer&) = delete;

  alglib::real_1d_array& values() { return *values_; }

 private:
  std::unique_ptr<alglib::real_1d_array> values_;
};

class LensFile {
 public:
  static constexpr std::uintmax_t kMaxFileBytes = 1024 * 1024;
  static constexpr int kMaxRingValues = 64;

  // The lens file a text makes: read, checked and fitted. Never throws; a text that breaks a rule
  // gives a file that is not usable, with the reason.
  static LensFile fromText(std::string name, std::string_view text);
  // A file that could not be read at all, with the reason.
  static LensFile refused(std::string name, std::string why);

  const std::string& name() const { return name_; }
  bool usable() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }  // "line 7: ...", "" when usable

  const std::shared_ptr<const LensIdentity>& identity() const { return identity_; }
  std::uint16_t columns() const { return columns_; }  // bit per LensFileValue the file has
  // The grid's distinct values, ascending (zoom mm, focus cm); empty when not usable.
  const std::vector<double>& zooms() const { return zooms_; }
  const std::vector<double>& focuses() const { return focuses_; }
  // The value of a column at node (zoom i, focus j); the file's number.
  double node(int column, std::size_t zoomIndex, std::size_t focusIndex) const;

  // The lens at this zoom (mm) and focus (cm), each clamped to the grid's range. A ring without a
  // value (nullptr) takes the grid's only value in it, or for focus its largest (infinity); a zoom
  // lens without a zoom value has no values (out.columns 0), and so has a lens whose zoom or focus is
  // not a number in a ring of more than one node; an infinity clamps to the grid's end. `out.identity`
  // is set for a usable file
  // either way. Allocates nothing once `buffer` exists; never throws.
  void evaluate(const double* zoomMm, const double* focusCm, LensFileBuffer& buffer, ResolvedLens& out) const;

 private:
  std::string name_;
  std::string problem_;
  std::shared_ptr<const LensIdentity> identity_;
  std::uint16_t columns_ = 0;
  std::vector<int> valueColumns_;  // the LensFileValue of each fitted column, in fitting order
  std::vector<double> zooms_;
  std::vector<double> focuses_;
  std::vector<double> nodes_;  // [(focus j * zooms + zoom i) * fitted columns + c]
  std::shared_ptr<const alglib::spline2dinterpolant> spline_;  // null for a 1 x 1 grid or no columns
};

// Every lens file of the lensfiles folder, sorted by file name (byte order). A file that cannot be
// read at all is listed too, not usable, so the window can say why.
class LensFileLibrary {
 public:
  // Rebuilds the list from the folder (a missing folder: none), logging each file that is not usable
  // once (module "LensFile"). Reads and fits: call it without the manager's lock.
  void reload(const std::filesystem::path& lensfilesFolder);
  // Appends the file a text makes (tests, the benchmark); keeps the name order only if the caller does.
  void addFile(std::string name, std::string_view text);

  const std::vector<std::shared_ptr<const LensFile>>& files() const { return files_; }
  // The file of that name; null for "", "None" and a name not in the list.
  std::shared_ptr<const LensFile> find(std::string_view name) const;

 private:
  std::vector<std::shared_ptr<const LensFile>> files_;
};

}  // namespace tarvo
