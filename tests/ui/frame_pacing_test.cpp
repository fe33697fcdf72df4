/*
 * Pins the frame rate chosen for a given activity: the full rate shortly after input or while one
 * of three flags is set, the idle rate otherwise. Each table row goes through targetFrameRate and
 * carries the rate it expects.
 */
#include <gtest/gtest.h>

#include "ui/frame_pacing.h"

namespace tarvo::ui {
namespace {

struct PacingCase {
  const char* name;
  FrameActivity activity;
  int fullRate;
  int expected;
};

class FramePacingTest : public testing::TestWithParam<PacingCase> {};

TEST_P(FramePacingTest, FullRateOnlyWhileTheOperatorWorks) {
  EXPECT_EQ(targetFrameRate(GetParam().activity, GetParam().fullRate), GetParam().expected);
}

// The time limit is exclusive: 1.9 s still gives 60, 2.0 s already idles. In the last row the full
// rate of 10 is kept, so idling must not raise the rate.
INSTANTIATE_TEST_SUITE_P(
    Activity, FramePacingTest,
    testing::Values(PacingCase{"untouched", {}, 60, kIdleFrameRate},
                    PacingCase{"input_just_now", {0.0, false, false, false}, 60, 60},
                    PacingCase{"input_1_9_s_ago", {1.9, false, false, false}, 60, 60},
                    PacingCase{"input_2_s_ago", {2.0, false, false, false}, 60, kIdleFrameRate},
                    PacingCase{"menu_open", {30.0, true, false, false}, 60, 60},
                    PacingCase{"text_field_active", {30.0, false, true, false}, 60, 60},
                    PacingCase{"slider_held", {30.0, false, false, true}, 60, 60},
                    PacingCase{"full_rate_below_idle", {30.0, false, false, false}, 10, 10}),
    [](const testing::TestParamInfo<PacingCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvo::ui
