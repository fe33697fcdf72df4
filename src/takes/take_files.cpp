/*
 * Turns names, timecodes and lens samples into file names, CSV rows and USD text, and reads parts
 * of that text back. The append functions add to a string the caller owns, so output can grow
 * piece by piece. Rows from appendTakeCsvRow can later go through TakeCsvFrames::row, which
 * numbers them with timecodeFrameNumber and fills a UsdFrame for the USD functions. Those pieces
 * only form a valid layer in the order header, then open, samples and close for each attribute,
 * then end. State between calls lives only in TakeCsvFrames, so each CSV needs its own object, fed
 * from the top.
 */
#include "takes/take_files.h"

#include <algorithm>

#include <charconv>
#include <system_error>
#include <cmath>
#include <cstdio>

#include "platform/number_text.h"

namespace tarvo {
namespace {

// Takes an unsigned char so that bytes from 0x80 up, as in UTF-8 names, pass unchanged; as
// negative chars they would fall under the 0x20 test.
bool unsafeInFileName(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

void appendInteger(std::string& out, std::int64_t value) {
  // The longest 64-bit value takes 20 characters with its sign, so the conversion always fits.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void appendFloat(std::string& out, float value) {
  // Infinity and NaN would come out as words instead of digits, so they are written as 0.
  if (!std::isfinite(value)) value = 0;
  char text[64];  // a float's longest fixed text is 39 digits and a point
  // The shortest plain decimal that reads back as the same float (no exponent).
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  out.append(text, result.ptr);
}

// Time codes and rates: plain decimals, shortest.
void appendUsdNumber(std::string& out, double value) {
  // In fixed notation a large double can run to 309 digits, far past the buffer, so magnitudes
  // above 1e15 become 0, as do infinity and NaN.
  if (!std::isfinite(value) || std::fabs(value) > 1e15) value = 0;
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  out.append(text, result.ptr);
}

}  // namespace

// Works byte for byte, so the length stays the same unless the name is empty. Only the run of dots
// and spaces at the very end changes: "v1.2. " becomes "v1.2__" and keeps its inner dot.
std::string safeFileName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (char c : name) safe.push_back(unsafeInFileName(static_cast<unsigned char>(c)) ? '_' : c);
  // Windows drops trailing dots and spaces, which would make two names one.
  for (auto it = safe.rbegin(); it != safe.rend() && (*it == '.' || *it == ' '); ++it) *it = '_';
  if (safe.empty() || safe == "." || safe == "..") return "_";
  return safe;
}

bool sameFileName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // The sizes must be compared first: std::equal gets no end for b and would read past a shorter
  // one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool takeNameFree(const std::vector<std::string>& fileNames, std::string_view base, bool ignoreCase) {
  const std::string jsonl = std::string(base) + ".jsonl";
  // The underscore belongs to the prefix so that a longer take number does not match: files of
  // T1000 leave T100 free.
  const std::string prefix = std::string(base) + "_";
  const auto endsWith = [&](std::string_view name, std::string_view end) {
    return name.size() >= end.size() && sameFileName(name.substr(name.size() - end.size()), end, ignoreCase);
  };
  for (const std::string& name : fileNames) {
    if (sameFileName(name, jsonl, ignoreCase)) return false;
    const std::string_view view(name);
    // At least one character must follow the prefix before the ending is looked at. Other files
    // that share the prefix, such as a .txt, do not take the name.
    const bool cameraFile = view.size() > prefix.size() && sameFileName(view.substr(0, prefix.size()), prefix, ignoreCase) &&
                            (endsWith(view, ".csv") || endsWith(view, ".usda"));
    if (cameraFile) return false;
  }
  return true;
}

std::string takeBaseName(int year, int month, int day, std::string_view slate, int takeNumber) {
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
  char take[16];
  // Three digits are a minimum, not a limit: take 7 gives T007 and take 1000 gives T1000.
  std::snprintf(take, sizeof take, "T%03d", takeNumber);
  return std::string(date) + "_" + safeFileName(slate) + "_" + take;
}

std::string frameRateText(std::int32_t numerator, std::int32_t denominator) {
  // This also keeps the remainder below from dividing by zero. frameRateFromText refuses the "0",
  // so such a rate does not read back.
  if (denominator <= 0) return "0";
  if (numerator % denominator == 0) return std::to_string(numerator / denominator);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(numerator) / denominator);
  std::string result = text;
  while (!result.empty() && result.back() == '0') result.pop_back();
  // The point is left bare when rounding gives a whole number: 99999/100000 prints as "1.000",
  // shrinks to "1." and ends as "1".
  if (!result.empty() && result.back() == '.') result.pop_back();
  return result;
}

