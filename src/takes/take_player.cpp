#include "takes/take_player.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/log.h"
#include "platform/number_text.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool integerIn(const Json* value, std::int64_t low, std::int64_t high, std::int64_t& out) {
  if (value == nullptr || !value->is_number_integer()) return false;
  const std::int64_t v = value->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), INT64_MAX))
                                                      : value->get<std::int64_t>();
  if (v < low || v > high) return false;
  out = v;
  return true;
}

// A number that stays finite as a float once scaled (focus: metres to centimetres).
bool finiteNumber(const Json* value, double& out, double scale = 1.0) {
  if (value == nullptr || !value->is_number()) return false;
  out = value->get<double>() * scale;
  return std::isfinite(out) && std::fabs(out) < 1e30;
}

}  // namespace

bool parseTakeLine(std::string_view line, PlayedSample& out, std::string& error) {
  if (line.size() > kMaxTakeLine) {
    error = "line too long";
    return false;
  }
  const Json message = Json::parse(line.begin(), line.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    error = "not a JSON object";
    return false;
  }
  CameraSample sample;
  const Json* staticPart = member(message, "static");
  const Json* camera = staticPart != nullptr ? member(*staticPart, "camera") : nullptr;
  const Json* label = camera != nullptr ? member(*camera, "label") : nullptr;
  if (label == nullptr || !label->is_string() || label->get_ref<const std::string&>().empty()) {
    error = "no camera label (static.camera.label)";
    return false;
  }
  sample.cameraName = label->get<std::string>();

  if (const Json* lens = member(message, "lens")) {
    if (!lens->is_object()) {
      error = "lens is not an object";
      return false;
    }
    double value = 0;
    if (finiteNumber(member(*lens, "focusDistance"), value, 100.0)) {
      sample.focusMapped = static_cast<float>(value);  // metres on the wire, centimetres here
      sample.focusFromMap = true;
    }
    if (finiteNumber(member(*lens, "fStop"), value)) {
      sample.irisMapped = static_cast<float>(value);
      sample.irisFromMap = true;
    }
    if (finiteNumber(member(*lens, "pinholeFocalLength"), value)) {
      sample.zoomMapped = static_cast<float>(value);
      sample.zoomFromMap = true;
    }
    if (const Json* raw = member(*lens, "rawEncoders")) {
      std::int64_t count = 0;
      if (integerIn(member(*raw, "focus"), 0, INT32_MAX, count)) {
        sample.focusRaw = static_cast<std::int32_t>(count);
        sample.focusAssigned = true;
      }
      if (integerIn(member(*raw, "iris"), 0, INT32_MAX, count)) {
        sample.irisRaw = static_cast<std::int32_t>(count);
        sample.irisAssigned = true;
      }
      if (integerIn(member(*raw, "zoom"), 0, INT32_MAX, count)) {
        sample.zoomRaw = static_cast<std::int32_t>(count);
        sample.zoomAssigned = true;
      }
    }
    // A value without its raw count (or the other way round) is taken as the engine makes it.
    if (sample.focusFromMap) sample.focusAssigned = true;
    if (sample.irisFromMap) sample.irisAssigned = true;
    if (sample.zoomFromMap) sample.zoomAssigned = true;
    if (!sample.focusFromMap) sample.focusMapped = static_cast<float>(sample.focusRaw);
    if (!sample.irisFromMap) sample.irisMapped = static_cast<float>(sample.irisRaw);
    if (!sample.zoomFromMap) sample.zoomMapped = static_cast<float>(sample.zoomRaw);
  }

  const Json* timing = member(message, "timing");
  const Json* stamp = timing != nullptr ? member(*timing, "sampleTimestamp") : nullptr;
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  if (stamp == nullptr || !integerIn(member(*stamp, "seconds"), 0, INT64_MAX / 1000000 - 1, seconds) ||
      !integerIn(member(*stamp, "nanoseconds"), 0, 999999999, nanos)) {
    error = "no timing.sampleTimestamp";
    return false;
  }
  out.timeMicros = static_cast<std::uint64_t>(seconds) * 1000000u + static_cast<std::uint64_t>(nanos / 1000);

  out.frameRateNumerator = 0;
  out.frameRateDenominator = 1;
  if (const Json* timecode = member(*timing, "timecode")) {
    std::int64_t h = 0, m = 0, s = 0, f = 0, num = 0, den = 0;
    const Json* rate = member(*timecode, "frameRate");
    const Json* drop = member(*timecode, "dropFrame");
    if (!integerIn(member(*timecode, "hours"), 0, 23, h) || !integerIn(member(*timecode, "minutes"), 0, 59, m) ||
        !integerIn(member(*timecode, "seconds"), 0, 59, s) || !integerIn(member(*timecode, "frames"), 0, 119, f) ||
        rate == nullptr || !integerIn(member(*rate, "num"), 1, INT32_MAX, num) ||
        !integerIn(member(*rate, "denom"), 1, INT32_MAX, den)) {
      error = "broken timing.timecode";
      return false;
    }
    const bool dropFrame = drop != nullptr && drop->is_boolean() && drop->get<bool>();
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", static_cast<int>(h), static_cast<int>(m),
                  static_cast<int>(s), dropFrame ? ';' : ':', static_cast<int>(f));
    sample.timecode = text;
    out.frameRateNumerator = static_cast<std::int32_t>(num);
    out.frameRateDenominator = static_cast<std::int32_t>(den);
  }
  out.sample = std::move(sample);
  return true;
}

