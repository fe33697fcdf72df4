/*
 * Turns the CSV text of a lens calibration into a grid of nodes, fits one bicubic spline with all
 * value columns over it, and evaluates that at a zoom and focus. fromText collects points, sorts
 * the distinct ring values, places each point at its node and then fits; the first broken rule
 * ends it with problem_ set and the grid emptied. evaluate only reads the finished file and writes
 * to the caller's buffer and result. reload builds such files from a folder and keeps the refused
 * ones too; find shares ownership, so a file in use outlives the next reload.
 */
#include "lensmap/lens_file.h"

#include <interpolation.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <tuple>
#include <utility>

#include "platform/log.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "LensFile";
// Negative, so that neither ring column can be mistaken for a value column, whose number is an
// index from 0 upward.
constexpr int kZoomColumn = -1;
constexpr int kFocusColumn = -2;

// '\r' counts as blank, so trimming a line that was cut at '\n' also removes the CR of a CR LF
// ending.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Gives one cell more than there are commas, so at least one even for an empty line: "24,,50,"
// becomes "24", "", "50", "". Empty cells are kept for the caller to refuse; dropping them would
// shift later values into the wrong column. Quotes have no meaning here. The cells are views into
// the line and live only as long as its text.
std::vector<std::string_view> splitCells(std::string_view line) {
  std::vector<std::string_view> cells;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    cells.push_back(trimmed(line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return cells;
}

// The whole cell as a finite decimal number within the range of 32-bit floats (the values go out as
// floats); nothing else in the cell.
bool readCell(std::string_view cell, double& value) {
  // from_chars takes a leading '-' but not a '+', so the plus is removed first.
  if (!cell.empty() && cell.front() == '+') cell.remove_prefix(1);
  if (cell.empty()) return false;
  const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), value);
  // The end check refuses trailing text such as "24mm", where from_chars stops after 24 without an
  // error. The isfinite check is needed because from_chars accepts "inf" and "nan".
  return error == std::errc() && end == cell.data() + cell.size() && std::isfinite(value) &&
         std::fabs(value) <= std::numeric_limits<float>::max();
}

std::string lineText(std::size_t line) { return "line " + std::to_string(line) + ": "; }

// Without a precision, to_chars writes the shortest text that reads back as the same double, so
// messages show 24.9 and not a rounded or padded form.
std::string numberText(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("?");
}

// "# make: Ardent" gives the key "make" and the text "Ardent"; false for any other comment.
bool identityComment(std::string_view line, LensIdentity& identity) {
  // The caller must pass a line that starts with '#': removing a prefix from an empty view is
  // undefined.
  line.remove_prefix(1);  // '#'
  line = trimmed(line);
  // Splits at the first colon, so "# model: A: B" keeps "A: B" as its text. Keys are
  // case-sensitive, and a repeated key overwrites the earlier text.
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view key = trimmed(line.substr(0, colon));
  const std::string text(trimmed(line.substr(colon + 1)));
  if (key == "make") {
    identity.make = text;
  } else if (key == "model") {
    identity.model = text;
  } else if (key == "serialNumber") {
    identity.serialNumber = text;
  } else {
    return false;
  }
  return true;
}

// The value must be in the ring, which must be sorted. The search is exact: the rings hold the
// same doubles the points were read as, so no tolerance is needed.
std::size_t indexOf(const std::vector<double>& sorted, double value) {
  return static_cast<std::size_t>(std::lower_bound(sorted.begin(), sorted.end(), value) - sorted.begin());
}

// A second abscissa for a ring with one value: ALGLIB fits grids of at least 2 x 2, and data repeated
// along that ring is constant along it, so the value at the only node is the node's.
double partner(double value) { return value + std::max(1.0, std::fabs(value)); }

}  // namespace

// The vector has room for every value column, so it fits any lens file and one buffer can serve
// different files in turn.
LensFileBuffer::LensFileBuffer() : values_(std::make_unique<alglib::real_1d_array>()) {
  values_->setlength(kLensValueCount);
}
LensFileBuffer::~LensFileBuffer() = default;
LensFileBuffer::LensFileBuffer(LensFileBuffer&&) noexcept = default;
LensFileBuffer& LensFileBuffer::operator=(LensFileBuffer&&) noexcept = default;

