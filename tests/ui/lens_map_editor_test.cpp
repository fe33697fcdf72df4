// The lens map editor in GUI frames without a window: points captured from a live encoder with the
// value field's Enter and "Add Value", a map saved with "Save Map" (the file's text exact, from the
// text typed), the dimmed button with its reasons, the unit list hidden for iris, and the chosen
// encoder held by name.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_files.h"
#include "headless_gui.h"
#include "platform/paths.h"
#include "ui/lens_map_editor.h"
#include "ui/of_app.h"
#include "ui/widgets.h"

namespace tarvo {
namespace {

using test::HeadlessGui;

// Serves both to look the window up and as the seed of its items' identities, so it has to match
// the title the editor opens with.
constexpr const char* kWindow = "Lens Map Editor";

// The unit counts only for type 0, where 7 gets the metric hint just as 1 does. Types 3 and -1
// fall back to the neutral text.
TEST(LensValueHint, FollowsTypeAndUnit) {
  struct Case {
    std::int32_t type, unit;
    const char* hint;
  };
  const Case cases[] = {
      {0, 0, "feet.inches  e.g. 12.6"}, {0, 1, "meters.cm  e.g. 3.50"}, {0, 7, "meters.cm  e.g. 3.50"},
      {1, 0, "f-stop  e.g. 5.6"},       {1, 1, "f-stop  e.g. 5.6"},     {2, 0, "focal length  e.g. 50"},
      {3, 0, "Lens value"},             {-1, 0, "Lens value"},
  };
  for (const Case& c : cases) EXPECT_STREQ(ui::lensValueHint(c.type, c.unit), c.hint) << c.type << "," << c.unit;
}

// An empty reason means the map can be saved. With neither points nor name, the missing point is
// reported first; the name's characters come into play only once both are there.
TEST(SaveBlockedReason, PointsFirstThenNameThenWhatTheLensMapLayerRefuses) {
  const std::vector<LensMapPoint> none, one{{1200, 12.6}};
  struct Case {
    const std::vector<LensMapPoint>* points;
    const char* name;
    std::string reason;
  };
  // The control character's literal is split because \x takes every hex digit that follows: in one
  // piece, \x01b would be the single character 0x1B.
  const Case cases[] = {
      {&none, "", "Add at least one value to save"},
      {&none, "Prime 50", "Add at least one value to save"},
      {&one, "", "Enter a map name to save"},
      {&one, "Prime 50", ""},
      {&one, "Zeiss/50", "This name cannot be saved: it contains a path separator"},
      {&one, "Zeiss\\50", "This name cannot be saved: it contains a path separator"},
      {&one, "..", "This name cannot be saved: it contains \"..\""},
      {&one, "a\x01" "b", "This name cannot be saved: it contains a control character"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::saveBlockedReason(*c.points, c.name), c.reason) << c.name;
}

// Runs the application object in a headless GUI on a temporary data folder with three encoders, at
// positions 0, 1 and 2 in the order added. Tests act as the operator through click and gui_, or
// set the editor's state directly, then read back the drawn text, the points or the files.
class LensMapEditorTest : public testing::Test {
 protected:
  LensMapEditorTest() {
    // of_ is a member and already constructed here, so the folder applies only to what asks for
    // the data directory from now on.
    setDataDir(folder_.path());
    std::filesystem::create_directory(folder_.path() / "lensmaps");
    for (const char* name : {"None", "Tessaro 1", "Tessaro 2"}) {
      auto encoder = std::make_unique<EncoderObject>();
      encoder->name = name;
      of_.app.manager.addEncoder(std::move(encoder));
    }
    of_.lensMapEditorOpen = true;
    // One pass up front, so the editor window exists before a test looks it up by name.
    gui_.frame(draw_);
  }
  // The setting outlives the fixture, so it is reset before folder_ is destroyed and the next test
  // starts without a stale path.
  ~LensMapEditorTest() override { setDataDir({}); }

  // The path lists each label or row index pushed below the window. The search runs a frame per
  // grid point, so state set beforehand has to last through many passes. True means only that the
  // item was found and clicked, not that the click had an effect.
  bool click(const std::vector<HeadlessGui::IdPart>& path, int button = 0) {
    return gui_.clickItem(draw_, kWindow, HeadlessGui::idOf(kWindow, path), button);
  }
  std::string windowText() {
    return gui_.windowText(kWindow, [this] {
      // HeadlessGui::windowText has already begun the frame, so draw_ cannot be used inside it.
      // refreshView stands in for the update and picks up raw values set since the last pass.
      of_.refreshView();
      of_.drawLensMapEditor();
    });
  }
  // The index is a position in the manager's list, so after a removal the same number can mean
  // another encoder.
  void setRaw(std::size_t encoder, std::int32_t raw) { of_.app.manager.encoders()[encoder]->rawValue.set(raw); }
  std::vector<std::pair<double, double>> points() const {
    std::vector<std::pair<double, double>> out;
    for (const LensMapPoint& p : of_.lensMapEditor.lensMapPoints) out.emplace_back(p.raw, p.value);
    return out;
  }
  // Colour of the "Save Map" button's background as drawn: dimmed to 40 % while it cannot save.
  bool saveButtonDrawnDimmed() {
    gui_.frame(draw_);
    const ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
    const ImVec4 button = ImGui::GetStyle().Colors[ImGuiCol_Button];
    const ImU32 dimmed = ImGui::GetColorU32(ImVec4(button.x, button.y, button.z, button.w * 0.4f));
    // One vertex of exactly this colour is enough, so the check holds only while nothing else in
    // the window is drawn in it.
    for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) {
      if (vertex.col == dimmed) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order, so the folder outlasts the application that keeps its
  // files there.
  test::TempFolder folder_;
  ofApp of_;
  HeadlessGui gui_;
  // One pass of the main loop: update, draw; the commands the frame posted are applied by the update
  // that follows it.
  HeadlessGui::Draw draw_ = [this] {
    of_.update();
    of_.draw();
    of_.update();
  };
};

TEST_F(LensMapEditorTest, TwoPointsCapturedFromTheEncoderAreSavedAsAMapFile) {
  ASSERT_TRUE(click({"Encoder"}));
  // An open combo list is a window of its own, which Dear ImGui names ##Combo_00 at the first
  // popup level. An entry's identity is its row index, then its label.
  ASSERT_TRUE(gui_.clickItem(draw_, "##Combo_00", HeadlessGui::idOf("##Combo_00", {1, "Tessaro 1"})));
  ASSERT_EQ(of_.mapEncoderChoice.get(), 1);

  setRaw(1, 1200);
  EXPECT_NE(windowText().find("Current raw value: 1200"), std::string::npos) << windowText();
  ASSERT_TRUE(click({"##mapValue"}));
  gui_.type(draw_, "12.6");
  gui_.pressEnter(draw_);
  EXPECT_EQ(points(), (std::vector<std::pair<double, double>>{{1200, 12.6}}));
  // The field is emptied by the capture, so the next value can be typed without clearing it.
  EXPECT_STREQ(of_.lensMapEditor.lensValueInput, "");

  setRaw(1, 3400);
  ASSERT_TRUE(click({"##mapValue"}));
  gui_.type(draw_, "6");
  ASSERT_TRUE(click({"Add Value"}));
  EXPECT_EQ(points(), (std::vector<std::pair<double, double>>{{1200, 12.6}, {3400, 6}}));
  const std::string table = windowText();
  EXPECT_NE(table.find("1200"), std::string::npos) << table;
  EXPECT_NE(table.find("12.6"), std::string::npos) << table;
  EXPECT_NE(table.find("Right-click a row to remove it"), std::string::npos) << table;

  ASSERT_TRUE(click({"##mapName"}));
  gui_.type(draw_, "Test Lens");
  ASSERT_TRUE(click({"Save Map"}));
  // The first line holds the raw values, the second the lens values in centimetres. 12.6 is 12 ft
  // 6 in, 150 x 2.54 = 381; 6 is 6 ft, 72 x 2.54 = 182.88.
  EXPECT_EQ(test::readFile(folder_.path() / "lensmaps" / "Test Lens.csv"), "0,1200,3400\n0,381,182.88\n");
  EXPECT_TRUE(of_.lensMapEditor.lensMapPoints.empty());
  EXPECT_STREQ(of_.lensMapEditor.lensMapNameInput, "");
  // Taken after the last pass, so no frame runs while the test holds the manager's mutex.
  std::lock_guard lock(of_.app.manager.mutex());
  EXPECT_EQ(of_.app.manager.lensMaps().names(), (std::vector<std::string>{"None", "Test Lens.csv"}));
  EXPECT_DOUBLE_EQ(of_.app.manager.evaluateLensMap(1, 1200), 381.0);
}

TEST_F(LensMapEditorTest, SaveIsDimmedWithItsReasonAndAClickSavesNothing) {
  std::string text = windowText();
  EXPECT_NE(text.find("Add at least one value to save"), std::string::npos) << text;
  EXPECT_TRUE(saveButtonDrawnDimmed());

  of_.lensMapEditor.lensMapPoints = {{1200, 2.8}};
  text = windowText();
  EXPECT_NE(text.find("Enter a map name to save"), std::string::npos) << text;
  EXPECT_TRUE(saveButtonDrawnDimmed());
  // The dimmed button can still be hovered and clicked. A successful save empties the list, so the
  // point still being there shows that nothing was saved.
  ASSERT_TRUE(click({"Save Map"}));
  EXPECT_EQ(of_.lensMapEditor.lensMapPoints.size(), 1u);

  ui::copyToBuffer("../Prime", of_.lensMapEditor.lensMapNameInput, sizeof of_.lensMapEditor.lensMapNameInput);
  text = windowText();
  EXPECT_NE(text.find("This name cannot be saved: it contains a path separator"), std::string::npos) << text;
  ASSERT_TRUE(click({"Save Map"}));
  EXPECT_EQ(of_.lensMapEditor.lensMapPoints.size(), 1u);  // kept, so the operator can fix the name
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path() / "lensmaps"));
  // From lensmaps, "../Prime" would lead one level up, so the data folder is checked too.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "Prime.csv"));

  ui::copyToBuffer("Prime", of_.lensMapEditor.lensMapNameInput, sizeof of_.lensMapEditor.lensMapNameInput);
  text = windowText();
  // Every blocking reason contains one of these two phrases, so their absence means no reason is
  // shown.
  EXPECT_EQ(text.find("to save"), std::string::npos) << text;
  EXPECT_EQ(text.find("cannot be saved"), std::string::npos) << text;
  EXPECT_FALSE(saveButtonDrawnDimmed());
}

TEST_F(LensMapEditorTest, IrisHidesTheUnitListAndKeepsThePoints) {
  of_.lensMapEditor.lensMapPoints = {{1200, 12.6}};
  // Shows that the search does find the label while the list is drawn, which gives the later
  // absence its meaning.
  EXPECT_NE(windowText().find("Unit"), std::string::npos);
  ASSERT_TRUE(click({"Map Type"}));
  ASSERT_TRUE(gui_.clickItem(draw_, "##Combo_00", HeadlessGui::idOf("##Combo_00", {1, "Iris"})));
  ASSERT_EQ(of_.mapTypeChoice.get(), 1);
  const std::string text = windowText();
  EXPECT_EQ(text.find("Unit"), std::string::npos) << text;
  EXPECT_EQ(points(), (std::vector<std::pair<double, double>>{{1200, 12.6}}));
  // Searches by identity as well, since a list drawn without its label would escape the text
  // check.
  EXPECT_FALSE(gui_.locate(draw_, kWindow, HeadlessGui::idOf(kWindow, {"Unit"})).has_value());
}

// An encoder name missing from the list and an empty name are different cases: the first has no
// reading, so no point can be added, while the second gives a valid point at raw 0.
TEST_F(LensMapEditorTest, ChosenEncoderThatIsGoneShowsNoRawValueAndAddsNothing) {
  of_.lensMapEditor.encoderName = "Tessaro 3";  // chosen once, not in the list now
  const std::string text = windowText();
  EXPECT_EQ(text.find("Current raw value:"), std::string::npos) << text;
  ui::copyToBuffer("5.6", of_.lensMapEditor.lensValueInput, sizeof of_.lensMapEditor.lensValueInput);
  ASSERT_TRUE(click({"Add Value"}));
  EXPECT_TRUE(of_.lensMapEditor.lensMapPoints.empty());
  EXPECT_STREQ(of_.lensMapEditor.lensValueInput, "5.6");  // the typed value stays

  of_.lensMapEditor.encoderName.clear();  // "None" reads 0
  EXPECT_NE(windowText().find("Current raw value: 0"), std::string::npos);
  ASSERT_TRUE(click({"Add Value"}));
  // The 5.6 comes from the text left in the field by the refused attempt.
  EXPECT_EQ(points(), (std::vector<std::pair<double, double>>{{0, 5.6}}));
}

// The editor holds its encoder by name: removing an encoder before it in the list moves its position,
// not the editor's choice.
TEST_F(LensMapEditorTest, RemovingAnotherEncoderKeepsTheEditorOnItsEncoder) {
  ASSERT_TRUE(click({"Encoder"}));
  ASSERT_TRUE(gui_.clickItem(draw_, "##Combo_00", HeadlessGui::idOf("##Combo_00", {2, "Tessaro 2"})));
  // Distinct values show which encoder the editor reads after the removal.
  setRaw(1, 1111);
  setRaw(2, 2222);
  {
    // The inner scope releases the lock before the next frame is drawn.
    std::lock_guard lock(of_.app.manager.mutex());
    of_.app.manager.retireEncoder(of_.app.manager.encoders()[1].get());  // "Tessaro 1" unplugged and removed
  }
  EXPECT_NE(windowText().find("Current raw value: 2222"), std::string::npos) << windowText();
  // "Tessaro 2" has moved up from position 2 to 1, and the combo's choice has to move with it.
  EXPECT_EQ(of_.mapEncoderChoice.get(), 1);
  ui::copyToBuffer("4.5", of_.lensMapEditor.lensValueInput, sizeof of_.lensMapEditor.lensValueInput);
  ASSERT_TRUE(click({"Add Value"}));
  EXPECT_EQ(points(), (std::vector<std::pair<double, double>>{{2222, 4.5}}));
}

// The table shows what the operator typed, and the map is saved from that text: metric 3.50 is 3 m 50 cm.
TEST_F(LensMapEditorTest, TypedFocusTextIsShownAndSavedAsTyped) {
  ASSERT_TRUE(click({"Unit"}));
  ASSERT_TRUE(gui_.clickItem(draw_, "##Combo_00", HeadlessGui::idOf("##Combo_00", {1, "Metric"})));
  ASSERT_EQ(of_.mapUnitChoice.get(), 1);
  ASSERT_TRUE(click({"Encoder"}));
  ASSERT_TRUE(gui_.clickItem(draw_, "##Combo_00", HeadlessGui::idOf("##Combo_00", {1, "Tessaro 1"})));
  setRaw(1, 1000);
  ASSERT_TRUE(click({"##mapValue"}));
  gui_.type(draw_, "3.50");
  gui_.pressEnter(draw_);
  setRaw(1, 2000);
  ASSERT_TRUE(click({"##mapValue"}));
  // As a number, 12.10 equals 12.1 and loses its last digit. The text keeps it, so it reads as 12
  // m 10 cm and is saved as 1210.
  gui_.type(draw_, "12.10");
  gui_.pressEnter(draw_);
  const std::string table = windowText();
  EXPECT_NE(table.find("3.50"), std::string::npos) << table;
  EXPECT_NE(table.find("12.10"), std::string::npos) << table;
  ASSERT_TRUE(click({"##mapName"}));
  gui_.type(draw_, "Metric Lens");
  ASSERT_TRUE(click({"Save Map"}));
  EXPECT_EQ(test::readFile(folder_.path() / "lensmaps" / "Metric Lens.csv"), "0,1000,2000\n0,350,1210\n");
}

TEST_F(LensMapEditorTest, RightClickRemoveTakesOutOnlyThatRow) {
  // The first two rows share the raw value 1200, so a removal that went by raw value could take
  // the wrong row or both. Row index 1 is the second one.
  of_.lensMapEditor.lensMapPoints = {{1200, 12.6}, {1200, 10}, {3400, 6}};
  ASSERT_TRUE(click({"EncoderMapValues", 1, "1200"}, 1));
  char popup[32];
  // Dear ImGui names a popup's window after the popup's identity in hex, so the name has to be
  // built from the row's path before "Remove" can be found.
  std::snprintf(popup, sizeof popup, "##Popup_%08x", HeadlessGui::idOf(kWindow, {"EncoderMapValues", 1, "##mapRowCtx"}));
  ASSERT_TRUE(gui_.clickItem(draw_, popup, HeadlessGui::idOf(popup, {"Remove"})));
  EXPECT_EQ(points(), (std::vector<std::pair<double, double>>{{1200, 12.6}, {3400, 6}}));
}

TEST_F(LensMapEditorTest, APointAgainstTheOrderIsNamedBeforeSaving) {
  // The values fall from 10 to 2 except for the step from 8 up to 9. No name is entered and
  // nothing is clicked, so the message has to appear while the points are still being edited.
  of_.lensMapEditor.lensMapPoints = {{1000, 10}, {2000, 8}, {3000, 9}, {4000, 4}, {5000, 2}};
  const std::string text = windowText();
  EXPECT_NE(text.find("Point 2 breaks the monotone order"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvo
