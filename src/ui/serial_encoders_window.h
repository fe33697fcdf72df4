// The "Tessaro USB Encoders" window: choose a serial port, refresh the list, add the chosen port as
// an encoder, and one status row per configured link (label, live value, values per second) in the
// connected green or the waiting orange, each with a "Remove" button.
//
// No state of its own: every frame shows the links as the application's snapshot reports them; the
// port choice, "Refresh Ports", "Add Encoder" and "Remove" are posted as commands (a row by its port).
// Threads: the GUI thread.
#pragma once

#include <imgui.h>

#include <string>

#include "app/app_command.h"
#include "app/app_snapshot.h"

namespace tarvo::ui {

// "COM3  2048  (100.0 Hz)": label, value, rate with one decimal.
std::string serialStatusText(const SerialRowView& status);
// The row's tooltip: "Connected" or "Waiting for device...".
const char* serialStatusTooltip(bool connected);
// The row's colour: the connected green or the waiting orange.
const ImVec4& serialStatusColour(bool connected);

void drawTessaroPanel(const AppSnapshot& view, const PostCommand& post);

}  // namespace tarvo::ui
