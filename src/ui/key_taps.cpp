#include "ui/key_taps.h"

#include <algorithm>

namespace tarvo::ui {
namespace {

bool contains(const std::vector<int>& keys, int key) { return std::find(keys.begin(), keys.end(), key) != keys.end(); }

}  // namespace

void KeyTaps::pressed(int key) {
  if (!contains(pressedSinceFrame_, key)) pressedSinceFrame_.push_back(key);
  std::erase(tapped_, key);  // down again: the key array says so by itself
}

void KeyTaps::released(int key) {
  if (contains(pressedSinceFrame_, key) && !contains(tapped_, key)) tapped_.push_back(key);
}

void KeyTaps::beforeFrame(bool* keysDown, std::size_t count) {
  held_.clear();
  for (int key : tapped_) {
    if (key < 0 || static_cast<std::size_t>(key) >= count) continue;
    keysDown[key] = true;
    held_.push_back(key);
  }
  tapped_.clear();
  pressedSinceFrame_.clear();
}

void KeyTaps::afterFrame(bool* keysDown, std::size_t count) {
  // Events are handled between frames only, so nothing pressed these keys again during the frame.
  for (int key : held_) {
    if (static_cast<std::size_t>(key) < count) keysDown[key] = false;
  }
  held_.clear();
}

}  // namespace tarvo::ui
