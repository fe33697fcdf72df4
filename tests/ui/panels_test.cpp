// The panels in GUI frames without a window: the whole window's draw step runs, input goes in through
// ImGuiIO, and the engine's lists show what the operator's clicks and keys did.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "common/temp_files.h"
#include "headless_gui.h"
#include "platform/paths.h"
#include "ui/cameras_panel.h"
#include "ui/of_app.h"
#include "ui/outputs_panel.h"
#include "ui/toolbar.h"

namespace tarvo {
namespace {

using test::HeadlessGui;

// Runs the whole application draw step in GUI frames without a window and checks what mouse and
// keyboard input did to the engine. A test clicks or types through gui_; the frame's draw posts
// commands, and the update after the draw applies them before the test reads the engine. Tests
// that only need a panel's text refresh the view and draw that one panel instead, because the
// panels draw the frame's copy and not the live engine. Encoder positions used throughout are
// indexes into the list the fixture fills, with "None" at 0.
class PanelsTest : public testing::Test {
 protected:
  PanelsTest() {
    setDataDir(folder_.path());
    addEncoder("None");
    addEncoder("Tessaro 1");
    addEncoder("Tessaro 2");
    // These names must stand in the same order as the encoders added above, since a position
    // chosen in a panel is used for both: position 2 is "Tessaro 2" here and encoders()[2] in the
    // manager.
    of_.app.encoderNames = {"None", "Tessaro 1", "Tessaro 2"};
  }
  // A destructor's body runs before the members are destroyed, so the data folder setting is
  // cleared while the temporary folder still exists, and the next test does not inherit its path.
  ~PanelsTest() override { setDataDir({}); }

  void addEncoder(const std::string& name) {
    auto encoder = std::make_unique<EncoderObject>();
    encoder->name = name;
    std::lock_guard lock(of_.app.manager.mutex());
    of_.app.manager.addEncoder(std::move(encoder));
  }

  // Copies the names while the engine's mutex is held, so a test can compare the result after the
  // lock is gone. Callers must not already hold that mutex.
  std::vector<std::string> cameraNames() {
    std::lock_guard lock(of_.app.manager.mutex());
    std::vector<std::string> names;
    for (const Camera& camera : of_.app.manager.cameras()) names.push_back(camera.name.get());
    return names;
  }

  // The path lists the ID scopes from the window down to the item, for example "Cameras", row 0,
  // "##focus". Button 0 is the left mouse button and 1 the right. Tests assert the result, so an
  // item that could not be clicked fails at the click and not later.
  bool click(const char* window, const std::vector<HeadlessGui::IdPart>& path, int button = 0) {
    return gui_.clickItem(draw_, window, HeadlessGui::idOf(window, path), button);
  }

