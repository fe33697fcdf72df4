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

// One lens file of the lens-file folder as the window lists it.
struct LensFileView {
  std::string name;        // the file name, ".csv" included
  bool usable = false;
  std::string problem;     // why not usable, with the line number; "" when usable
  int zoomCount = 0;       // the grid: zoom values by focus values
  int focusCount = 0;
  std::string make;        // the lens it calibrates, "" where the file does not say
  std::string model;
  std::string serialNumber;
  std::vector<std::string> columns;  // the value columns the file has, in header-name form
};

// A camera's lens file drawn against zoom at the camera's present focus: focal length (mm) and k1.
struct LensPlotView {
  bool available = false;  // the camera has a usable lens file
  float focusCm = 0;       // the focus the curves are drawn at
  bool hasFocalLength = false;
  bool hasK1 = false;
  std::vector<float> zoomsMm;
  std::vector<float> focalLengthsMm;  // per zoom, when hasFocalLength
  std::vector<float> k1s;             // per zoom, when hasK1
  bool hasPoint = false;  // the camera's last tick: its zoom and the values there
  float pointZoomMm = 0;
  float pointFocalLengthMm = 0;
  float pointK1 = 0;
};

struct CameraView {
  std::uint64_t id = 0;
  std::string name;
  // Per axis (LensAxis order): the remembered encoder name ("" for none) and its position in the
  // encoder list this frame (0 while no encoder of that name is there).
  std::array<std::string, 3> encoderNames;
  std::array<std::int32_t, 3> positions{};
  std::string lensFileName;  // "" for none; kept also while no file of that name is there
  LensPlotView lensPlot;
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
  std::vector<LensFileView> lensFiles;    // by file name
  std::string currentTimecode;            // "" before the first tick
  TimecodeSourceKind timecodeSource = TimecodeSourceKind::FreeRun;
  // The frame rate and drop-frame flag of the timecode now in force.
  std::int32_t frameRateNumerator = 25;
  std::int32_t frameRateDenominator = 1;
  bool dropFrame = false;

  std::vector<std::string> encoderNames() const;
};

}  // namespace tarvo