LensFile LensFile::fromText(std::string name, std::string_view text) {
  LensFile file;
  file.name_ = std::move(name);
  // Leaves the name and the reason but an empty grid. It moves the file out, so each use must
  // return its result at once and not touch the file again. The spline and the identity need no
  // clearing, as they are set only after the last check that can fail.
  auto fail = [&file](std::string why) {
    file.problem_ = std::move(why);
    file.zooms_.clear();
    file.focuses_.clear();
    file.nodes_.clear();
    file.valueColumns_.clear();
    file.columns_ = 0;
    return std::move(file);
  };
  if (text.size() > kMaxFileBytes) return fail("larger than 1 MiB, not a lens file");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a byte-order mark

  LensIdentity identity;
  // Also serves as the parser's state: while it is empty, the next line that is neither blank nor
  // a comment is the header.
  std::vector<int> header;  // per cell: kZoomColumn, kFocusColumn or a LensFileValue
  struct Point {
    double zoom;
    double focus;
    std::size_t line;
    std::array<double, kLensValueCount> values;
  };
  std::vector<Point> points;
  std::size_t lineNumber = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its '\n'. It then ends at the text's end, and start moves past the
    // size, which stops the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmed(text.substr(start, end - start));
    start = end + 1;
    // Counted before blank lines and comments are skipped, so the numbers in messages match what a
    // text editor shows. The first line is 1, which leaves 0 free to mean "no line" in lineOf.
    ++lineNumber;
    if (line.empty()) continue;
    if (line.front() == '#') {
      // The result is not needed: a comment that names nothing is skipped like one that does.
      // Identity comments therefore count anywhere in the file, even after the points.
      identityComment(line, identity);
      continue;
    }
    const std::vector<std::string_view> cells = splitCells(line);
    if (header.empty()) {
      std::uint16_t seen = 0;
      bool zoom = false, focus = false;
      for (std::string_view cell : cells) {
        int column;
        if (cell == "zoom_mm") {
          if (zoom) return fail(lineText(lineNumber) + "the column zoom_mm appears twice");
          zoom = true;
          column = kZoomColumn;
        } else if (cell == "focus_cm") {
          if (focus) return fail(lineText(lineNumber) + "the column focus_cm appears twice");
          focus = true;
          column = kFocusColumn;
        } else {
          const auto found = std::find_if(kLensFileColumnNames.begin(), kLensFileColumnNames.end(),
                                          [cell](const char* known) { return cell == known; });
          if (found == kLensFileColumnNames.end())
            return fail(lineText(lineNumber) + "unknown column \"" + std::string(cell) + "\"");
          // The position in the name list is the LensFileValue itself, so the order of the names
          // must match that enum.
          column = static_cast<int>(found - kLensFileColumnNames.begin());
          if ((seen >> column) & 1u) return fail(lineText(lineNumber) + "the column " + std::string(cell) + " appears twice");
          // One bit per column found: focal_length_mm at position 0 and k1 at position 2 give 1 +
          // 4 = 5. The same mask becomes columns_.
          seen = static_cast<std::uint16_t>(seen | (1u << column));
        }
        header.push_back(column);
      }
      if (!zoom || !focus) return fail(lineText(lineNumber) + "the header needs the columns zoom_mm and focus_cm");
      file.columns_ = seen;
      continue;
    }
    if (cells.size() != header.size())
      return fail(lineText(lineNumber) + std::to_string(cells.size()) + " cells, the header has " +
                  std::to_string(header.size()));
    // The values start at zero, but only those of columns in the header are copied to the nodes,
    // so a missing column is never taken for a measured 0.
    Point point{0, 0, lineNumber, {}};
    for (std::size_t c = 0; c < cells.size(); ++c) {
      double value = 0;
      if (!readCell(cells[c], value))
        return fail(lineText(lineNumber) + "\"" + std::string(cells[c]) + "\" is not a finite number");
      if (header[c] == kZoomColumn) {
        point.zoom = value;
      } else if (header[c] == kFocusColumn) {
        point.focus = value;
      } else {
        point.values[static_cast<std::size_t>(header[c])] = value;
      }
    }
    points.push_back(point);
  }
  if (header.empty()) return fail("no header line");
  if (points.empty()) return fail("no calibration points");

  // The rings' distinct values, checked for their number in the order the lines give them.
  for (const Point& point : points) {
    for (auto [ring, value, label] : {std::tuple{&file.zooms_, point.zoom, "zoom"}, std::tuple{&file.focuses_, point.focus, "focus"}}) {
      if (std::find(ring->begin(), ring->end(), value) != ring->end()) continue;
      // Tested before the value is added, so the 64th distinct value still fits and the 65th
      // fails. This limits the grid to 4096 nodes before the node arrays are allocated.
      if (static_cast<int>(ring->size()) == kMaxRingValues)
        return fail(lineText(point.line) + "more than " + std::to_string(kMaxRingValues) + " " + label +
                    " values (at most 64 x 64 nodes)");
      ring->push_back(value);
    }
  }
  // Sorting must come before the nodes are placed, as indexOf searches by halves, and before the
  // fit, which needs ascending abscissas. It also lets evaluate use front() and back() as the
  // range.
  std::sort(file.zooms_.begin(), file.zooms_.end());
  std::sort(file.focuses_.begin(), file.focuses_.end());

  const std::size_t nz = file.zooms_.size();
  const std::size_t nf = file.focuses_.size();
  // Fitted columns follow LensFileValue order, not header order: a header with k1 before
  // focal_length_mm still gives {0, 2}.
  for (int v = 0; v < kLensValueCount; ++v)
    if ((file.columns_ >> v) & 1u) file.valueColumns_.push_back(v);
  const std::size_t d = file.valueColumns_.size();
  std::vector<std::size_t> lineOf(nz * nf, 0);
  file.nodes_.assign(nz * nf * d, 0.0);
  for (const Point& point : points) {
    // Zoom runs fastest. With zooms {24, 50} and focuses {50, 100}, the point at zoom 50, focus
    // 100 gets node 1 * 2 + 1 = 3. The points may come in any order.
    const std::size_t node = indexOf(file.focuses_, point.focus) * nz + indexOf(file.zooms_, point.zoom);
    if (lineOf[node] != 0)
      return fail(lineText(point.line) + "repeats the node zoom " + numberText(point.zoom) + " mm, focus " +
                  numberText(point.focus) + " cm of line " + std::to_string(lineOf[node]));
    lineOf[node] = point.line;
    for (std::size_t c = 0; c < d; ++c)
      file.nodes_[node * d + c] = point.values[static_cast<std::size_t>(file.valueColumns_[c])];
  }
  // Repeats were refused above, so a node still at 0 is a gap in the grid. No single line is to
  // blame, so the message names the last line of the text; node % nz and node / nz turn the index
  // back into zoom and focus.
  for (std::size_t node = 0; node < lineOf.size(); ++node) {
    if (lineOf[node] == 0)
      return fail("line " + std::to_string(lineNumber) + ": no line for the node zoom " + numberText(file.zooms_[node % nz]) +
                  " mm, focus " + numberText(file.focuses_[node / nz]) + " cm (" + std::to_string(nz) + " x " +
                  std::to_string(nf) + " grid, " + std::to_string(points.size()) + " lines)");
  }

  // The fit: every column at once over the grid, a ring with one value doubled.
  if (d > 0 && nz * nf > 1) {
    // Example: zooms {35} with three focuses gives n = 2, m = 3 and xs = {35, 70}. In the copy
    // below, std::min(i, nz - 1) sends both zoom indices to node 0, so the fit is constant along
    // zoom.
    const std::size_t n = std::max<std::size_t>(nz, 2);
    const std::size_t m = std::max<std::size_t>(nf, 2);
    std::vector<double> xs(file.zooms_), ys(file.focuses_), fs(n * m * d);
    if (nz == 1) xs.push_back(partner(xs[0]));
    if (nf == 1) ys.push_back(partner(ys[0]));
    for (std::size_t j = 0; j < m; ++j)
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t c = 0; c < d; ++c)
          fs[(j * n + i) * d + c] = file.nodes_[((std::min(j, nf - 1)) * nz + std::min(i, nz - 1)) * d + c];
    try {
      alglib::real_1d_array x, y, f;
      x.setcontent(static_cast<alglib::ae_int_t>(n), xs.data());
      y.setcontent(static_cast<alglib::ae_int_t>(m), ys.data());
      f.setcontent(static_cast<alglib::ae_int_t>(fs.size()), fs.data());
      auto spline = std::make_shared<alglib::spline2dinterpolant>();
      alglib::spline2dbuildbicubicv(x, static_cast<alglib::ae_int_t>(n), y, static_cast<alglib::ae_int_t>(m), f,
                                    static_cast<alglib::ae_int_t>(d), *spline);
      // Stored only after the build has succeeded, so a failed fit never leaves a half-built
      // spline in the file.
      file.spline_ = std::move(spline);
    } catch (const alglib::ap_error& e) {
      // ap_error carries its text in msg and has its own handler; the one below takes standard
      // exceptions such as a failed allocation. Both become a reason, which keeps the function's
      // promise not to throw.
      return fail("the grid cannot be fitted: " + e.msg);
    } catch (const std::exception& e) {
      return fail(std::string("the grid cannot be fitted: ") + e.what());
    }
  }
  file.identity_ = std::make_shared<const LensIdentity>(std::move(identity));
  return file;
}

