// A take's JSONL read back for playback (takes/take_player.h), from any bytes.
//
// Checks beyond "does not crash": every sample read has a camera name, a timecode that is empty or
// "hh:mm:ss:ff" / "hh:mm:ss;ff", times from 0 that never go back, and lens values that are finite;
// good lines and bad lines together account for every non-empty line; at most kMaxErrors errors kept.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "takes/take_player.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tarvo::TakeText take = tarvo::parseTakeText(text);
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) ++lines;
    start = end + 1;
  }
  FUZZ_CHECK(take.samples.size() + take.badLines == lines);
  FUZZ_CHECK(take.errors.size() <= tarvo::TakeText::kMaxErrors);
  std::uint64_t last = 0;
  for (const tarvo::PlayedSample& played : take.samples) {
    const tarvo::CameraSample& s = played.sample;
    FUZZ_CHECK(!s.cameraName.empty());
    // "HH:MM:SS:FF", or three frame digits for the frames 100 to 119 of the highest rates.
    FUZZ_CHECK(s.timecode.empty() ||
               ((s.timecode.size() == 11 || s.timecode.size() == 12) && (s.timecode[8] == ':' || s.timecode[8] == ';')));
    FUZZ_CHECK(played.timeMicros >= last);
    last = played.timeMicros;
    FUZZ_CHECK(std::isfinite(s.focusMapped) && std::isfinite(s.irisMapped) && std::isfinite(s.zoomMapped));
    FUZZ_CHECK(s.focusRaw >= 0 && s.irisRaw >= 0 && s.zoomRaw >= 0);
  }
  if (!take.samples.empty()) FUZZ_CHECK(take.samples.front().timeMicros == 0);
  return 0;
}
