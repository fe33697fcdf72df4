// The "Takes" window (opened from the menu bar's "Takes" menu): the takes in the takes folder with
// their length and cameras, each with "Play Take", and "Stop Playback" while one plays; above them,
// why the last take did not end well, when it did not.
//
// Threads: the GUI thread. The folder is listed by the application when the window opens and on
// "Refresh" (a posted RefreshTakes), not every frame; the window draws the list of the snapshot.
#pragma once

#include "app/app_command.h"
#include "app/app_snapshot.h"

namespace tarvo::ui {

class TakesWindow {
 public:
  void draw(const AppSnapshot& view, const PostCommand& post);
  // The folder listed again before the next draw.
  void refresh() { stale_ = true; }

 private:
  bool stale_ = true;
};

}  // namespace tarvo::ui