TakeText parseTakeText(std::string_view text) {
  TakeText take;
  std::size_t number = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    PlayedSample sample;
    std::string error;
    if (!parseTakeLine(line, sample, error)) {
      ++take.badLines;
      if (take.errors.size() < TakeText::kMaxErrors) take.errors.push_back("line " + std::to_string(number) + ": " + error);
      continue;
    }
    if (take.samples.empty()) first = sample.timeMicros;
    // A clock set back during the take does not send the rest at once.
    std::uint64_t time = sample.timeMicros >= first ? sample.timeMicros - first : 0;
    time = std::max(time, last);
    last = time;
    sample.timeMicros = time;
    take.samples.push_back(std::move(sample));
  }
  return take;
}

TakeText readTakeFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    TakeText take;
    take.errors.push_back("cannot read " + pathToUtf8(file));
    return take;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return parseTakeText(text.str());
}

void TakePlayer::play(std::vector<PlayedSample> samples) {
  samples_ = std::move(samples);
  next_ = 0;
  started_ = false;
  playing_.store(!samples_.empty(), std::memory_order_relaxed);
  if (samples_.empty()) finished_.fetch_add(1, std::memory_order_relaxed);
}

void TakePlayer::stop() {
  if (playing_.exchange(false, std::memory_order_relaxed)) finished_.fetch_add(1, std::memory_order_relaxed);
}

std::size_t TakePlayer::samplesForTick(std::uint64_t tickTime, std::vector<CameraSample>& out) {
  if (!playing_.load(std::memory_order_relaxed)) return 0;
  if (!started_) {
    started_ = true;
    origin_ = tickTime;
  }
  const std::uint64_t at = tickTime - origin_;
  std::size_t count = 0;
  while (next_ < samples_.size() && samples_[next_].timeMicros <= at) {
    if (count == out.size()) out.emplace_back();
    out[count++] = samples_[next_++].sample;
  }
  if (next_ >= samples_.size()) stop();
  return count;
}

bool TakePlayer::frameRate(std::int32_t& numerator, std::int32_t& denominator, bool& dropFrame) const {
  if (samples_.empty()) return false;
  const PlayedSample& coming = samples_[std::min(next_, samples_.size() - 1)];
  if (coming.frameRateNumerator <= 0 || coming.frameRateDenominator <= 0) return false;
  numerator = coming.frameRateNumerator;
  denominator = coming.frameRateDenominator;
  dropFrame = coming.sample.timecode.find(';') != std::string::npos;
  return true;
}

std::vector<TakeEntry> listTakes(const std::filesystem::path& folder) {
  std::vector<TakeEntry> takes;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    if (path.extension() != ".jsonl") continue;
    if (!std::ifstream(path, std::ios::binary)) {
      // A dangling link, a file without read permission, or one deleted since the folder was read.
      logWarning("Takes", "Skipped " + pathToUtf8(path.filename()) + ": it cannot be read");
      continue;
    }
    TakeEntry entry;
    entry.jsonl = path;
    entry.name = pathToUtf8(path.stem());
    entry.files.push_back(path);
    const std::string prefix = entry.name + "_";
    for (const auto& other : files) {
      const std::string name = pathToUtf8(other.filename());
      if (name.rfind(prefix, 0) == 0 && other.extension() != ".jsonl") entry.files.push_back(other);
      if (other.extension() != ".csv" || name.rfind(prefix, 0) != 0) continue;
      // The last row's sample_time_us (4th cell) is the take's length for that camera.
      std::ifstream in(other, std::ios::binary);
      in.seekg(0, std::ios::end);
      const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
      if (size < 0) {
        logWarning("Takes", "Skipped " + name + ": it cannot be read");
        continue;
      }
      entry.cameras.push_back(name.substr(prefix.size(), name.size() - prefix.size() - 4));
      const std::streamoff from = std::max<std::streamoff>(0, size - 512);
      in.seekg(from);
      std::string tail(static_cast<std::size_t>(size - from), '\0');
      in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
      while (!tail.empty() && tail.back() == '\n') tail.pop_back();
      const std::string lastLine = tail.substr(tail.rfind('\n') == std::string::npos ? 0 : tail.rfind('\n') + 1);
      std::size_t cell = 0;
      for (int commas = 0; commas < 3 && cell != std::string::npos; ++commas) {
        cell = lastLine.find(',', cell);
        if (cell != std::string::npos) ++cell;
      }
      if (cell != std::string::npos) entry.seconds = std::max(entry.seconds, leadingInteger64(lastLine.substr(cell)) / 1e6);
    }
    takes.push_back(std::move(entry));
  }
  return takes;
}

}  // namespace tarvo
