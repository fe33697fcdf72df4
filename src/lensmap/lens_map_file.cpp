/*
 * Converts between the editor's calibration points and the two-line CSV text of a lens map. On
 * saving, saveLensMap checks the points and the name, lensMapFileText converts each typed text
 * with storedLensValue and prints it with formatLensNumber, and the result replaces the file
 * whole. On reading, readCsvRows splits the text and lensMapPointsFromRows takes the points from
 * the first two rows. Both directions must agree that column 0 is no ordinary point, or every map
 * would gain or lose one.
 */
#include "lensmap/lens_map_file.h"

#include <charconv>

#include "platform/file_replace.h"
#include "platform/log.h"
#include "platform/platform_error.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "LensMap";

}  // namespace

std::string formatLensNumber(double value) {
  // Six significant digits with a sign and an exponent need far fewer than 64 characters, so
  // to_chars cannot run out of room here.
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

std::string LensMapPoint::typedText() const { return text.empty() ? formatLensNumber(value) : text; }

float storedLensValue(std::string_view typed, int mapType, int mapUnit) {
  // Iris and zoom are plain decimals and need no unit; only focus goes through the split below.
  if (mapType != kMapFocus) return static_cast<float>(readLeadingNumber(typed));
  // The operator types feet.inches or metres.centimetres; the digits after the point are a count,
  // not a decimal fraction (12.6 is 12 ft 6 in, 12.10 is 12 ft 10 in).
  const std::size_t point = typed.find('.');
  // Without a point, substr takes the whole text: "12" gives whole 12 and fraction 0, which is 12
  // ft or 12 m.
  const long long whole = readLeadingInteger(typed.substr(0, point));
  long long fraction = 0;
  if (point != std::string_view::npos) {
    // A second point ends the fraction: "5.10.2" reads as 5 and 10, and the rest is ignored.
    const std::size_t next = typed.find('.', point + 1);
    fraction = readLeadingInteger(typed.substr(point + 1, next == std::string_view::npos ? next : next - point - 1));
  }
  // In double: a number typed with many digits must not overflow an integer.
  const double inches = static_cast<double>(whole) * 12.0 + static_cast<double>(fraction);
  const double centimetres = static_cast<double>(whole) * 100.0 + static_cast<double>(fraction);
  // 12.6 gives 12 * 12 + 6 = 150 inches, and 150 * 2.54 = 381 cm.
  if (mapUnit == kUnitImperial) return static_cast<float>(inches) * 2.54f;
  if (mapUnit == kUnitMetric) return static_cast<float>(centimetres);
  return 0.0f;
}

// One imperial focus point with raw 100 and text "12.6" gives the lines "0,100" and "0,381". The
// points are written in the order given, without sorting.
std::string lensMapFileText(std::vector<LensMapPoint> points, int mapType, int mapUnit) {
  // Column 0 is skipped by readers; a first point at raw 0 lands there (a NaN raw is "not 0").
  if (points.empty() || !(points.front().raw == 0.0)) points.insert(points.begin(), LensMapPoint{0.0, 0.0});
  std::string rawLine, valueLine;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) {
      rawLine += ',';
      valueLine += ',';
    }
    rawLine += formatLensNumber(static_cast<float>(points[i].raw));
    // Goes through the text and not the number: a typed "3.50" in metric must store 350, while its
    // value 3.5 would read as 3 m 5 cm.
    valueLine += formatLensNumber(storedLensValue(points[i].typedText(), mapType, mapUnit));
  }
  return rawLine + '\n' + valueLine + '\n';
}

std::vector<std::vector<std::string>> readCsvRows(std::string_view text) {
  std::vector<std::vector<std::string>> rows;
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    // Starts with one empty cell, so cells.back() is valid from the first character and each comma
    // opens the next cell. A line has one cell more than it has separators.
    std::vector<std::string> cells(1);
    // Declared per line, so a quote left open ends with its line and cannot swallow the rows after
    // it.
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      char c = line[i];
      if (quoted) {
        // The doubled quote must be tested before the closing one. The cell "a""b" in quotes gives
        // a"b, and ++i skips the second quote so that it does not close the cell.
        if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
          cells.back() += '"';
          ++i;
        } else if (c == '"') {
          quoted = false;
        } else {
          cells.back() += c;
        }
      } else if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        cells.emplace_back();
      } else {
        cells.back() += c;
      }
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

bool lensMapPointsFromRows(const std::vector<std::vector<std::string>>& rows, std::vector<double>& raws,
                           std::vector<double>& values, std::string& reason) {
  // Cleared before any check, so a failure never leaves points of an earlier map in the output.
  raws.clear();
  values.clear();
  if (rows.empty()) {
    reason = "no rows";
    return false;
  }
  if (rows.size() < 2) {
    reason = "no second row";
    return false;
  }
  const auto& rawRow = rows[0];
  const auto& valueRow = rows[1];
  // A longer second row is accepted and its extra cells are ignored, as the loop below runs over
  // the first row's length.
  if (valueRow.size() < rawRow.size()) {
    reason = "second row has " + std::to_string(valueRow.size()) + " cells, first row " + std::to_string(rawRow.size());
    return false;
  }
  // Starts at 1 to skip the leading cell. A first row with one cell therefore succeeds with no
  // points, and the caller must be ready for that.
  for (std::size_t i = 1; i < rawRow.size(); ++i) {
    raws.push_back(readLeadingNumber(rawRow[i]));
    values.push_back(readLeadingNumber(valueRow[i]));
  }
  return true;
}

bool isPlainMapName(std::string_view name, std::string& reason) {
  if (name.empty()) {
    reason = "the name is empty";
    return false;
  }
  if (name.find_first_of("/\\") != std::string_view::npos) {
    reason = "it contains a path separator";
    return false;
  }
  // Refused anywhere in the name, so "a..b" fails as well as "..".
  if (name.find("..") != std::string_view::npos) {
    reason = "it contains \"..\"";
    return false;
  }
  // "C:name" is relative to another folder on Windows; "name:stream" writes a hidden stream there.
  if (name.find(':') != std::string_view::npos) {
    reason = "it contains \":\"";
    return false;
  }
  for (char c : name) {
    // The cast matters where char is signed: bytes of UTF-8 letters from 0x80 up would be negative
    // there and be refused as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      reason = "it contains a control character";
      return false;
    }
  }
  return true;
}

LensMapSaveResult saveLensMap(const std::filesystem::path& lensmapsFolder, std::string_view name,
                              const std::vector<LensMapPoint>& points, int mapType, int mapUnit) {
  LensMapSaveResult result;
  if (points.empty()) {
    result.error = "no points to save";
    return result;
  }
  if (name.empty()) {
    result.error = "no map name";
    return result;
  }
  std::string reason;
  // Must come before the path is built, since joining a folder with an absolute path drops the
  // folder.
  if (!isPlainMapName(name, reason)) {
    result.error = "Lens map name \"" + std::string(name) + "\" refused: " + reason + "; maps are saved only inside the lensmaps folder";
    logError(kModule, result.error);
    return result;
  }
  // Set before the write, so after a failed write the result still names the target; callers must
  // judge success by ok and not by path.
  result.path = lensmapsFolder / pathFromUtf8(std::string(name) + ".csv");
  if (replaceFileContents(result.path, lensMapFileText(points, mapType, mapUnit)) != 0) {
    result.error = "Lens map \"" + std::string(name) + "\" not saved: " + lastPlatformErrorText();
    logError(kModule, result.error);
    return result;
  }
  result.ok = true;
  logNotice(kModule, "Lens map saved: " + pathToUtf8(result.path));
  return result;
}

}  // namespace tarvo
