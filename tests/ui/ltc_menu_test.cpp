// The LTC menu's choices, without a GUI.
#include "ui/ltc_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inputs/ltc_timecode.h"

namespace tarvo::ui {
namespace {

using Names = std::vector<std::string>;

struct DeviceCase {
  const char* name;
  Names listed;
  std::string configured;
  Names choices;
  int index;
};

TEST(LtcMenu, DeviceChoicesStartWithOffAndKeepTheConfiguredDevice) {
  const std::vector<DeviceCase> cases = {
      {"off", {"default", "hw:1"}, "", {"Off", "default", "hw:1"}, 0},
      {"listed", {"default", "hw:1"}, "hw:1", {"Off", "default", "hw:1"}, 2},
      {"not listed (unplugged)", {"default"}, "hw:USB", {"Off", "default", "hw:USB"}, 2},
      {"nothing listed", {}, "", {"Off"}, 0},
      {"duplicates and empty names dropped", {"default", "", "default"}, "default", {"Off", "default"}, 1},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Names choices = ltcDeviceChoices(c.listed, c.configured);
    EXPECT_EQ(choices, c.choices);
    EXPECT_EQ(ltcDeviceChoiceIndex(choices, c.configured), c.index);
    EXPECT_EQ(ltcDeviceAtChoice(choices, c.index), c.configured);
  }
  const Names choices{"Off", "default"};
  EXPECT_EQ(ltcDeviceAtChoice(choices, 0), "");
  EXPECT_EQ(ltcDeviceAtChoice(choices, -1), "");
  EXPECT_EQ(ltcDeviceAtChoice(choices, 2), "");
}

TEST(LtcMenu, RateChoicesFollowTheRatesAndChannelsStayInRange) {
  const Names& rates = ltcRateChoices();
  ASSERT_EQ(rates.size(), 6u);
  EXPECT_EQ(rates[0], "From the signal");
  EXPECT_EQ(rates[static_cast<std::size_t>(LtcRate::Fps2997)], "29.97");
  EXPECT_EQ(rates[static_cast<std::size_t>(LtcRate::Fps2997Drop)], "29.97 DF");
  for (auto [typed, kept] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {64, 64}, {65, 64}})
    EXPECT_EQ(ltcChannelInRange(typed), kept) << typed;
}

}  // namespace
}  // namespace tarvo::ui
