// The "Tessaro USB Encoders" window: choose a serial port, refresh the list, add the chosen port as
// an encoder, and one status row per configured link (label, live value, values per second) in the
// connected green or the waiting orange, each with a "Remove" button.
//
// No state of its own: every frame shows the links as the serial layer reports them.
// Threads: the GUI thread. Each serial operation takes the manager's lock itself (a refresh lists the
// system's serial devices before taking it); the choice list is copied under the lock and drawn after
// it is released.
#pragma once

#include <imgui.h>

#include <string>

#include "inputs/serial_encoder_links.h"

namespace tarvo {
class Application;
}

namespace tarvo::ui {

// "COM3  2048  (100.0 Hz)": label, value, rate with one decimal.
std::string serialStatusText(const SerialEncoderStatus& status);
// The row's tooltip: "Connected" or "Waiting for device...".
const char* serialStatusTooltip(bool connected);
// The row's colour: the connected green or the waiting orange.
const ImVec4& serialStatusColour(bool connected);

void drawTessaroPanel(Application& app);

}  // namespace tarvo::ui
