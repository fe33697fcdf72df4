#include "takes/take_files.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/number_text.h"

namespace tarvo {
namespace {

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
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out.append(text, result.ptr);
}

void appendFloat(std::string& out, float value) {
  if (!std::isfinite(value)) value = 0;
  char text[64];  // a float's longest fixed text is 39 digits and a point
  // The shortest plain decimal that reads back as the same float (no exponent).
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  out.append(text, result.ptr);
}

// Time codes and rates: plain decimals, shortest.
void appendUsdNumber(std::string& out, double value) {
  if (!std::isfinite(value) || std::fabs(value) > 1e15) value = 0;
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  out.append(text, result.ptr);
}

}  // namespace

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
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool takeNameFree(const std::vector<std::string>& fileNames, std::string_view base, bool ignoreCase) {
  const std::string jsonl = std::string(base) + ".jsonl";
  const std::string prefix = std::string(base) + "_";
  const auto endsWith = [&](std::string_view name, std::string_view end) {
    return name.size() >= end.size() && sameFileName(name.substr(name.size() - end.size()), end, ignoreCase);
  };
  for (const std::string& name : fileNames) {
    if (sameFileName(name, jsonl, ignoreCase)) return false;
    const std::string_view view(name);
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
  std::snprintf(take, sizeof take, "T%03d", takeNumber);
  return std::string(date) + "_" + safeFileName(slate) + "_" + take;
}

std::string frameRateText(std::int32_t numerator, std::int32_t denominator) {
  if (denominator <= 0) return "0";
  if (numerator % denominator == 0) return std::to_string(numerator / denominator);
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(numerator) / denominator);
  std::string result = text;
  while (!result.empty() && result.back() == '0') result.pop_back();
  if (!result.empty() && result.back() == '.') result.pop_back();
  return result;
}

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
  if (text[2] != ':' || text[5] != ':' || (text[8] != ':' && text[8] != ';')) return -1;
  const std::int64_t hours = leadingInteger(text.substr(0, 2));
  const std::int64_t minutes = leadingInteger(text.substr(3, 2));
  const std::int64_t seconds = leadingInteger(text.substr(6, 2));
  const std::int64_t frames = leadingInteger(text.substr(9, 2));
  const std::int64_t nominal = (rateNumerator + rateDenominator - 1) / rateDenominator;  // 29.97 counts 30
  const std::int64_t totalMinutes = hours * 60 + minutes;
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
    name.push_back(ok ? c : '_');
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(name.begin(), '_');
  return name;
}

std::string writeTakeUsd(std::string_view cameraName, const std::vector<UsdFrame>& frames,
                         std::int32_t rateNumerator, std::int32_t rateDenominator) {
  const double rate = rateDenominator > 0 && rateNumerator > 0 ? static_cast<double>(rateNumerator) / rateDenominator : 25.0;
  const double start = frames.empty() ? 0.0 : frames.front().timeCode;
  const double end = frames.empty() ? 0.0 : frames.back().timeCode;
  std::string out = "#usda 1.0\n(\n    defaultPrim = \"" + usdPrimName(cameraName) + "\"\n";
  out += "    doc = \"Lens of camera ";
  for (char c : cameraName) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
  }
  out += "\"\n    metersPerUnit = 0.01\n    upAxis = \"Y\"\n";
  out += "    startTimeCode = ";
  appendUsdNumber(out, start);
  out += "\n    endTimeCode = ";
  appendUsdNumber(out, end);
  out += "\n    timeCodesPerSecond = ";
  appendUsdNumber(out, rate);
  out += "\n    framesPerSecond = ";
  appendUsdNumber(out, rate);
  out += "\n)\n\ndef Camera \"" + usdPrimName(cameraName) + "\"\n{\n";
  struct Attribute {
    const char* name;
    float UsdFrame::*value;
    bool UsdFrame::*present;
  };
  const Attribute attributes[] = {{"focalLength", &UsdFrame::focalLength, &UsdFrame::hasFocalLength},
                                  {"focusDistance", &UsdFrame::focusDistance, &UsdFrame::hasFocusDistance},
                                  {"fStop", &UsdFrame::fStop, &UsdFrame::hasFStop}};
  for (const Attribute& attribute : attributes) {
    out += "    float ";
    out += attribute.name;
    out += ".timeSamples = {\n";
    for (const UsdFrame& frame : frames) {
      if (!(frame.*attribute.present)) continue;
      out += "        ";
      appendUsdNumber(out, frame.timeCode);
      out += ": ";
      appendFloat(out, frame.*attribute.value);
      out += ",\n";
    }
    out += "    }\n";
  }
  out += "}\n";
  return out;
}

}  // namespace tarvo