  // Members are destroyed in reverse order, so the folder outlives the application that may use
  // its files.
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

// --- cameras panel -------------------------------------------------------------------------------

TEST(CameraNameToAdd, OnlyAConfirmedFieldWithTextAddsACamera) {
  EXPECT_EQ(ui::cameraNameToAdd(true, "Crane"), "Crane");
  // A single space counts as text: the name is neither trimmed nor judged, only an empty field is
  // refused.
  EXPECT_EQ(ui::cameraNameToAdd(true, " "), " ");
  EXPECT_EQ(ui::cameraNameToAdd(true, ""), std::nullopt);
  EXPECT_EQ(ui::cameraNameToAdd(false, "Crane"), std::nullopt);
}

// The second argument is the number of names. With 3 names the positions 0 to 2 are kept and 3,
// the first one past the end, becomes 0; with no names even 1 becomes 0.
TEST(EncoderPositionShown, PositionsPastTheNamesShowNone) {
  EXPECT_EQ(ui::encoderPositionShown(0, 3), 0);
  EXPECT_EQ(ui::encoderPositionShown(2, 3), 2);
  EXPECT_EQ(ui::encoderPositionShown(3, 3), 0);
  EXPECT_EQ(ui::encoderPositionShown(1, 0), 0);
  EXPECT_EQ(ui::encoderPositionShown(-1, 3), -1);  // left alone: the choice list then draws nothing
}

TEST_F(PanelsTest, EnterInTheNameFieldAddsTheCameraAndEmptiesTheField) {
  ASSERT_TRUE(click("##Cameras", {"##camName"}));
  gui_.type(draw_, "Crane");
  gui_.pressEnter(draw_);
  EXPECT_EQ(cameraNames(), (std::vector<std::string>{"Crane"}));
  EXPECT_STREQ(of_.camerasPanel.newCameraNameInput, "");
}

// The click on the button takes the focus away from the text field, so this also shows that typed
// text survives the loss of focus until the button reads it.
TEST_F(PanelsTest, AddCameraButtonAddsTheCameraAndEmptiesTheField) {
  ASSERT_TRUE(click("##Cameras", {"##camName"}));
  gui_.type(draw_, "Jib");
  ASSERT_TRUE(click("##Cameras", {"Add Camera"}));
  EXPECT_EQ(cameraNames(), (std::vector<std::string>{"Jib"}));
  EXPECT_STREQ(of_.camerasPanel.newCameraNameInput, "");
}

// Both ways of confirming are tried on an empty field, first the button and then Enter, since each
// reaches the add step by its own path.
TEST_F(PanelsTest, AnEmptyNameFieldAddsNothing) {
  ASSERT_TRUE(click("##Cameras", {"Add Camera"}));
  ASSERT_TRUE(click("##Cameras", {"##camName"}));
  gui_.pressEnter(draw_);
  EXPECT_TRUE(cameraNames().empty());
}

TEST_F(PanelsTest, ChoosingNoneForFocusClearsTheRememberedName) {
  // Focus gets position 2 and iris position 1, so the two channels start with different names and
  // a change to the wrong one would show.
  of_.addCamera("Camera 1", 2, 1, 0);
  const Camera& camera = of_.app.manager.cameras()[0];
  // Reads the positions from a new snapshot on each call, index 0 for focus and 1 for iris, while
  // the names are read from the live camera through the reference.
  auto positions = [this] { return of_.app.manager.snapshot().cameras[0].positions; };
  ASSERT_EQ(camera.focusEncoderName, "Tessaro 2");
  ASSERT_TRUE(click("##Cameras", {"Cameras", 0, "##focus"}));
  // An open choice list is a window of its own, named by Dear ImGui after its nesting depth:
  // "##Combo_00" is the outermost. Its entries are identified by index and then label.
  ASSERT_TRUE(click("##Combo_00", {0, "None"}));
  EXPECT_EQ(positions()[0], 0);
  EXPECT_EQ(camera.focusEncoderName, "");
  EXPECT_EQ(camera.irisEncoderName, "Tessaro 1");  // the other channels keep theirs

  ASSERT_TRUE(click("##Cameras", {"Cameras", 0, "##iris"}));
  ASSERT_TRUE(click("##Combo_00", {2, "Tessaro 2"}));
  EXPECT_EQ(positions()[1], 2);
  EXPECT_EQ(camera.irisEncoderName, "Tessaro 2");
}

TEST_F(PanelsTest, TheLensFileChoiceOffersNoneThenTheFilesAndKeepsAMissingOneByName) {
  std::filesystem::create_directories(folder_.path() / "lensfiles");
  test::writeFile(folder_.path() / "lensfiles" / "Zoom.csv", "zoom_mm,focus_cm,k1\n24,100,-0.1\n70,100,-0.05\n");
  // The file is written after the application was built, so the folder has to be read again before
  // the choice can offer it. "None" takes index 0, which puts the only file at 1.
  of_.app.manager.reloadLensFiles();
  of_.addCamera("Camera 1", 0, 0, 0);
  const Camera& camera = of_.app.manager.cameras()[0];
  ASSERT_TRUE(click("##Cameras", {"Cameras", 0, "##lensFile"}));
  ASSERT_TRUE(click("##Combo_00", {1, "Zoom.csv"}));
  EXPECT_EQ(camera.lensFileName, "Zoom.csv");

  // The file gone: the camera keeps it, shown by name; "None" clears it.
  std::filesystem::remove(folder_.path() / "lensfiles" / "Zoom.csv");
  of_.app.manager.reloadLensFiles();
  // Opening the list must not change the stored name although no entry matches it any more. The
  // list stays open for the click on "None" below.
  ASSERT_TRUE(click("##Cameras", {"Cameras", 0, "##lensFile"}));
  EXPECT_EQ(camera.lensFileName, "Zoom.csv");
  ASSERT_TRUE(click("##Combo_00", {0, "None"}));
  EXPECT_EQ(camera.lensFileName, "");
}

TEST_F(PanelsTest, ReloadFilesInTheLensFilesWindowReadsTheFolderAgain) {
  of_.addCamera("Camera 1", 0, 0, 0);
  of_.lensFilesWindowOpen = true;
  std::filesystem::create_directories(folder_.path() / "lensfiles");
  // The third field of the second line is not a number. The file still gets an entry, which
  // carries the reason with line and text, so the operator sees why it cannot be used.
  test::writeFile(folder_.path() / "lensfiles" / "Broken.csv", "zoom_mm,focus_cm,k1\n24,100,x\n");
  ASSERT_TRUE(click("Lens Files", {"Reload Files"}));
  const EngineSnapshot view = of_.app.manager.snapshot();
  ASSERT_EQ(view.lensFiles.size(), 1u);
  EXPECT_EQ(view.lensFiles[0].problem, "line 2: \"x\" is not a finite number");
  gui_.frame(draw_);  // the list and the plot's "no lens file" drawn without fault
}

TEST_F(PanelsTest, RemovingTheFirstOfThreeCamerasKeepsTheOthersInOrder) {
  of_.addCamera("A", 0, 0, 0);
  of_.addCamera("B", 0, 0, 0);
  of_.addCamera("C", 0, 0, 0);
  // Row 0 goes, so B and C move up to rows 0 and 1; their relative order must stay.
  ASSERT_TRUE(click("##Cameras", {"Cameras", 0, "Remove"}));
  EXPECT_EQ(cameraNames(), (std::vector<std::string>{"B", "C"}));
}

// Rows are identified by their index, not by the camera's name. With IDs made from names the two
// "Remove" buttons would collide.
TEST_F(PanelsTest, EqualCameraNamesKeepSeparateRows) {
  of_.addCamera("Same", 0, 0, 0);
  of_.addCamera("Same", 0, 0, 0);
  ASSERT_TRUE(click("##Cameras", {"Cameras", 1, "Remove"}));
  EXPECT_EQ(cameraNames(), (std::vector<std::string>{"Same"}));
}

TEST_F(PanelsTest, AFocusPositionPastTheEncoderNamesShowsNone) {
  // Position 7 lies past the three names, so there is no name to remember and the panel falls back
  // to "None".
  of_.addCamera("Camera 1", 7, 0, 0);
  const std::string text = gui_.windowText("##Cameras", [this] {
    of_.refreshView();
    of_.drawCamerasPanel();
  });
  EXPECT_NE(text.find("None"), std::string::npos) << text;  // the list is never read past its end
  EXPECT_EQ(of_.app.manager.cameras()[0].focusEncoderName, "");
}

// --- outputs panel -------------------------------------------------------------------------------

TEST(DestinationToAdd, TakenAsTypedWhenConfirmed) {
  EXPECT_EQ(ui::destinationToAdd(true, "10.0.0.20:9000"), "10.0.0.20:9000");
  // The text is not checked as an address here and its spaces are kept; only an empty or
  // unconfirmed field gives nothing.
  EXPECT_EQ(ui::destinationToAdd(true, " not an address "), " not an address ");
  EXPECT_EQ(ui::destinationToAdd(true, ""), std::nullopt);
  EXPECT_EQ(ui::destinationToAdd(false, "10.0.0.20:9000"), std::nullopt);
}

// The context menu of a destination line: the popup the GUI layer opens for the line's context id.
std::string contextPopupName(const char* window, int row, const char* contextId) {
  // The name must match the one Dear ImGui builds for a popup: the prefix and the ID as eight hex
  // digits. That takes 8 + 8 characters and the terminating null, 17 of the 32 bytes.
  char name[32];
  std::snprintf(name, sizeof name, "##Popup_%08x", HeadlessGui::idOf(window, {row, contextId}));
  return name;
}

TEST_F(PanelsTest, RemoveOnTheSecondOfThreeOscDestinationsKeepsTheFirstAndThird) {
  for (const char* d : {"10.0.0.1:9000", "10.0.0.2:9000", "10.0.0.3:9000"}) of_.app.oscSender.addDestination(d);
  ASSERT_TRUE(click("##Output", {"OSC"}));
  // The right button opens the context menu of row 1. The row index is part of both the line's ID
  // and the popup's, so "Remove" belongs to exactly this destination.
  ASSERT_TRUE(click("##Output", {1, "10.0.0.2:9000"}, 1));
  const std::string popup = contextPopupName("##Output", 1, "##oscctx");
  ASSERT_TRUE(click(popup.c_str(), {"Remove"}));
  EXPECT_EQ(of_.app.oscSender.destinations(), (std::vector<std::string>{"10.0.0.1:9000", "10.0.0.3:9000"}));
}

TEST_F(PanelsTest, RemoveOnTheSecondOfThreeTarvo2DestinationsKeepsTheFirstAndThird) {
  for (const char* d : {"10.0.0.1:7000", "10.0.0.2:7000", "10.0.0.3:7000"}) of_.app.tarvo2Sender.addDestination(d);
  ASSERT_TRUE(click("##Output", {"TARVO 2"}));
  ASSERT_TRUE(click("##Output", {1, "10.0.0.2:7000"}, 1));
  // The temporary string lives until the whole click expression is done, so its c_str() stays
  // valid for the call.
  ASSERT_TRUE(click(contextPopupName("##Output", 1, "##tarvo2ctx").c_str(), {"Remove"}));
  EXPECT_EQ(of_.app.tarvo2Sender.destinations(), (std::vector<std::string>{"10.0.0.1:7000", "10.0.0.3:7000"}));
}

TEST_F(PanelsTest, EnterAndTheAddButtonAddTheTypedDestination) {
  ASSERT_TRUE(click("##Output", {"OSC"}));
  ASSERT_TRUE(click("##Output", {"##oscIp"}));
  gui_.type(draw_, "10.0.0.20:9000");
  gui_.pressEnter(draw_);
  EXPECT_STREQ(of_.outputsPanel.oscAddressInput, "");
  ASSERT_TRUE(click("##Output", {"##oscIp"}));
  gui_.type(draw_, "10.0.0.20:9000");
  ASSERT_TRUE(click("##Output", {"Add##osc"}));
  EXPECT_STREQ(of_.outputsPanel.oscAddressInput, "");
  // The same text twice is kept twice in the OSC list.
  EXPECT_EQ(of_.app.oscSender.destinations(), (std::vector<std::string>{"10.0.0.20:9000", "10.0.0.20:9000"}));
  ASSERT_TRUE(click("##Output", {"Add##osc"}));  // empty field: nothing
  EXPECT_EQ(of_.app.oscSender.destinations().size(), 2u);
}

TEST_F(PanelsTest, ACollapsedSectionKeepsItsHalfTypedAddress) {
  ASSERT_TRUE(click("##Output", {"TARVO 2"}));
  ASSERT_TRUE(click("##Output", {"##tarvoIp"}));
  gui_.type(draw_, "10.0.0.9:");
  // The same header opens and closes the section. The typed text sits in the panel's own buffer,
  // so it outlasts the field that is no longer drawn, and collapsing does not count as confirming
  // it.
  ASSERT_TRUE(click("##Output", {"TARVO 2"}));  // collapse
  EXPECT_EQ(gui_.windowText("##Output", [this] { of_.drawOutputsPanel(); }).find("IP:PORT"), std::string::npos);
  EXPECT_STREQ(of_.outputsPanel.tarvoAddressInput, "10.0.0.9:");
  EXPECT_TRUE(of_.app.tarvo2Sender.destinations().empty());
}

TEST_F(PanelsTest, OpenTrackIOMulticastTextFollowsTheSourceNumber) {
  ASSERT_TRUE(click("##Output", {"OpenTrackIO"}));
  // Refreshes the view on each call, because the source number changes between the two reads and
  // the panel draws only the copy.
  const auto outputs = [this] {
    of_.refreshView();
    of_.drawOutputsPanel();
  };
  EXPECT_NE(gui_.windowText("##Output", outputs).find("Multicast: 239.135.1.1:55555"), std::string::npos);
  of_.app.openTrackIOSender.sourceNumber.set(42);
  EXPECT_NE(gui_.windowText("##Output", outputs).find("Multicast: 239.135.1.42:55555"), std::string::npos);
}

// --- toolbar and encoders ------------------------------------------------------------------------

TEST(TimecodeReadout, DashesBeforeTheFirstTick) {
  EXPECT_EQ(ui::timecodeReadout(""), "--:--:--:--");
  EXPECT_EQ(ui::timecodeReadout("10:00:07:12"), "10:00:07:12");
  EXPECT_EQ(ui::timecodeReadout("10:00:07;12"), "10:00:07;12");
}

TEST_F(PanelsTest, ToolbarShowsDashesBeforeTheFirstTickThenTheTimecode) {
  const auto toolbar = [this] {
    of_.refreshView();
    of_.drawToolbar();
  };
  std::string text = gui_.windowText("##Toolbar", toolbar);
  EXPECT_NE(text.find("TC --:--:--:--"), std::string::npos) << text;
  struct DeviceTimecode : ExternalTimecodeSource {
    bool timecodeActive() const override { return true; }
    std::string timecodeText() const override { return "10:00:07:12"; }
    // Does nothing on purpose of the test: the source stays active whenever the engine asks.
    void clearTimecodeActive() override {}
  } source;
  of_.app.manager.setExternalTimecodeSource(&source);
  {
    // tickDecision is called with the engine's mutex held; the braces release it before the
    // toolbar takes a new view.
    std::lock_guard lock(of_.app.manager.mutex());
    of_.app.manager.tickDecision(1000);  // a tick on the device's timecode
  }
  // The source is a local object and the fixture's application outlives it, so the manager must
  // let go of the pointer before the test ends.
  of_.app.manager.setExternalTimecodeSource(nullptr);
  text = gui_.windowText("##Toolbar", toolbar);
  EXPECT_NE(text.find("TC 10:00:07:12"), std::string::npos) << text;
}

TEST_F(PanelsTest, ToolbarButtonsToggleTheirWindows) {
  ASSERT_TRUE(click("##Toolbar", {"Map Encoder"}));
  EXPECT_TRUE(of_.lensMapEditorOpen);
  // Dear ImGui remembers windows that are no longer drawn, so finding the editor by name is not
  // enough; after this frame its Active flag tells that it really was drawn.
  gui_.frame(draw_);
  const ImGuiWindow* editor = ImGui::FindWindowByName("Lens Map Editor");
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->Active);
  ASSERT_TRUE(click("##Toolbar", {"Tessaro Encoders"}));
  EXPECT_TRUE(of_.tessaroPanelOpen);
  ASSERT_TRUE(click("##Toolbar", {"Map Encoder"}));
  EXPECT_FALSE(of_.lensMapEditorOpen);
  ASSERT_TRUE(click("##Toolbar", {"Scan for Corvanes"}));  // drawn; no HID link yet
}

TEST_F(PanelsTest, EncodersPanelListsEveryEncoderButNone) {
  of_.app.manager.encoders()[1]->rawValue.set(5120);
  const std::string text = gui_.windowText("##Encoders", [this] {
    of_.refreshView();
    of_.drawEncodersPanel();
  });
  EXPECT_NE(text.find("Tessaro 1"), std::string::npos);
  EXPECT_NE(text.find("5120"), std::string::npos);
  EXPECT_NE(text.find("Tessaro 2"), std::string::npos);
}

TEST_F(PanelsTest, StatusButtonCallsBlinkOncePerClick) {
  int sets = 0;
  EncoderObject& encoder = *of_.app.manager.encoders()[1];
  // Counts each set of the parameter, so a button that fired on every frame it was held or drawn
  // would push the count past 2.
  encoder.identify.addListener([&](const bool&) { ++sets; });
  ASSERT_TRUE(click("##Encoders", {"Encoders", 1, "OK##status"}));
  ASSERT_TRUE(click("##Encoders", {"Encoders", 1, "OK##status"}));
  EXPECT_EQ(sets, 2);
}

TEST_F(PanelsTest, ChoosingNoneInTheLensMapListSetsTheChoiceTo0) {
  std::filesystem::create_directories(folder_.path() / "lensmaps");
  test::writeFile(folder_.path() / "lensmaps" / "Zeiss 50.csv", "raw,0,5000,10000\nfocus,30,100,1000\n");
  of_.app.manager.reloadLensMaps();
  ASSERT_EQ(of_.app.manager.lensMaps().names(), (std::vector<std::string>{"None", "Zeiss 50.csv"}));
  EncoderObject& encoder = *of_.app.manager.encoders()[1];
  // Lens map 1 is "Zeiss 50.csv", checked just above, so choosing "None" has a real choice to
  // replace.
  encoder.lensMap.set(1);
  ASSERT_TRUE(click("##Encoders", {"Encoders", 1, "Map"}));
  ASSERT_TRUE(click("##Combo_00", {0, "None"}));
  EXPECT_EQ(encoder.lensMap.get(), 0);
}

TEST_F(PanelsTest, ALensMapPositionPastTheListShowsAnEmptyBoxAndIsKept) {
  EncoderObject& encoder = *of_.app.manager.encoders()[1];
  // Unlike a camera's encoder position, a lens map position past the list is not shown as "None",
  // and drawing must not write a corrected value back.
  encoder.lensMap.set(3);  // the list holds "None" only
  const std::string text = gui_.windowText("##Encoders", [this] {
    of_.refreshView();
    of_.drawEncodersPanel();
  });
  EXPECT_NE(text.find("Tessaro 1"), std::string::npos);
  EXPECT_EQ(encoder.lensMap.get(), 3);
}

// Drawing the panels takes no engine lock: they draw the frame's copy. Another thread holds the lock
// while the panels are drawn from a copy taken before; the drawing finishes while it is still held.
TEST_F(PanelsTest, PanelsDrawTheFrameCopyWithoutTheEnginesLock) {
  of_.addCamera("Camera 1", 1, 2, 0);
  of_.lensMapEditorOpen = true;
  of_.refreshView();
  std::atomic<bool> held{false}, drawn{false}, drawnWhileHeld{false};
  std::thread holder([&] {
    std::lock_guard lock(of_.app.manager.mutex());
    held = true;
    // Waits at most 500 times 10 ms, about 5 seconds. If drawing did block on the mutex, the
    // holder would give up and the test would fail instead of hanging.
    for (int i = 0; i < 500 && !drawn; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    drawnWhileHeld = drawn.load();
  });
  while (!held) std::this_thread::yield();
  // Draws the panels directly from the copy taken earlier; draw_ would also run the application's
  // updates, which are not part of the promise tested here.
  gui_.frame([this] {
    of_.drawToolbar();
    of_.drawEncodersPanel();
    of_.drawCamerasPanel();
    of_.drawOutputsPanel();
    of_.drawLensMapEditor();
  });
  drawn = true;
  // The join makes sure the holder has stored its final answer before it is read.
  holder.join();
  EXPECT_TRUE(drawnWhileHeld);
}

TEST_F(PanelsTest, WindowOfAnySizeDrawsWithoutFault) {
  for (auto [w, h] : {std::pair{1280.f, 840.f}, {640.f, 200.f}, {300.f, 120.f}, {1280.f, 2400.f}}) {
    gui_.setDisplaySize(w, h);
    gui_.frames(draw_, 2);
    ImGuiWindow* cameras = ImGui::FindWindowByName("##Cameras");
    ASSERT_NE(cameras, nullptr);
    // The camera panel gets 34% of the height left, held between 150 and 380. At 840 with a frame
    // height of 20 that is 728 * 0.34, about 247.5; heights 200 and 120 end at 150, and 2400 ends
    // at 380.
    EXPECT_NEAR(cameras->Size.y, std::clamp((h - ImGui::GetFrameHeight() - 84 - 8) * 0.34f, 150.f, 380.f), 1.0f);
  }
}

}  // namespace
}  // namespace tarvo