bool frameRateFromText(std::string_view text, std::int32_t& numerator, std::int32_t& denominator) {
  double rate = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), rate);
  // The whole text must be the number, so "25 fps" fails. Writing the test as !(rate > 0) turns
  // away NaN too, and the upper bound keeps the products with 1000 below within 32 bits.
  if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size() || !(rate > 0) || rate >= 1e6) return false;
  const double whole = std::round(rate);
  if (std::fabs(rate - whole) < 1e-9) {
    numerator = static_cast<std::int32_t>(whole);
    denominator = 1;
    return true;
  }
  // Guesses the whole number over 1001 and keeps it only if it prints as the same text. For
  // "29.97", 29.97 * 1.001 rounds to 30, and 30000/1001 prints "29.97", so it matches. For "29.5"
  // the guess is also 30, the texts differ, and the result is 29500/1000.
  const auto overThousandOne = static_cast<std::int32_t>(std::lround(rate * 1.001));
  if (overThousandOne > 0 && frameRateText(overThousandOne * 1000, 1001) == text) {
    numerator = overThousandOne * 1000;
    denominator = 1001;
    return true;
  }
  numerator = static_cast<std::int32_t>(std::lround(rate * 1000));
  denominator = 1000;
  // A rate such as 0.0004 rounds to 0 thousandths and is refused; both outputs have been
  // overwritten by then.
  return numerator > 0;
}

// The column order is shared with appendTakeCsvRow and with TakeCsvFrames::row, which picks cells
// by position and knows this line by its first cell, "timecode". Change all three together.
std::string_view takeCsvHeader() {
  return "timecode,frame_rate,drop_frame,sample_time_us,focus_raw,focus_cm,iris_raw,iris_fstop,zoom_raw,zoom_mm\n";
}

void appendTakeCsvRow(std::string& out, const CameraSample& sample, std::int32_t rateNumerator,
                      std::int32_t rateDenominator, bool dropFrame, std::uint64_t sampleTimeMicros) {
  // A timecode text never holds a comma or quote; anything else is left out rather than break the row.
  for (char c : sample.timecode)
    if (c != ',' && c != '"' && c != '\n' && c != '\r') out.push_back(c);
  out.push_back(',');
  out += frameRateText(rateNumerator, rateDenominator);
  out += dropFrame ? ",1," : ",0,";
  appendInteger(out, static_cast<std::int64_t>(sampleTimeMicros));
  // Writes both commas whatever the axis holds, so a row keeps its ten cells and the later columns
  // stay in place when an encoder or lens map is absent.
  auto axis = [&out](bool assigned, bool fromMap, std::int32_t raw, float mapped) {
    out.push_back(',');
    if (assigned) appendInteger(out, raw);
    out.push_back(',');
    if (assigned && fromMap) appendFloat(out, mapped);
  };
  axis(sample.focusAssigned, sample.focusFromMap, sample.focusRaw, sample.focusMapped);
  axis(sample.irisAssigned, sample.irisFromMap, sample.irisRaw, sample.irisMapped);
  axis(sample.zoomAssigned, sample.zoomFromMap, sample.zoomRaw, sample.zoomMapped);
  out.push_back('\n');
}

std::int64_t timecodeFrameNumber(std::string_view text, std::int32_t rateNumerator, std::int32_t rateDenominator,
                                 bool dropFrame) {
  if (text.size() != 11 || rateNumerator <= 0 || rateDenominator <= 0) return -1;
  for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u})
    if (text[i] < '0' || text[i] > '9') return -1;
  // Either separator before the frames is accepted and neither decides the counting; only
  // dropFrame does.
  if (text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';')) return -1;
  const std::int64_t hours = leadingInteger(text.substr(0, 2));
  const std::int64_t minutes = leadingInteger(text.substr(3, 2));
  const std::int64_t seconds = leadingInteger(text.substr(6, 2));
  const std::int64_t frames = leadingInteger(text.substr(9, 2));
  const std::int64_t nominal = (rateNumerator + rateDenominator - 1) / rateDenominator;  // 29.97 counts 30
  const std::int64_t totalMinutes = hours * 60 + minutes;
  // Counts as if no number were skipped, then takes the skipped ones off. At 30000/1001 with drop
  // frame, 00:01:00;02 gives 60 * 30 + 2 = 1802, less 2 for one minute, so 1800, right after
  // 00:00:59;29 at 1799. Every tenth minute skips nothing: 00:10:00;00 is 18000 - 2 * 9 = 17982.
  std::int64_t number = (totalMinutes * 60 + seconds) * nominal + frames;
  if (dropFrame) {
    const std::int64_t dropped = nominal / 15;  // 2 at 29.97, 4 at 59.94
    number -= dropped * (totalMinutes - totalMinutes / 10);
  }
  return number;
}

