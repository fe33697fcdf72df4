/*
 * Picks a frame rate from the operator's activity; with a fullRate of 10 the idle rate is 10, not
 * 12.
 */
#include "ui/frame_pacing.h"

#include <algorithm>

namespace tarvo::ui {

int targetFrameRate(const FrameActivity& activity, int fullRate) {
  const bool working = activity.secondsSinceInput < kActiveAfterInputSeconds || activity.popupOpen ||
                       activity.textFieldActive || activity.itemActive;
  return working ? fullRate : std::min(kIdleFrameRate, fullRate);
}

}  // namespace tarvo::ui
