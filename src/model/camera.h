// A named camera (one focus, one iris and one zoom encoder) and the frozen, timecoded sample of one
// camera at one tick, which is what the outputs send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/parameter.h"

namespace tarvo {

struct Camera {
  Camera();

  // Identity for the window's commands: unique in the process, kept by copies (the list holds one).
  std::uint64_t id;
  Parameter<std::string> name;      // key of the delay queue; empty = no samples
  Parameter<std::int32_t> freeDId;  // 0..255: the camera's id in FreeD messages
  // The camera's encoders, by name ("" for none). The engine finds the encoders of these names when
  // its encoder list or the assignment changes.
  std::string focusEncoderName;
  std::string irisEncoderName;
  std::string zoomEncoderName;
};

using CameraList = std::vector<Camera>;

struct CameraSample {
  std::int32_t focusRaw = 0;
  std::int32_t irisRaw = 0;
  std::int32_t zoomRaw = 0;
  // Lens values in the map's units (focus cm, iris f-stop, zoom mm), or the raw count as float when
  // the channel has no usable lens map.
  float focusMapped = 0.0f;
  float irisMapped = 0.0f;
  float zoomMapped = 0.0f;
  // Whether the channel has an encoder assigned, and whether its mapped value came through a lens map.
  bool focusAssigned = false;
  bool irisAssigned = false;
  bool zoomAssigned = false;
  bool focusFromMap = false;
  bool irisFromMap = false;
  bool zoomFromMap = false;
  // Encoder positions 0..1 over the calibrated range of the channel's lens map, in the OpenTrackIO
  // directions (focus 0 = infinity, iris 0 = open, zoom 0 = wide); negative when the channel has no
  // usable map (or one whose ends have the same value).
  float focusNormalised = -1.0f;
  float irisNormalised = -1.0f;
  float zoomNormalised = -1.0f;
  std::string timecode;
  std::string cameraName;  // never empty
  std::uint8_t freeDId = 0;  // the camera's freeDId at the tick, 0..255
  std::uint64_t sampleTime = 0;  // the engine clock at the tick (microseconds); a take's sample times
};

}  // namespace tarvo
