// The cameras panel: a field and button to add a camera, and a table of the cameras with their name,
// their focus, iris and zoom encoders (each with its live lens value below it), their lens file and a
// "Remove" button.
//
// State: the text typed for the next camera (not saved). The camera list itself is the engine's: the
// panel draws the application's snapshot of it and posts every edit as a command (AddCamera,
// RenameCamera, AssignEncoder, SetLensFile, RemoveCamera), by the camera's id and the encoder's or
// file's name; drawing takes
// no lock.
// Threads: the GUI thread, inside the "##Cameras" window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/app_command.h"
#include "app/app_snapshot.h"

namespace tarvo::ui {

// The camera to add when the field was confirmed (Enter) or "Add Camera" clicked: the field's text,
// or nothing for an empty field or no confirmation.
std::optional<std::string> cameraNameToAdd(bool confirmed, const char* field);

// A position shown in a choice list over `count` names: one past the end is reset to 0 ("None").
std::int32_t encoderPositionShown(std::int32_t position, std::size_t count);

// The "Lens File" choices: "None", then the lens files by name.
std::vector<std::string> lensFileNames(const EngineSnapshot& view);
// The live lens value under an axis's encoder choice: "2.50 m" or "85.0 cm" (focus), "f/2.8" (iris),
// "35.0 mm" (zoom); "raw 5120 (no lens map)" without a usable map; "" without an encoder.
std::string lensValueText(const CameraView& camera, LensAxis axis);

class CamerasPanel {
 public:
  void draw(const AppSnapshot& view, const PostCommand& post);

  char newCameraNameInput[64] = {};  // at most 63 characters
};

}  // namespace tarvo::ui
