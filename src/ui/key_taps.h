// Keeps short key taps. The GUI layer reads the keyboard as a set of keys held down, once a frame, so
// a key pressed and released between two frames (a quick tap while a frame takes long, on a busy PC)
// would never be seen and an Enter in a text field would be lost. The window's key callback reports
// every press and release here; a key released before any frame saw it is held down for the next
// frame and let go after it.
//
// Threads: the GUI thread (key callback and main loop). Key codes index the GUI layer's key array.
#pragma once

#include <cstddef>
#include <vector>

namespace tarvo::ui {

class KeyTaps {
 public:
  // From the key callback.
  void pressed(int key);
  void released(int key);
  // Before the frame: taps released since the last frame are held down again for it.
  void beforeFrame(bool* keysDown, std::size_t count);
  // After the frame: those taps are let go.
  void afterFrame(bool* keysDown, std::size_t count);

 private:
  std::vector<int> pressedSinceFrame_;  // keys pressed since the last frame began
  std::vector<int> tapped_;             // of those, released again before any frame saw them
  std::vector<int> held_;               // taps held down for the current frame
};

}  // namespace tarvo::ui