// The reason must not be empty, because usable() tests nothing but problem_.
LensFile LensFile::refused(std::string name, std::string why) {
  LensFile file;
  file.name_ = std::move(name);
  file.problem_ = std::move(why);
  return file;
}

double LensFile::node(int column, std::size_t zoomIndex, std::size_t focusIndex) const {
  const auto found = std::find(valueColumns_.begin(), valueColumns_.end(), column);
  // Gives 0.0 for a column the file lacks or an index past the grid, so a caller that must tell
  // this from a stored 0 checks columns() first. An unusable file has no columns and ends here
  // too.
  if (found == valueColumns_.end() || zoomIndex >= zooms_.size() || focusIndex >= focuses_.size()) return 0.0;
  const std::size_t d = valueColumns_.size();
  return nodes_[(focusIndex * zooms_.size() + zoomIndex) * d + static_cast<std::size_t>(found - valueColumns_.begin())];
}

void LensFile::evaluate(const double* zoomMm, const double* focusCm, LensFileBuffer& buffer, ResolvedLens& out) const {
  // Cleared first, so each early return below reports no values. out.values is not cleared: only
  // entries whose bit is set in out.columns are valid.
  out.columns = 0;
  out.identity = usable() ? identity_ : nullptr;
  if (!usable() || valueColumns_.empty()) return;
  if (zoomMm == nullptr && zooms_.size() > 1) return;  // a zoom lens at an unknown zoom
  // A ring's value that is not a number says nothing of where the ring is: no calibrated values
  // rather than a grid end sent as if it were measured. An infinity is past the grid's end and
  // clamps to it like any other value there; a ring with one node needs no value at all.
  if (zoomMm != nullptr && std::isnan(*zoomMm) && zooms_.size() > 1) return;
  if (focusCm != nullptr && std::isnan(*focusCm) && focuses_.size() > 1) return;
  // Past the checks above, a missing or NaN zoom is possible only with a single node, so front()
  // is that node's value. With one node the clamp also gives that value, never the partner added
  // for the fit. On a 24 to 290 grid a zoom of 300 is evaluated at 290, so the spline is never
  // extrapolated.
  const double zoom = zoomMm != nullptr && !std::isnan(*zoomMm) ? std::clamp(*zoomMm, zooms_.front(), zooms_.back())
                                                                : zooms_.front();
  const double focus = focusCm != nullptr && !std::isnan(*focusCm)
                           ? std::clamp(*focusCm, focuses_.front(), focuses_.back())
                           : focuses_.back();
  const std::size_t d = valueColumns_.size();
  const double* values = nodes_.data();  // a 1 x 1 grid: the one node
  if (spline_ != nullptr) {
    try {
      // ALGLIB reuses the output array if it is long enough, and the buffer has room for every
      // column. It may be longer than d, so only the first d entries belong to this file.
      alglib::spline2dcalcvbuf(*spline_, zoom, focus, buffer.values());
    } catch (...) {
      return;
    }
    values = buffer.values().getcontent();
  }
  std::uint16_t columns = 0;
  // Results come in fitting order, and valueColumns_ maps each back to its LensFileValue: with {0,
  // 2}, values[1] goes to out.values[2].
  for (std::size_t c = 0; c < d; ++c) {
    const auto value = static_cast<float>(values[c]);
    if (!std::isfinite(value)) continue;  // a fit that overflows between nodes sends nothing there
    const int column = valueColumns_[c];
    out.values[static_cast<std::size_t>(column)] = value;
    columns = static_cast<std::uint16_t>(columns | (1u << column));
  }
  out.columns = columns;
}

