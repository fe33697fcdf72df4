// The curve a lens map will follow once saved, worked out from the editor's points before saving:
// the points are turned into the very file text "Save Map" writes, and that text into the same
// monotone interpolant the engine builds when it reloads the folder (lensmap/lens_map_library.h).
// So the samples here are the values the engine will send, in the file's units (focus in
// centimetres, iris as f-stop, zoom in millimetres).
//
// Also marks the points the operator should look at before saving: a point that breaks the monotone
// order (the curve turns back there: the fewest points whose removal leaves the values only rising
// or only falling with the raw count), points sharing a raw count (the map cannot be built), and a
// first point at raw count 0 (it lands in the column readers skip, so it is not part of the map).
//
// Plain functions of their arguments; the GUI thread calls them once a frame.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "lensmap/lens_map_file.h"
#include "lensmap/lens_map_library.h"

namespace tarvo {

enum class CurvePointMark {
  kInMap,        // part of the map, in order
  kBreaksOrder,  // part of the map, against the order of the others
  kRepeatedRaw,  // shares its raw count with another point: no map can be built
  kLeftOut,      // first point at raw count 0: written to the skipped column
};

struct CurvePoint {
  std::size_t editorIndex = 0;  // position in the editor's list
  double raw = 0;               // as written to the file
  double value = 0;             // as written to the file (converted by type and unit)
  CurvePointMark mark = CurvePointMark::kInMap;
};

struct CurveSample {
  double raw = 0;
  double value = 0;
};

struct LensCurve {
  std::vector<CurvePoint> points;    // one per editor point, in editor order
  std::vector<CurveSample> samples;  // raw ascending, over [rawFrom, rawTo]; empty when not usable
  bool usable = false;               // the saved map would make a curve
  std::string problem;               // why not, for the operator (empty when usable)
  double rawFrom = 0, rawTo = 1;     // the span the samples cover: the map's points and a margin
  double valueFrom = 0, valueTo = 1; // lowest and highest value of points and samples
  LensMapSpline spline;              // the interpolant itself, for values between the samples
};

inline constexpr int kCurveSampleCount = 121;

LensCurve lensCurve(const std::vector<LensMapPoint>& points, int mapType, int mapUnit,
                    int sampleCount = kCurveSampleCount);

// Positions (into `values`) outside a longest run of values that only rises or only falls, ties in
// value allowed. Empty when the values are monotone. Between equally long runs, the direction from
// the first to the last value wins, then rising; within a direction the run that keeps the later
// points.
std::vector<std::size_t> outOfOrderPositions(const std::vector<double>& values);

}  // namespace tarvo
