// The "Lens Files" window (opened from the Lens menu): every file of the lens-file folder with its
// grid, the lens it names and why it is not usable, a button to read the folder again, and for one
// camera a plot of its lens file's focal length and k1 against zoom at the camera's focus, with the
// camera's present zoom marked.
//
// State: the camera plotted, by id. Draws the application's snapshot; "Reload Files" posts
// ReloadLensFiles. Threads: the GUI thread, inside a GUI frame.
#pragma once

#include <cstdint>

#include "app/app_command.h"
#include "app/app_snapshot.h"

namespace tarvo::ui {

class LensFilesWindow {
 public:
  void draw(const AppSnapshot& view, const PostCommand& post);

 private:
  std::uint64_t camera_ = 0;  // the camera plotted; the first with a lens file when 0 or gone
  void drawPlot(const LensPlotView& plot);
};

}  // namespace tarvo::ui
