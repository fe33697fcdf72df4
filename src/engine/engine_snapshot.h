// What the window shows of the engine: a copy taken once a frame under a short lock
// (EncoderManager::snapshot), so drawing never holds the engine's lock and never reaches into its
// lists. The window's edits go back as commands (EncoderManager::addCamera, assignEncoder,
// setLensMap, ...), each of which takes the lock briefly.
//
// Encoders are named by their names (the lasting identity, as in the settings file); cameras by an
// id that stays the same however the list changes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/one_euro_filter.h"

namespace tarvo {

enum class LensAxis { Focus = 0, Iris = 1, Zoom = 2 };
inline constexpr std::array<LensAxis, 3> kLensAxes{LensAxis::Focus, LensAxis::Iris, LensAxis::Zoom};

struct EncoderView {
  std::string name;
  std::string status;         // what its identify switch reads: "OK", "Receiving", "Error"
  std::int32_t rawValue = 0;
  std::string lensMapName;    // "" for none
  std::uint64_t valueCount = 0;  // raw values received so far (the live health's values per second)
  SmoothingSettings smoothing;
  std::string family = "device";  // "serial", "hid", "companion", "device"
};

struct CameraView {
  std::uint64_t id = 0;
  std::string name;
  // Per axis (LensAxis order): the remembered encoder name ("" for none) and its position in the
  // encoder list this frame (0 while no encoder of that name is there).
  std::array<std::string, 3> encoderNames;
  std::array<std::int32_t, 3> positions{};
  // Per axis, while an encoder of that name is there: its raw count, and the lens value its usable lens
  // map gives for it (focus cm, iris f-stop, zoom mm; `mapped` false without such a map).
  std::array<std::int32_t, 3> raw{};
  std::array<double, 3> value{};
  std::array<bool, 3> mapped{};
};

// Where the timecode of the last tick came from.
enum class TimecodeSourceKind { FreeRun, Device, Ltc };

struct EngineSnapshot {
  std::vector<EncoderView> encoders;  // position 0 is "None"
  std::vector<CameraView> cameras;
  std::vector<std::string> lensMapNames;  // position 0 is "None"
  std::string currentTimecode;            // "" before the first tick
  TimecodeSourceKind timecodeSource = TimecodeSourceKind::FreeRun;
  // The frame rate and drop-frame flag of the timecode now in force.
  std::int32_t frameRateNumerator = 25;
  std::int32_t frameRateDenominator = 1;
  bool dropFrame = false;

  std::vector<std::string> encoderNames() const;
};

}  // namespace tarvo