void LensFileLibrary::reload(const std::filesystem::path& folder) {
  // Emptied before the folder is looked at, so a missing folder gives an empty list and not the
  // previous one.
  files_.clear();
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  std::filesystem::directory_iterator it(folder, ec), end;
  // increment(ec) reports an error where ++ would throw. After an error the loop ends, and the
  // files found so far are still loaded.
  for (; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".csv") paths.push_back(it->path());
  if (ec) logError(kModule, "Cannot list lens files in " + pathToUtf8(folder) + ": " + ec.message());
  std::sort(paths.begin(), paths.end(),
            [](const auto& a, const auto& b) { return pathToUtf8(a.filename()) < pathToUtf8(b.filename()); });
  for (const auto& path : paths) {
    const std::string name = pathToUtf8(path.filename());
    std::string text;
    std::string why;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // Must be tested before the size: on an error file_size returns the largest possible value,
    // which would be reported as a file that is too large.
    if (ec) {
      why = "cannot be read: " + ec.message();
    } else if (size > LensFile::kMaxFileBytes) {
      why = "larger than 1 MiB, not a lens file";
    } else {
      // At most one byte more than a lens file may have, whatever the size said a moment ago.
      std::ifstream in(path, std::ios::binary);
      // A file that grew since the size was taken fills all 1048577 bytes, and fromText then
      // refuses it by its size.
      text.assign(static_cast<std::size_t>(LensFile::kMaxFileBytes) + 1, '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      // A shorter file sets the eof and fail bits, which is the normal case here, so only bad()
      // and a failed open count as errors.
      if (in.bad() || !in.is_open()) why = "cannot be read";
      // Cuts the filler off down to the bytes really read; otherwise the zeros would be parsed as
      // lens text.
      text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
    auto file = std::make_shared<LensFile>(why.empty() ? LensFile::fromText(name, text) : LensFile::refused(name, why));
    if (!file->usable())
      logWarning(kModule, "Lens file " + name + " is not used: " + file->problem());
    files_.push_back(std::move(file));
  }
}

// Unlike reload, this logs nothing for a text that is not usable; the caller has to look at the
// file's problem().
void LensFileLibrary::addFile(std::string name, std::string_view text) {
  files_.push_back(std::make_shared<const LensFile>(LensFile::fromText(std::move(name), text)));
}

// Compares the whole name, which for files from reload includes ".csv". Files that are not usable
// are found too, so the caller must check usable(). If a name was added twice, the first one wins.
std::shared_ptr<const LensFile> LensFileLibrary::find(std::string_view name) const {
  if (name.empty() || name == "None") return nullptr;
  for (const auto& file : files_)
    if (file->name() == name) return file;
  return nullptr;
}

}  // namespace tarvo
