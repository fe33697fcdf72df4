// The shared widget conventions: the choice list never reads past its list, the width rule, and the
// text field's buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "headless_gui.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

const std::vector<std::string> kTwo{"None", "Zeiss 50"};

// The entries field says how many names of kTwo the list gets, so it must not exceed 2.
struct ChoiceCase {
  std::int32_t value;
  std::size_t entries;
  bool shown;
  bool hasEntry;
};

class ChoiceTest : public testing::TestWithParam<ChoiceCase> {};

TEST_P(ChoiceTest, ShownForValuesNotNegativeEntryOnlyInsideTheList) {
  const ChoiceCase& c = GetParam();
  const std::vector<std::string> entries(kTwo.begin(), kTwo.begin() + static_cast<long>(c.entries));
  EXPECT_EQ(choiceListShown(c.value, entries.size()), c.shown);
  EXPECT_EQ(choiceEntry(c.value, entries) != nullptr, c.hasEntry);
  // An entry that is not there comes back as null, so it is only dereferenced where one is
  // expected.
  if (c.hasEntry) {
    EXPECT_EQ(*choiceEntry(c.value, entries), entries[static_cast<std::size_t>(c.value)]);
  }
}

// With two entries, 2 is the first index past the end: the list is still shown but has no entry to
// preview. An empty list is hidden even for value 0.
INSTANTIATE_TEST_SUITE_P(Values, ChoiceTest,
                         testing::Values(ChoiceCase{0, 2, true, true}, ChoiceCase{1, 2, true, true},
                                         ChoiceCase{2, 2, true, false}, ChoiceCase{1000000, 2, true, false},
                                         ChoiceCase{-1, 2, false, false}, ChoiceCase{0, 0, false, false},
                                         ChoiceCase{INT32_MIN, 2, false, false}));

TEST(ParameterWidgetWidth, HalfTheAvailableWidthBelow250) {
  // 249 / 2 = 124.5; from 250 on, the second argument is returned unchanged.
  EXPECT_FLOAT_EQ(parameterWidgetWidth(249, 300), 124.5f);
  EXPECT_FLOAT_EQ(parameterWidgetWidth(100, 300), 50);
  EXPECT_FLOAT_EQ(parameterWidgetWidth(250, 300), 300);
  EXPECT_FLOAT_EQ(parameterWidgetWidth(800, 300), 300);
}

TEST(CopyToBuffer, CutsAtACharacterBoundary) {
  // Six bytes hold five characters and the terminating zero, so "Cam A" just fits.
  char buffer[6];
  copyToBuffer("Cam A", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Cam A");
  copyToBuffer("Camera 12", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Camer");
  // Three letters and the two bytes of é fill the five places exactly, so only "ra" is dropped.
  copyToBuffer("Cam\xC3\xA9ra", buffer, sizeof buffer);  // "Caméra": the é would be cut in half
  EXPECT_STREQ(buffer, "Cam\xC3\xA9");
  // Four letters leave one place, too few for the two bytes of é, so the whole character goes.
  copyToBuffer("Cams\xC3\xA9", buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Cams");
}

// A value past the end of the list (a lens map list reloaded shorter): drawn with an empty preview,
// the value kept until the operator picks an entry; a negative value draws nothing.
TEST(ChoiceListFrame, ValueBeyondTheListIsDrawnWithoutReadingPastIt) {
  test::HeadlessGui gui;
  // Dear ImGui shows only the part of a label before ## but uses the rest for the item's ID, so
  // the text to look for is "Map" while the ID needs the full string.
  Parameter<std::int32_t> choice("Map##mapk7", 5);
  bool changed = false;
  // choiceList() stands on the left of || so that it is drawn in every frame, even once changed is
  // true.
  const auto content = [&] { changed = choiceList(choice, kTwo) || changed; };
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 300));
    ImGui::Begin("Choice");
    content();
    ImGui::End();
  };
  const std::string text = gui.windowText("Choice", content);
  EXPECT_EQ(text.find("Zeiss 50"), std::string::npos) << text;
  EXPECT_NE(text.find("Map"), std::string::npos) << text;
  EXPECT_EQ(choice.get(), 5);
  EXPECT_FALSE(changed);

  const ImGuiID box = test::HeadlessGui::idOf("Choice", {"Map##mapk7"});
  ASSERT_TRUE(gui.clickItem(draw, "Choice", box));
  // Dear ImGui names the popup of an outermost combo ##Combo_00, and it exists only after the
  // click on the box above. The entry's ID is built from its index 1 and then its label.
  ASSERT_TRUE(gui.clickItem(draw, "##Combo_00", test::HeadlessGui::idOf("##Combo_00", {1, "Zeiss 50"})));
  EXPECT_EQ(choice.get(), 1);
  EXPECT_TRUE(changed);

  // The same box was clickable above, so not finding it now shows that the negative value hides
  // it.
  choice.set(-1);
  EXPECT_FALSE(gui.locate(draw, "Choice", box).has_value());
}

TEST(ChoiceListFrame, EmptyListDrawsNothing) {
  test::HeadlessGui gui;
  Parameter<std::int32_t> choice("##selectedipindex", 0);
  const std::vector<std::string> none;
  const auto draw = [&] {
    ImGui::Begin("Choice");
    // The check sits inside the draw function, so it holds for each frame that locate() draws.
    EXPECT_FALSE(choiceList(choice, none));
    ImGui::End();
  };
  EXPECT_FALSE(gui.locate(draw, "Choice", test::HeadlessGui::idOf("Choice", {"##selectedipindex"})).has_value());
}

}  // namespace
}  // namespace tarvo::ui
