/*
 * Checks that a key pressed and released between two frames still reads as down for one frame.
 * Each case replays its events into a key array and into KeyTaps, then calls beforeFrame and
 * afterFrame and reads the array after each. That order matters: beforeFrame puts a lost tap back
 * into the array, afterFrame takes it out again.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "ui/key_taps.h"

namespace tarvo::ui {
namespace {

constexpr int kEnter = 257;

// One event between two frames, as the GUI layer's callback and ours both see it.
struct Event {
  // Indexes the 512-entry array directly, so a case has to stay within 0 to 511.
  int key;
  bool press;
};

struct TapCase {
  const char* name;
  std::vector<Event> events;  // before the frame
  bool downDuringFrame;
  bool downAfterFrame;
};

class KeyTapsTest : public testing::TestWithParam<TapCase> {};

TEST_P(KeyTapsTest, KeyStateSeenByTheFrame) {
  std::array<bool, 512> keysDown{};
  KeyTaps taps;
  for (const Event& e : GetParam().events) {
    keysDown[e.key] = e.press;  // the GUI layer's own callback
    if (e.press) {
      taps.pressed(e.key);
    } else {
      taps.released(e.key);
    }
  }
  taps.beforeFrame(keysDown.data(), keysDown.size());
  EXPECT_EQ(keysDown[kEnter], GetParam().downDuringFrame);
  taps.afterFrame(keysDown.data(), keysDown.size());
  EXPECT_EQ(keysDown[kEnter], GetParam().downAfterFrame);
}

// After a tap the array already reads false, so beforeFrame has to set it. tap_then_held ends on a
// press, so afterFrame must leave the key down. A release without a press since the last frame is
// no tap.
INSTANTIATE_TEST_SUITE_P(
    Events, KeyTapsTest,
    testing::Values(TapCase{"tap_between_frames", {{kEnter, true}, {kEnter, false}}, true, false},
                    TapCase{"held", {{kEnter, true}}, true, true},
                    TapCase{"tap_then_held", {{kEnter, true}, {kEnter, false}, {kEnter, true}}, true, true},
                    TapCase{"two_taps", {{kEnter, true}, {kEnter, false}, {kEnter, true}, {kEnter, false}}, true, false},
                    TapCase{"released_after_an_earlier_frame", {{kEnter, false}}, false, false},
                    TapCase{"nothing", {}, false, false}),
    [](const testing::TestParamInfo<TapCase>& info) { return std::string(info.param.name); });

TEST(KeyTaps, HeldDownForOneFrameOnly) {
  std::array<bool, 512> keysDown{};
  KeyTaps taps;
  taps.pressed(kEnter);
  taps.released(kEnter);
  taps.beforeFrame(keysDown.data(), keysDown.size());
  taps.afterFrame(keysDown.data(), keysDown.size());
  // The second frame must find no tap left over, or one tap would act again.
  taps.beforeFrame(keysDown.data(), keysDown.size());
  EXPECT_FALSE(keysDown[kEnter]);
}

TEST(KeyTaps, KeysOutsideTheArrayAreIgnored) {
  std::array<bool, 4> keysDown{};
  KeyTaps taps;
  // Valid indexes are 0 to 3, so 4 is the first one past the end.
  for (int key : {-1, 4, 100000}) {
    taps.pressed(key);
    taps.released(key);
  }
  taps.beforeFrame(keysDown.data(), keysDown.size());
  taps.afterFrame(keysDown.data(), keysDown.size());
  EXPECT_EQ(keysDown, (std::array<bool, 4>{}));
}

}  // namespace
}  // namespace tarvo::ui
