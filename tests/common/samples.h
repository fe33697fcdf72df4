// Test helper for the output tests: one camera sample, given as three raw counts and three lens values
// (focus cm, iris f-stop, zoom mm), in the order focus, iris, zoom.
#pragma once

#include <cstdint>
#include <string>

#include "model/camera.h"

namespace tarvo::test {

struct RawCounts {
  std::int32_t focus = 0, iris = 0, zoom = 0;
};

struct LensValues {
  float focus = 0.0f, iris = 0.0f, zoom = 0.0f;
};

// Channels that have an encoder assigned and whose mapped value came through a lens map.
struct MappedChannels {
  bool focus = false, iris = false, zoom = false;
};
inline constexpr MappedChannels kNoLensMaps{};
inline constexpr MappedChannels kFocusMapOnly{true, false, false};
inline constexpr MappedChannels kAllLensMaps{true, true, true};

inline CameraSample makeSample(const std::string& cameraName, RawCounts raw, LensValues mapped,
                               MappedChannels throughMaps = kNoLensMaps, const std::string& timecode = {}) {
  CameraSample s;
  s.cameraName = cameraName;
  s.focusRaw = raw.focus;
  s.irisRaw = raw.iris;
  s.zoomRaw = raw.zoom;
  s.focusMapped = mapped.focus;
  s.irisMapped = mapped.iris;
  s.zoomMapped = mapped.zoom;
  s.focusAssigned = s.focusFromMap = throughMaps.focus;
  s.irisAssigned = s.irisFromMap = throughMaps.iris;
  s.zoomAssigned = s.zoomFromMap = throughMaps.zoom;
  s.timecode = timecode;
  return s;
}

}  // namespace tarvo::test
