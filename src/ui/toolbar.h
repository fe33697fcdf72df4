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
  bool record = false;  // the "Record" toggle: start or stop a take
};

// The take controls right of the buttons: "Record" (red while a take runs, with its elapsed time and
// name), the slate field and the next take number; "PLAYBACK" while a take plays.
struct TakeBar {
  bool recording = false;
  bool playing = false;
  double elapsedSeconds = 0;
  std::string takeName;
  int nextTakeNumber = 1;
  std::string lastError;   // the last take's early end or unwritten file, shown until the next one
  char* slate = nullptr;   // the slate field's text (edited in place)
  std::size_t slateSize = 0;
};

// "REC 00:01:05" for the elapsed time of a take.
std::string recordLabel(bool recording, double elapsedSeconds);

// The timecode shown: the engine's current text, or "--:--:--:--" before its first tick.
std::string timecodeReadout(const std::string& currentTimecode);

// The two toggle buttons take the toggle colours while their window is open. A non-empty `tickRate`
// (the worker's achieved tick rate) is shown just left of the timecode.
ToolbarClicks drawToolbar(const std::string& currentTimecode, bool lensMapEditorOpen, bool tessaroPanelOpen,
                          const std::string& tickRate = {}, TakeBar* takes = nullptr);

}  // namespace tarvo::ui
