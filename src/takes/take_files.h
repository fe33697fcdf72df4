// The text of a take's files, written by pure functions so tests check their bytes:
//   <date>_<slate>_T<take>_<camera>.csv   one row per sample sent (takeCsvHeader, appendTakeCsvRow);
//   <date>_<slate>_T<take>.jsonl          one OpenTrackIO message per line, all cameras;
//   <date>_<slate>_T<take>_<camera>.usda  the camera's lens animated, one time sample per frame
//                                         (writeTakeUsd; or in pieces, rebuilt from the CSV when
//                                         the take ends: TakeCsvFrames and the appendTakeUsd pieces).
// Names in file names go through safeFileName; the files' contents keep the real names.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/camera.h"

namespace tarvo {

// `name` with every character a file name cannot hold on Linux or Windows (path separators, control
// characters, \ / : * ? " < > |) replaced by '_'; a name left empty, "." or ".." becomes "_" too,
// and trailing dots and spaces (which Windows drops) become '_'.
std::string safeFileName(std::string_view name);

// "<YYYYMMDD>_<slate>_T<take, 3 digits at least>", slate made safe.
std::string takeBaseName(int year, int month, int day, std::string_view slate, int takeNumber);

// Whether a take of that base name may be recorded among `fileNames` (the names in the takes folder):
// no file of it is there, neither its JSONL nor a camera's CSV or USD ("<base>_<camera>.csv"), so a
// take whose JSONL was moved away keeps its number. `ignoreCase`: names are compared as the file
// system does where letter case does not tell files apart (ASCII letters).
bool takeNameFree(const std::vector<std::string>& fileNames, std::string_view base, bool ignoreCase);

// Whether two file names name one file, letter case ignored when `ignoreCase` (ASCII letters).
bool sameFileName(std::string_view a, std::string_view b, bool ignoreCase);

// A frame rate as people write it: 25, 29.97, 23.976 (at most 3 decimals, no trailing zeros).
std::string frameRateText(std::int32_t numerator, std::int32_t denominator);

// What frameRateText wrote, read back: "25" is 25/1, a rate that is a whole number over 1001 as
// frameRateText writes it is that ("29.97" 30000/1001, "23.976" 24000/1001), any other in
// thousandths; false when the text is not a positive number.
bool frameRateFromText(std::string_view text, std::int32_t& numerator, std::int32_t& denominator);

// "timecode,frame_rate,drop_frame,sample_time_us,focus_raw,focus_cm,iris_raw,iris_fstop,zoom_raw,zoom_mm\n"
std::string_view takeCsvHeader();

// One CSV row (ending in '\n') appended to `out`: raw cells empty when the axis has no encoder, mapped
// cells empty when the value did not come through a lens map. `sampleTimeMicros` counts from the
// take's first sample.
void appendTakeCsvRow(std::string& out, const CameraSample& sample, std::int32_t rateNumerator,
                      std::int32_t rateDenominator, bool dropFrame, std::uint64_t sampleTimeMicros);

// The frame number of a timecode text "hh:mm:ss:ff" ("hh:mm:ss;ff" drop frame) counted from
// 00:00:00:00 at the given nominal rate, drop-frame numbers skipped when `dropFrame`; -1 when the text
// is not a timecode.
std::int64_t timecodeFrameNumber(std::string_view text, std::int32_t rateNumerator, std::int32_t rateDenominator,
                                 bool dropFrame);

// One frame of a camera in the USD file: the lens at the first sample of that timecode frame.
struct UsdFrame {
  double timeCode = 0;
  float focalLength = 0;   // mm
  float focusDistance = 0; // cm (the layer's unit)
  float fStop = 0;
  bool hasFocalLength = false;
  bool hasFocusDistance = false;
  bool hasFStop = false;
};

// A USD prim name: letters, digits and '_', not starting with a digit.
std::string usdPrimName(std::string_view cameraName);

// One frame per timecode frame out of a camera's CSV rows, by the rule the recorder follows: the
// first row of each new timecode text is its frame, numbered from 00:00:00:00 at the row's rate (a
// number that is not after the last one takes the next). Rows are fed in file order, the header too.
class TakeCsvFrames {
 public:
  // True when `row` starts a frame (then in `frame`); false for the header, the other rows of a frame
  // and rows that are not the recorder's.
  bool row(std::string_view row, UsdFrame& frame);

 private:
  std::string lastTimecode_;
  std::int64_t lastFrame_ = -1;
};

// The .usda text in pieces, for a take too long to hold in memory; writeTakeUsd is these joined:
// the header (layer metadata, the prim's opening), then for each of kUsdAttributeCount attributes
// its opening, its time samples and its closing, then the end.
inline constexpr int kUsdAttributeCount = 3;  // focalLength, focusDistance, fStop
void appendTakeUsdHeader(std::string& out, std::string_view cameraName, double startTimeCode, double endTimeCode,
                         std::int32_t rateNumerator, std::int32_t rateDenominator);
void appendTakeUsdAttributeOpen(std::string& out, int attribute);
// The frame's time sample of that attribute, when the frame has the value.
void appendTakeUsdTimeSample(std::string& out, int attribute, const UsdFrame& frame);
void appendTakeUsdAttributeClose(std::string& out);
void appendTakeUsdEnd(std::string& out);

// The hidden side file that keeps one attribute's time samples beside a take's USD while the take
// runs: ".<usd file name>.<attribute>" (".20261218_S_T001_A.usda.0").
std::string takeUsdSideFileName(std::string_view usdFileName, int attribute);
// The USD file name a side file belongs to; empty when `fileName` is no side file.
std::string usdFileOfSideFile(std::string_view fileName);

// The whole .usda text: the layer (centimetres, frames per second at the timecode's rate, start and
// end time codes) and `def Camera "<prim name>"` with focalLength, focusDistance and fStop animated.
std::string writeTakeUsd(std::string_view cameraName, const std::vector<UsdFrame>& frames,
                         std::int32_t rateNumerator, std::int32_t rateDenominator);

}  // namespace tarvo
