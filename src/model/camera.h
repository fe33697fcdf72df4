// A named camera (one focus, one iris and one zoom encoder) and the frozen, timecoded sample of one
// camera at one tick, which is what the outputs send.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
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
  // The camera's lens file (its file name in the lens-file folder, "" for none), kept by name like
  // the encoders: the engine finds the file of that name whenever the files are read again.
  std::string lensFileName;
};

using CameraList = std::vector<Camera>;

// The columns a lens file may calibrate (lensmap/lens_file.h), in the order of ResolvedLens::values.
enum LensFileValue : int {
  kLensFocalLength = 0,   // focal_length_mm: the calibrated (pinhole) focal length, mm
  kLensEntrancePupil,     // entrance_pupil_m: entrance pupil offset, metres
  kLensK1,                // k1, k2, k3: radial distortion (Brown-Conrady, distorted to undistorted)
  kLensK2,
  kLensK3,
  kLensP1,                // p1, p2: tangential distortion
  kLensP2,
  kLensProjectionX,       // projection_x_mm, projection_y_mm: shift of the image centre, mm
  kLensProjectionY,
  kLensOverscan,          // overscan: the distortion's overscan factor
  kLensValueCount
};

// Make, model and serial number of the lens a lens file calibrates ("" when the file does not say).
struct LensIdentity {
  std::string make;
  std::string model;
  std::string serialNumber;
};

// A camera's lens file evaluated at the tick's zoom and focus. Copying it allocates nothing: the
// identity is shared with the file it came from.
struct ResolvedLens {
  std::uint16_t columns = 0;  // bit v set: values[v] comes from the file; 0 when no lens file applies
  std::array<float, kLensValueCount> values{};
  std::shared_ptr<const LensIdentity> identity;  // null when no lens file applies

  bool has(int value) const { return ((columns >> value) & 1u) != 0; }
  bool present() const { return identity != nullptr; }
};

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
  ResolvedLens lens;             // the camera's lens file at this sample's zoom and focus
};

}  // namespace tarvo
