// The main menu bar: File (save now), Settings (output rate and delay, timecode, LTC: ui/ltc_menu.h,
// the web page: ui/web_page_window.h),
// Lens (the lens-map editor, the lens files window, the lens-map folder in the file browser), Takes,
// the network interface choice and the time of the last save at the right end.
//
// State: the LTC submenu's device list. Draws the application's snapshot and posts the operator's
// changes as commands.
// Threads: the GUI thread, inside a GUI frame.
#pragma once

#include "app/app_command.h"
#include "app/app_snapshot.h"
#include "ui/ltc_menu.h"

namespace tarvo::ui {

class MenuBar {
 public:
  // `lensMapEditorOpen` is toggled by the "Map Encoder" item; takesWindowOpen: the "Takes" menu's
  // "Takes..." item opens the takes window (no menu when null).
  // webPageOpen: the Settings menu's "Web Page..." item opens the web page window (no item when null).
  // lensFilesWindowOpen: the Lens menu's "Lens Files" item (no item when null).
  void draw(const AppSnapshot& view, const PostCommand& post, bool& lensMapEditorOpen,
            bool* takesWindowOpen = nullptr, bool* webPageOpen = nullptr, bool* lensFilesWindowOpen = nullptr);

 private:
  LtcMenu ltcMenu_;
};

}  // namespace tarvo::ui
