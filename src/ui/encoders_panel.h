// The encoders panel: every encoder the engine knows (the permanent "None" entry left out) with its
// status button (makes the device flash), name, live raw count with the values per second it receives,
// and lens-map choice. No state of its own: it shows the application's snapshot.
//
// Threads: the GUI thread, inside the "##Encoders" window. Drawing takes no lock; a status click and
// a lens-map choice are posted as commands (Identify, SetLensMap), by the encoder's name.
#pragma once

#include "app/app_command.h"
#include "app/app_snapshot.h"

namespace tarvo::ui {

void drawEncodersPanel(const AppSnapshot& view, const PostCommand& post);

}  // namespace tarvo::ui
