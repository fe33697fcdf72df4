// The "Lens Map Editor" window: the operator turns the lens to marked positions and, at each, types
// what the lens reads there; the editor captures the chosen encoder's live raw count with the typed
// value, lists the pairs, plots them with the curve the saved map will follow (lens_curve.h) and
// saves them under a name as a lens-map file in data/lensmaps.
//
// State: the name and value being typed, the encoder being mapped, the captured points (in the order
// they were added, each with the text the operator typed), and the reason the last save wrote nothing.
// They live as long as the program and survive closing the window; a save empties the points and the
// name. The "Encoder", "Map Type" and "Unit" choices are the application's parameters, passed in; the
// encoder is held by its name, and the "Encoder" position is derived from it every frame, so removing
// another encoder from the list does not move the editor to a different one.
//
// Threads: the GUI thread. The live raw value shown, and the one a point takes, is the application's
// snapshot of the engine; "Save Map" posts the map (SaveLensMap), which the application writes and
// then reads the maps again; the answer, when it comes, tells why nothing was written.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "app/app_command.h"
#include "app/app_snapshot.h"
#include "app/lens_curve.h"
#include "platform/parameter.h"

namespace tarvo::ui {

// The value field's hint for a map type (0 focus, 1 iris, 2 zoom) and, for focus, unit (0 imperial).
const char* lensValueHint(std::int32_t mapType, std::int32_t mapUnit);

// Why "Save Map" cannot save now, or an empty text when it can: no points, no name, or a name the
// lens-map layer refuses (path separators, "..", ":", control characters).
std::string saveBlockedReason(const std::vector<LensMapPoint>& points, const char* name);

class LensMapEditor {
 public:
  struct Choices {
    Parameter<std::int32_t>& encoder;  // "Encoder": position in the encoder list, 0 "None"
    Parameter<std::int32_t>& mapType;  // "Map Type": 0 focus, 1 iris, 2 zoom
    Parameter<std::int32_t>& mapUnit;  // "Unit": 0 imperial, 1 metric
  };

  void draw(const AppSnapshot& view, const PostCommand& post, const Choices& choices);

  // Adds (live raw count of the chosen encoder, typed value and text) and empties the value field.
  // Nothing for an empty field or a chosen encoder that is not in the list now ("None" reads 0).
  void addLensMapValue(const EngineSnapshot& view);
  // Posts the map to be written and the library reloaded, and empties the points and the name.
  // Nothing while saveBlockedReason() gives a reason.
  void saveLensMap(const PostCommand& post, std::int32_t mapType, std::int32_t mapUnit);

  char lensMapNameInput[64] = {};  // at most 63 characters
  std::string encoderName;         // the encoder being mapped; "" for "None"
  char lensValueInput[32] = {};    // at most 31 characters
  std::vector<LensMapPoint> lensMapPoints;
  std::string saveProblem;  // why the last save wrote nothing; cleared by the next edit

 private:
  std::future<CommandResult> pendingSave_;  // the answer to the last save, until it comes
  void drawPointsTable(const LensCurve& curve);
  void drawCurve(const LensCurve& curve, std::optional<double> liveRaw, std::int32_t mapType);
};

}  // namespace tarvo::ui