std::string usdPrimName(std::string_view cameraName) {
  std::string name;
  for (char c : cameraName) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // Each byte is replaced on its own, so a two-byte UTF-8 letter becomes two underscores.
    name.push_back(ok ? c : '_');
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(name.begin(), '_');
  return name;
}

namespace {

// Holds pointers to members of UsdFrame, so one function can write any of the attributes by index.
struct UsdAttribute {
  const char* name;
  float UsdFrame::*value;
  bool UsdFrame::*present;
};
// The position in this table is the attribute number used by the appendTakeUsd functions and at
// the end of side file names, so reordering it changes what an existing side file means. An entry
// short of kUsdAttributeCount would leave null pointers.
constexpr UsdAttribute kUsdAttributes[kUsdAttributeCount] = {
    {"focalLength", &UsdFrame::focalLength, &UsdFrame::hasFocalLength},
    {"focusDistance", &UsdFrame::focusDistance, &UsdFrame::hasFocusDistance},
    {"fStop", &UsdFrame::fStop, &UsdFrame::hasFStop}};

// A CSV cell written by appendFloat read back as the same float; false when empty or not a number.
bool floatCell(std::string_view cell, float& out) {
  if (cell.empty()) return false;
  const auto result = std::from_chars(cell.data(), cell.data() + cell.size(), out);
  // Text after the number makes the cell fail although out may already be set, so callers must go
  // by the result.
  return result.ec == std::errc() && result.ptr == cell.data() + cell.size();
}

}  // namespace

// The row must come without its line break: the break would stay in the last cell, and floatCell
// would then reject the focal length.
bool TakeCsvFrames::row(std::string_view row, UsdFrame& frame) {
  // timecode, frame_rate, drop_frame, sample_time_us, focus_raw, focus_cm, iris_raw, iris_fstop,
  // zoom_raw, zoom_mm
  std::string_view cells[10];
  std::size_t count = 0;
  for (std::size_t start = 0; count < 10;) {
    const std::size_t comma = row.find(',', start);
    cells[count++] = row.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != 10 || cells[0] == "timecode") return false;
  // Compared with the last accepted text only, so a timecode that returns later in the take starts
  // a new frame. An empty timecode before any accepted row is skipped here as well.
  if (cells[0] == lastTimecode_) return false;
  lastTimecode_.assign(cells[0]);
  // The rate as written ("25", "29.97", "23.976") in thousandths: the frame number needs only the
  // nominal rate, which rounds up (29.97 counts 30).
  double rate = 0;
  const auto parsed = std::from_chars(cells[1].data(), cells[1].data() + cells[1].size(), rate);
  const bool rateOk = parsed.ec == std::errc() && rate > 0 && rate < 1e6;
  // "29.97" becomes 29970/1000, which timecodeFrameNumber rounds up to a nominal 30, the same as
  // it gets from 30000/1001.
  std::int64_t number = rateOk ? timecodeFrameNumber(cells[0], static_cast<std::int32_t>(std::llround(rate * 1000)), 1000,
                                                      cells[2] == "1")
                               : -1;
  // Keeps frame numbers strictly rising, so no two samples share a time code. After frame 100, an
  // unreadable timecode or a jump back to 40 gives 101; an unreadable first one gives 0, as
  // lastFrame_ starts at -1.
  if (number < 0 || (lastFrame_ >= 0 && number <= lastFrame_)) number = lastFrame_ + 1;
  lastFrame_ = number;
  frame = UsdFrame{};
  frame.timeCode = static_cast<double>(number);
  frame.hasFocusDistance = floatCell(cells[5], frame.focusDistance);
  frame.hasFStop = floatCell(cells[7], frame.fStop);
  frame.hasFocalLength = floatCell(cells[9], frame.focalLength);
  return true;
}

