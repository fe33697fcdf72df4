// Lens-map files: the CSV text of one calibration map and the conversions applied when the editor
// saves one.
//
// A map file "<name>.csv" in the folder lensmaps holds two lines ending in LF: the raw counts and the
// lens values (focus in centimetres, iris as f-stop, zoom in millimetres). Column 0 of both lines is
// a leading cell that readers skip; the points are columns 1 onward. Numbers are written as 32-bit
// floats with six significant digits (381, 182.88, 0, 1.23457e+06).
//
// Threads: any; nothing here keeps state. saveLensMap runs on the GUI thread (the editor).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/number_text.h"

namespace tarvo {

// One editor point: the encoder's raw count at capture (a whole number) and the lens value as the
// operator typed it (feet.inches or metres.centimetres for focus, f-stop, millimetres). The text is
// kept: the digits after the point of a focus value are a count, so "3.50" (3 m 50 cm) and "3.5"
// (3 m 5 cm) differ although they are the same number.
struct LensMapPoint {
  LensMapPoint() = default;
  LensMapPoint(double rawCount, double number, std::string typed = {})
      : raw(rawCount), value(number), text(std::move(typed)) {}

  double raw = 0;
  double value = 0;  // the text's leading number
  std::string text;  // as typed; empty for a point made from a number, which stands for its six-digit text

  // What the operator typed, or the number's six-digit text for a point made from a number.
  std::string typedText() const;
};

enum LensMapType : int { kMapFocus = 0, kMapIris = 1, kMapZoom = 2 };
enum LensMapUnit : int { kUnitImperial = 0, kUnitMetric = 1 };

// Six significant digits, trailing zeros and point removed, exponent form below 1e-4 and from 1e6
// on (the C "%g" form, independent of the locale).
std::string formatLensNumber(double value);

// A decimal number read from the start of a cell the way strtod does, but for "inf" and "nan", which
// read as 0 (leadingReal).
inline double readLeadingNumber(std::string_view cell) { return leadingReal(cell); }

// An integer from the start of a text: leading blanks, sign, digits; 0 without digits.
inline long long readLeadingInteger(std::string_view text) { return leadingInteger64(text); }

// The lens value as stored in the file, from the text the operator typed. Focus: the text is split at
// "." into a whole and a fraction part read as integers: Imperial feet.inches (12.6 = 12 ft 6 in =
// 381 cm, 12.10 = 12 ft 10 in), Metric metres.centimetres (3.50 = 350 cm, 3.05 = 305 cm); any other
// unit gives 0. Iris and zoom: the text's leading number.
float storedLensValue(std::string_view typed, int mapType, int mapUnit);

// The file text for the editor's points: (0, 0) is put in front unless the first raw count is 0.
std::string lensMapFileText(std::vector<LensMapPoint> points, int mapType, int mapUnit);

// The rows of a CSV text: separator ",", empty lines and lines starting with "#" skipped, a trailing
// CR dropped, cells in double quotes with "" standing for one quote.
std::vector<std::vector<std::string>> readCsvRows(std::string_view text);

// The map's points from a file's rows: column 0 skipped, cells 1..n-1 of the first two rows. Fails
// (returns false with the reason) when there are fewer than two rows or the second row is shorter
// than the first, so no cell that is not there is ever read.
bool lensMapPointsFromRows(const std::vector<std::vector<std::string>>& rows, std::vector<double>& raws,
                           std::vector<double>& values, std::string& reason);

// A map name becomes a file name in the lensmaps folder: it must be a plain file name, without "/",
// "\\", "..", ":" or control characters, so nothing is ever written outside that folder.
bool isPlainMapName(std::string_view name, std::string& reason);

struct LensMapSaveResult {
  bool ok = false;
  std::string error;  // why nothing was written (empty when ok)
  std::filesystem::path path;
  explicit operator bool() const { return ok; }
};

// Writes "<folder>/<name>.csv" for the editor's points, replacing a file of that name whole (written
// beside it first and renamed into place). Nothing is written without points, without a name or for
// a name that is not a plain file name. Refusals and write failures are logged (module "LensMap")
// except the empty cases, which the editor shows itself. The caller clears the editor and reloads the
// library under the manager's lock.
LensMapSaveResult saveLensMap(const std::filesystem::path& lensmapsFolder, std::string_view name,
                              const std::vector<LensMapPoint>& points, int mapType, int mapUnit);

}  // namespace tarvo
