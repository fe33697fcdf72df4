// How often the window draws. Building and rendering the whole window costs a noticeable share of a
// core under a software renderer, and the server often shares its PC with a render engine, so the
// full rate is kept for while the operator works and a lower rate, at which live values and the
// timecode still move smoothly enough to read, for the rest of the time. An iconified or hidden
// window is not drawn at all. Plain functions; the main loop (app_window.cpp) applies them.
#pragma once

namespace tarvo::ui {

// Frames per second while nobody touches the window. Under a software renderer a frame of the main
// window costs some 20 ms of CPU, so 12 a second keeps the idle window under a third of a core while
// the timecode and live values still move.
inline constexpr int kIdleFrameRate = 12;
// Input within this many seconds keeps the full rate.
inline constexpr double kActiveAfterInputSeconds = 2.0;
// While iconified or hidden the loop only wakes for events and the application's update, as often
// as the window-free program runs its update.
inline constexpr double kHiddenWakeSeconds = 0.05;

struct FrameActivity {
  double secondsSinceInput = 1e9;
  bool popupOpen = false;        // a menu, combo list or context menu is open
  bool textFieldActive = false;  // a text field holds the keyboard
  bool itemActive = false;       // a widget is held (a slider being dragged)
};

// The full rate while the operator works, kIdleFrameRate (or the full rate, if lower) otherwise.
int targetFrameRate(const FrameActivity& activity, int fullRate);

}  // namespace tarvo::ui
