// The cameras panel: a field and button to add a camera, and a table of the cameras with their name,
// their focus, iris and zoom encoders and a "Remove" button.
//
// State: the text typed for the next camera (not saved). The camera list itself is the engine's.
// Threads: the GUI thread, inside the "##Cameras" window. The manager's lock is held from the table's
// start to its end, so the worker never sees a camera half-made or half-removed; adding goes through
// Application::addCamera, which takes the lock itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/camera.h"
#include "platform/parameter.h"

namespace tarvo {
class Application;
class EncoderManager;
}  // namespace tarvo

namespace tarvo::ui {

// The camera to add when the field was confirmed (Enter) or "Add Camera" clicked: the field's text,
// or nothing for an empty field or no confirmation.
std::optional<std::string> cameraNameToAdd(bool confirmed, const char* field);

// A position shown in a choice list over `count` names: one past the end is reset to 0 ("None").
std::int32_t encoderPositionShown(std::int32_t position, std::size_t count);

// After the operator chose an entry for one channel: the remembered encoder name follows the new
// position (empty for "None" or a position outside the encoder list). Manager's lock held.
void rememberChosenEncoder(const Parameter<std::int32_t>& position, std::string& rememberedName,
                           const EncoderManager& manager);

// Removes the camera at `row` when it is inside the list; the cameras after it move up.
void removeCameraAt(CameraList& cameras, int row);

class CamerasPanel {
 public:
  void draw(Application& app);

  char newCameraNameInput[64] = {};  // at most 63 characters
};

}  // namespace tarvo::ui
