// The "LTC" entry of the Settings menu: the capture device ("Off" or one the system lists, refreshed
// each time the menu opens), the channel, the frame rate (from the signal or pinned) and the reader's
// state ("Locked 25 fps, -12 dBFS", "No signal", the device's error).
//
// The choices are plain functions (tested without a GUI); LtcMenu::draw draws them inside an open
// menu from the application's snapshot and gives back the operator's new choice, which the caller
// posts (ConfigureLtc).
// Threads: the GUI thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/app_snapshot.h"

namespace tarvo::ui {

// "Off", then the listed devices, then the configured one when the system does not list it (a device
// unplugged, or one named in an .asoundrc that hints do not show), so it stays visible and chosen.
std::vector<std::string> ltcDeviceChoices(const std::vector<std::string>& listed, const std::string& configured);
// Position of `configured` among the choices; 0 ("Off") for none.
int ltcDeviceChoiceIndex(const std::vector<std::string>& choices, const std::string& configured);
// The device a position stands for: "" for "Off" or a position outside the list.
std::string ltcDeviceAtChoice(const std::vector<std::string>& choices, int index);
// "From the signal", "24", "25", "29.97", "29.97 DF", "30": in LtcRate order.
const std::vector<std::string>& ltcRateChoices();
// A channel as typed, brought into 1..64.
int ltcChannelInRange(int typed);

class LtcMenu {
 public:
  // Draws the "LTC" submenu; the device list is read from the system when it opens. The choice the
  // operator made this frame, if any.
  std::optional<LtcChoice> draw(const LtcView& ltc);

 private:
  std::vector<std::string> listed_;
};

}  // namespace tarvo::ui
