// The toolbar strip under the menu bar: "Map Encoder", "Scan for Corvanes" and "Tessaro Encoders"
// buttons, and the timecode readout at its right end.
//
// Threads: the GUI thread, inside the toolbar window. The timecode is copied under the manager's lock
// and drawn after it is released.
#pragma once

#include <string>

namespace tarvo {
class EncoderManager;
}

namespace tarvo::ui {

// What the operator clicked this frame; the caller acts on it.
struct ToolbarClicks {
  bool mapEncoder = false;
  bool scanCorvanes = false;
  bool tessaroEncoders = false;
};

// The timecode shown: the engine's current text, or "--:--:--:--" before its first tick.
std::string timecodeReadout(const std::string& currentTimecode);

// The two toggle buttons take the toggle colours while their window is open.
ToolbarClicks drawToolbar(EncoderManager& manager, bool lensMapEditorOpen, bool tessaroPanelOpen);

}  // namespace tarvo::ui
