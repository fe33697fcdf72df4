/*
 * Previews a lens map by sending the editor's points through the file text and back, so marks,
 * ranges and samples rest on the numbers as written. Marking goes in a fixed order: the left-out
 * first point, then repeated raw counts, then order breaks, which outOfOrderPositions finds in the
 * values sorted by raw count. The marks do not decide whether the curve is usable; the spline
 * built from the same text does. Its samples then widen the value range begun by the points.
 */
#include "app/lens_curve.h"

#include <algorithm>
#include <numeric>

namespace tarvo {
namespace {

// The positions of a longest run of `values` in which each kept value follows the one before it
// (`follows(previous, next)`), preferring later points on ties.
std::vector<std::size_t> longestRun(const std::vector<double>& values, bool (*follows)(double, double)) {
  const std::size_t n = values.size();
  std::vector<std::size_t> length(n, 1), previous(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // length[i] is the longest run ending at i. Using >= lets a later j replace an equally long
      // earlier one, which gives the preference for later points.
      if (follows(values[j], values[i]) && length[j] + 1 >= length[i]) {
        length[i] = length[j] + 1;
        previous[i] = j;
      }
    }
  }
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (length[i] >= length[end]) end = i;
  }
  std::vector<std::size_t> run;
  // A run's first position still has n as its predecessor, which ends the walk. The walk goes from
  // last to first, hence the reverse.
  for (std::size_t i = end; n > 0 && i < n; i = previous[i]) run.push_back(i);
  std::reverse(run.begin(), run.end());
  return run;
}

}  // namespace

std::vector<std::size_t> outOfOrderPositions(const std::vector<double>& values) {
  if (values.size() < 3) return {};
  const auto rising = longestRun(values, [](double a, double b) { return a <= b; });
  const auto falling = longestRun(values, [](double a, double b) { return a >= b; });
  const std::vector<std::size_t>* kept = &rising;
  // For 3, 1, 2 both runs have length two; the last value is below the first, so the falling run
  // 3, 2 is kept and position 1 is reported.
  if (falling.size() > rising.size() || (falling.size() == rising.size() && values.back() < values.front())) {
    kept = &falling;
  }
  std::vector<std::size_t> outside;
  // The kept positions ascend, so one cursor k is enough to find the gaps.
  for (std::size_t i = 0, k = 0; i < values.size(); ++i) {
    if (k < kept->size() && (*kept)[k] == i) {
      ++k;
    } else {
      outside.push_back(i);
    }
  }
  return outside;
}

LensCurve lensCurve(const std::vector<LensMapPoint>& points, int mapType, int mapUnit, int sampleCount) {
  LensCurve curve;
  // Exactly what "Save Map" would write, read back the way the engine reads the file.
  const std::string text = lensMapFileText(points, mapType, mapUnit);
  const auto rows = readCsvRows(text);
  std::vector<double> raws, values;
  std::string reason;
  lensMapPointsFromRows(rows, raws, values, reason);

  // Column 0 holds either the (0, 0) put in front or, when the first point's raw count is 0, that
  // point itself; columns 1 onward are the remaining points in editor order.
  const bool firstLeftOut = !points.empty() && points.front().raw == 0.0;
  const std::size_t firstInMap = firstLeftOut ? 1 : 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    CurvePoint point;
    point.editorIndex = k;
    if (k < firstInMap) {
      point.raw = readLeadingNumber(rows[0][0]);
      point.value = readLeadingNumber(rows[1][0]);
      point.mark = CurvePointMark::kLeftOut;
    } else {
      // raws and values hold only the map's points: with the first one left out, editor point 1
      // reads raws[0].
      point.raw = raws[k - firstInMap];
      point.value = values[k - firstInMap];
    }
    curve.points.push_back(point);
  }

  // The map's points sorted by raw count (the interpolation sorts them too); ties keep editor order.
  std::vector<std::size_t> order(points.size() - firstInMap);
  std::iota(order.begin(), order.end(), firstInMap);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return curve.points[a].raw < curve.points[b].raw; });
  bool repeated = false;
  for (std::size_t i = 1; i < order.size(); ++i) {
    // Sorting puts equal raw counts side by side, so comparing neighbours finds them all,
    // including three or more in a row.
    CurvePoint& a = curve.points[order[i - 1]];
    CurvePoint& b = curve.points[order[i]];
    if (a.raw == b.raw) {
      a.mark = b.mark = CurvePointMark::kRepeatedRaw;
      repeated = true;
    }
  }
  std::vector<double> sortedValues;
  for (std::size_t index : order) sortedValues.push_back(curve.points[index].value);
  for (std::size_t position : outOfOrderPositions(sortedValues)) {
    CurvePoint& point = curve.points[order[position]];
    // A repeated raw count keeps its mark, since it prevents the map from being built at all.
    if (point.mark == CurvePointMark::kInMap) point.mark = CurvePointMark::kBreaksOrder;
  }

  if (!raws.empty()) {
    const auto [lowest, highest] = std::minmax_element(raws.begin(), raws.end());
    // Raw counts from 100 to 300 get a margin of 10 and span 90 to 310; a single raw count gets 1
    // on each side.
    const double margin = *highest > *lowest ? (*highest - *lowest) * 0.05 : 1.0;
    curve.rawFrom = *lowest - margin;
    curve.rawTo = *highest + margin;
  }

  curve.spline = LensMapSpline::fromFileText(text);
  const LensMapSpline& spline = curve.spline;
  curve.usable = spline.usable();
  if (curve.usable) {
    // At least two samples keep the divisor count - 1 above zero and place one sample on each end
    // of the span.
    const int count = std::max(sampleCount, 2);
    for (int i = 0; i < count; ++i) {
      const double raw = curve.rawFrom + (curve.rawTo - curve.rawFrom) * i / (count - 1);
      curve.samples.push_back({raw, spline.evaluate(raw)});
    }
  } else if (raws.size() < 2) {
    curve.problem = "A curve needs at least two points in the map";
  } else if (repeated) {
    curve.problem = "Two points share a raw count: no map can be built from them";
  } else {
    curve.problem = "No curve through these points: " + spline.problem();
  }

  bool any = false;
  auto widen = [&](double value) {
    // The first value replaces both defaults; otherwise 0 and 1 would stay in the range of a curve
    // running from 5 to 8.
    curve.valueFrom = any ? std::min(curve.valueFrom, value) : value;
    curve.valueTo = any ? std::max(curve.valueTo, value) : value;
    any = true;
  };
  for (const CurvePoint& point : curve.points) widen(point.value);
  for (const CurveSample& sample : curve.samples) widen(sample.value);
  if (!any) {
    curve.valueFrom = 0;
    curve.valueTo = 1;
  } else if (curve.valueTo <= curve.valueFrom) {
    // A flat curve at 5 gets the range 4 to 6, so the range always has some height.
    curve.valueFrom -= 1;
    curve.valueTo += 1;
  }
  return curve;
}

}  // namespace tarvo
