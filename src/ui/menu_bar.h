// The main menu bar: File (save now), Settings (output rate and delay, timecode, LTC: ui/ltc_menu.h), Lens (the lens-map
// editor, the lens-map folder in the file browser), the network interface choice and the time of the
// last save at the right end.
//
// Threads: the GUI thread, inside a GUI frame. The settings it shows are observable parameters the
// worker reads without the manager's lock; saving takes the lock itself while it builds the document.
#pragma once

namespace tarvo {
class Application;
}

namespace tarvo::ui {

// `lensMapEditorOpen` is toggled by the "Map Encoder" item.
// takesWindowOpen: the "Takes" menu's "Takes..." item opens the takes window (no menu when null).
void drawMenuBar(Application& app, bool& lensMapEditorOpen, bool* takesWindowOpen = nullptr);

}  // namespace tarvo::ui
