// The "Takes" window (opened from the menu bar's "Takes" menu): the takes in the takes folder with
// their length and cameras, each with "Play Take", and "Stop Playback" while one plays.
//
// Threads: the GUI thread. The folder is read when the window opens and on "Refresh", not every frame.
#pragma once

#include <vector>

#include "app/application.h"
#include "takes/take_player.h"

namespace tarvo::ui {

class TakesWindow {
 public:
  void draw(Application& app);
  // Reads the folder again at the next draw.
  void refresh() { stale_ = true; }

 private:
  std::vector<TakeEntry> takes_;
  bool stale_ = true;
};

}  // namespace tarvo::ui
