// The LTC menu's choices, without a GUI.
#include "ui/ltc_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_gui.h"
#include "inputs/ltc_reader.h"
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
  ASSERT_EQ(rates.size(), 7u);
  EXPECT_EQ(rates[0], "From the signal");
  EXPECT_EQ(rates[1], "23.976");
  EXPECT_EQ(rates[static_cast<std::size_t>(LtcRate::Fps23976)], "23.976");
  EXPECT_EQ(rates[static_cast<std::size_t>(LtcRate::Fps2997)], "29.97");
  EXPECT_EQ(rates[static_cast<std::size_t>(LtcRate::Fps2997Drop)], "29.97 DF");
  for (auto [typed, kept] : std::vector<std::pair<int, int>>{{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {64, 64}, {65, 64}})
    EXPECT_EQ(ltcChannelInRange(typed), kept) << typed;
}

// The menu in GUI frames without a window: opened from a menu bar, its choices change the reader's
// settings (the reader is not started: no device is opened).
TEST(LtcMenu, ChoicesInTheMenuConfigureTheReader) {
  test::HeadlessGui gui;
  LtcReader reader;
  reader.configure({"hw:test", 1, LtcRate::FromSignal});
  LtcMenu menu;
  // The menu draws what the reader is set to and hands back the operator's choice, which is applied
  // to the reader as the application applies its ConfigureLtc.
  const test::HeadlessGui::Draw draw = [&] {
    ImGui::Begin("##Host", nullptr, ImGuiWindowFlags_MenuBar);
    if (ImGui::BeginMenuBar()) {
      const LtcSettings settings = reader.settings();
      LtcView view;
      view.choice = {settings.device, settings.channel, static_cast<int>(settings.rate)};
      if (auto choice = menu.draw(view)) reader.configure({choice->device, choice->channel, static_cast<LtcRate>(choice->rate)});
      ImGui::EndMenuBar();
    }
    ImGui::End();
  };
  ASSERT_TRUE(gui.clickItem(draw, "##Host", test::HeadlessGui::idOf("##Host", {"##menubar", "LTC"})));
  ASSERT_NE(ImGui::FindWindowByName("##Menu_00"), nullptr);
  // Channel: "+" once.
  ASSERT_TRUE(gui.clickItem(draw, "##Menu_00", test::HeadlessGui::idOf("##Menu_00", {"Channel##ltc", "+"})));
  EXPECT_EQ(reader.settings().channel, 2);
  // Rate: pinned to 29.97 (the combo's popup sits over the menu's, one level up).
  ASSERT_TRUE(gui.clickItem(draw, "##Menu_00", test::HeadlessGui::idOf("##Menu_00", {"Frame rate##ltc"})));
  ASSERT_TRUE(gui.clickItem(draw, "##Combo_01", test::HeadlessGui::idOf("##Combo_01", {4, "29.97"})));
  EXPECT_EQ(reader.settings().rate, LtcRate::Fps2997);
  // Device: "Off", the first choice; the configured device was offered although no system lists it.
  ASSERT_TRUE(gui.clickItem(draw, "##Menu_00", test::HeadlessGui::idOf("##Menu_00", {"Device##ltc"})));
  ASSERT_TRUE(gui.locate(draw, "##Combo_01", test::HeadlessGui::idOf("##Combo_01", {0, "Off"})).has_value());
  ASSERT_TRUE(gui.clickItem(draw, "##Combo_01", test::HeadlessGui::idOf("##Combo_01", {0, "Off"})));
  EXPECT_EQ(reader.settings(), (LtcSettings{"", 2, LtcRate::Fps2997}));
}

}  // namespace
}  // namespace tarvo::ui