void appendTakeUsdHeader(std::string& out, std::string_view cameraName, double startTimeCode, double endTimeCode,
                         std::int32_t rateNumerator, std::int32_t rateDenominator) {
  // An unusable rate falls back to 25. The quotient is written unrounded, so 30000/1001 appears as
  // 29.97002997002997 and not as the CSV's 29.97.
  const double rate = rateDenominator > 0 && rateNumerator > 0 ? static_cast<double>(rateNumerator) / rateDenominator : 25.0;
  out += "#usda 1.0\n(\n    defaultPrim = \"" + usdPrimName(cameraName) + "\"\n";
  out += "    doc = \"Lens of camera ";
  for (char c : cameraName) {
    // Quotes and backslashes are escaped and control characters dropped, so the camera's name
    // cannot end the quoted string early or break its line.
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  out += "\"\n    metersPerUnit = 0.01\n    upAxis = \"Y\"\n";
  out += "    startTimeCode = ";
  appendUsdNumber(out, startTimeCode);
  out += "\n    endTimeCode = ";
  appendUsdNumber(out, endTimeCode);
  out += "\n    timeCodesPerSecond = ";
  appendUsdNumber(out, rate);
  out += "\n    framesPerSecond = ";
  appendUsdNumber(out, rate);
  // Leaves the prim's brace open for the attributes; appendTakeUsdEnd closes it.
  out += "\n)\n\ndef Camera \"" + usdPrimName(cameraName) + "\"\n{\n";
}

// The index is not checked: it must be from 0 to kUsdAttributeCount - 1, here and in
// appendTakeUsdTimeSample.
void appendTakeUsdAttributeOpen(std::string& out, int attribute) {
  out += "    float ";
  out += kUsdAttributes[attribute].name;
  out += ".timeSamples = {\n";
}

void appendTakeUsdTimeSample(std::string& out, int attribute, const UsdFrame& frame) {
  const UsdAttribute& a = kUsdAttributes[attribute];
  if (!(frame.*a.present)) return;
  out += "        ";
  appendUsdNumber(out, frame.timeCode);
  out += ": ";
  appendFloat(out, frame.*a.value);
  // The last sample gets a comma too, so samples can be appended without knowing whether more
  // follow.
  out += ",\n";
}

void appendTakeUsdAttributeClose(std::string& out) { out += "    }\n"; }

void appendTakeUsdEnd(std::string& out) { out += "}\n"; }

std::string takeUsdSideFileName(std::string_view usdFileName, int attribute) {
  return "." + std::string(usdFileName) + "." + std::to_string(attribute);
}

std::string usdFileOfSideFile(std::string_view fileName) {
  constexpr std::string_view kUsda = ".usda.";
  // ".", at least one character of the USD's name before ".usda", ".", one attribute digit.
  if (fileName.size() < 1 + 1 + kUsda.size() + 1 || fileName.front() != '.') return {};
  const char attribute = fileName.back();
  // Accepts '0' to '2' for three attributes. Reading a single digit works only while
  // kUsdAttributeCount is at most 10.
  if (attribute < '0' || attribute >= '0' + kUsdAttributeCount) return {};
  if (fileName.substr(fileName.size() - 1 - kUsda.size(), kUsda.size()) != kUsda) return {};
  // Cuts the leading dot and the final dot and digit, three characters in all:
  // ".20261218_S_T001_A.usda.0" gives "20261218_S_T001_A.usda".
  return std::string(fileName.substr(1, fileName.size() - 3));
}

std::string writeTakeUsd(std::string_view cameraName, const std::vector<UsdFrame>& frames,
                         std::int32_t rateNumerator, std::int32_t rateDenominator) {
  std::string out;
  // The range is taken from the first and last frame, so frames must be in time order. With no
  // frames it is 0 to 0 and the attributes are written with empty sample lists.
  appendTakeUsdHeader(out, cameraName, frames.empty() ? 0.0 : frames.front().timeCode,
                      frames.empty() ? 0.0 : frames.back().timeCode, rateNumerator, rateDenominator);
  // USD groups samples by attribute, not by frame, hence one pass over all frames for each
  // attribute.
  for (int attribute = 0; attribute < kUsdAttributeCount; ++attribute) {
    appendTakeUsdAttributeOpen(out, attribute);
    for (const UsdFrame& frame : frames) appendTakeUsdTimeSample(out, attribute, frame);
    appendTakeUsdAttributeClose(out);
  }
  appendTakeUsdEnd(out);
  return out;
}

}  // namespace tarvo
