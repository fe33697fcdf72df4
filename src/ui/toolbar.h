// The toolbar strip under the menu bar: "Map Encoder", "Scan for Corvanes" and "Tessaro Encoders"
// buttons, and the timecode readout at its right end.
//
// Threads: the GUI thread, inside the toolbar window. The timecode comes from the frame's copy of the
// engine.
#pragma once

#include <string>


namespace tarvo::ui {

// What the operator clicked this frame; the caller acts on it.
struct ToolbarClicks {
  bool mapEncoder = false;
  bool scanCorvanes = false;
  bool tessaroEncoders = false;
};

// The timecode shown: the engine's current text, or "--:--:--:--" before its first tick.
std::string timecodeReadout(const std::string& currentTimecode);

// The two toggle buttons take the toggle colours while their window is open. A non-empty `tickRate`
// (the worker's achieved tick rate) is shown just left of the timecode.
ToolbarClicks drawToolbar(const std::string& currentTimecode, bool lensMapEditorOpen, bool tessaroPanelOpen,
                          const std::string& tickRate = {});

}  // namespace tarvo::ui
