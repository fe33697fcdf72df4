// The "Tessaro USB Encoders" window in GUI frames without a window: its row texts and colours, the
// "Add Encoder" and "Remove" buttons clicked with the mouse, and what they did to the serial links and
// the engine's encoder list. Ports are pseudo-terminals or paths that do not exist.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/temp_files.h"
#include "headless_gui.h"
#include "inputs/pty_device.h"
#include "platform/paths.h"
#include "ui/of_app.h"
#include "ui/serial_encoders_window.h"
#include "ui/theme.h"

namespace tarvo {
namespace {

using test::HeadlessGui;

// Checks the serial encoder window from its row texts up to the links and encoders its buttons
// create and remove. The fixture replaces the device listing with a list the test fills, so no
// real hardware decides the outcome. Clicks run through full update and draw passes, while text is
// read from a single panel draw on a fresh view. Each link shows up in three places that must
// agree: the serial links, the engine's encoders and the remembered ports. The window's title is
// also the root of its item IDs, so it must match the drawn window exactly.
constexpr const char* kWindow = "Tessaro USB Encoders";

TEST(SerialStatusText, LabelValueAndRateWithOneDecimal) {
  struct Case {
    SerialRowView status;
    const char* text;
  };
  // The row prints the label, not the port path, and rounds the rate to one decimal: 99.96 becomes
  // 100.0 and 12.34 becomes 12.3. Negative values keep their sign.
  const Case cases[] = {
      {{"COM3", "COM3", true, 2048, 99.96f}, "COM3  2048  (100.0 Hz)"},
      {{"/dev/ttyACM0", "/dev/ttyACM0", false, 0, 0.0f}, "/dev/ttyACM0  0  (0.0 Hz)"},
      {{"Tessaro Encoder (/dev/ttyACM1)", "/dev/ttyACM1", true, -5, 12.34f}, "Tessaro Encoder (/dev/ttyACM1)  -5  (12.3 Hz)"},
  };
  for (const Case& c : cases) EXPECT_EQ(ui::serialStatusText(c.status), c.text);
}

TEST(SerialStatusRow, ConnectedGreenWaitingOrange) {
  EXPECT_STREQ(ui::serialStatusTooltip(true), "Connected");
  EXPECT_STREQ(ui::serialStatusTooltip(false), "Waiting for device...");
  const ImVec4& green = ui::serialStatusColour(true);
  const ImVec4& orange = ui::serialStatusColour(false);
  // Gathering the components in vectors lets one comparison cover red, green, blue and alpha, and
  // a failure prints all four.
  EXPECT_EQ((std::vector<float>{green.x, green.y, green.z, green.w}), (std::vector<float>{0.35f, 0.85f, 0.45f, 1.0f}));
  EXPECT_EQ((std::vector<float>{orange.x, orange.y, orange.z, orange.w}), (std::vector<float>{1.0f, 0.55f, 0.15f, 1.0f}));
}

class SerialWindowTest : public testing::Test {
 protected:
  SerialWindowTest() {
    setDataDir(folder_.path());
    auto none = std::make_unique<EncoderObject>();
    none->name = "None";
    of_.app.manager.addEncoder(std::move(none));
    // The list is read again at each call, so a test can change devices_ and then press "Refresh
    // Ports" to make the window see it.
    of_.app.serial.listDevices = [this] { return devices_; };
    of_.app.serial.listHardwareIds = [](const SerialHardwareIdVisitor&) {};  // nothing matches
    of_.tessaroPanelOpen = true;
  }
  ~SerialWindowTest() override { setDataDir({}); }

  // Draws only this panel from a fresh view and runs no update, so values a test has set by hand
  // are still there when the text is read.
  std::string windowText() {
    return gui_.windowText(kWindow, [this] {
      of_.refreshView();
      of_.drawTessaroPanel();
    });
  }

  bool click(const std::vector<HeadlessGui::IdPart>& path) {
    return gui_.clickItem(draw_, kWindow, HeadlessGui::idOf(kWindow, path));
  }

  std::vector<std::string> linkLabels() {
    std::vector<std::string> labels;
    for (const SerialEncoderStatus& status : of_.app.serial.getSerialEncoderStatus()) labels.push_back(status.label);
    return labels;
  }

  // The names are copied under the engine's mutex, so callers must not hold it. Index 0 is the
  // "None" encoder the fixture adds.
  std::vector<std::string> encoderNames() {
    std::lock_guard lock(of_.app.manager.mutex());
    std::vector<std::string> names;
    for (const auto& encoder : of_.app.manager.encoders()) names.push_back(encoder->name);
    return names;
  }

  test::TempFolder folder_;
  // Declared before the application, so it is destroyed after it and the listing callback never
  // outlives the list it reads.
  std::vector<SerialPortEntry> devices_;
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

TEST_F(SerialWindowTest, NoLinksShowsTheChoiceTheButtonsAndTheEmptyNote) {
  of_.app.serial.refreshSerialPorts();
  const std::string text = windowText();
  EXPECT_NE(text.find("Select USB CDC serial port"), std::string::npos) << text;
  EXPECT_NE(text.find("USB CDC serial port"), std::string::npos) << text;
  EXPECT_NE(text.find("Refresh Ports"), std::string::npos) << text;
  EXPECT_NE(text.find("Add Encoder"), std::string::npos) << text;
  EXPECT_NE(text.find("No Tessaro encoders configured"), std::string::npos) << text;
}

TEST_F(SerialWindowTest, ConnectedRowShowsLabelValueAndRate) {
  // A pseudo-terminal has a path that really opens, which makes the link connected; the made-up
  // paths in the other tests leave it waiting.
  test::PtyDevice device;
  of_.app.serial.connectSerialPort(device.slavePath(), "COM3");
  {
    std::lock_guard lock(of_.app.manager.mutex());
    // Value and rate are written straight into the link under the engine's mutex, so the row's
    // text can be checked without sending data through the terminal.
    SerialEncoderLink& link = of_.app.serial.serialLinks.at(0);
    ASSERT_TRUE(link.connected);
    link.encoder->rawValue.set(2048);
    link.rate = 99.96f;
  }
  const auto rows = of_.app.serial.getSerialEncoderStatus();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].connected);
  const std::string text = windowText();
  EXPECT_NE(text.find("COM3  2048  (100.0 Hz)"), std::string::npos) << text;
  EXPECT_EQ(text.find("No Tessaro encoders configured"), std::string::npos) << text;
}

TEST_F(SerialWindowTest, AddEncoderWithThePlaceholderChosenDoesNothing) {
  devices_ = {{"/nonexistent/ttyTEST0", "Test Encoder (/nonexistent/ttyTEST0)"}};
  ASSERT_TRUE(click({"Refresh Ports"}));
  // One device gives two choices, because the placeholder takes index 0. The device is therefore
  // entry 1 in the list opened below.
  ASSERT_EQ(of_.app.serial.serialPortChoices.size(), 2u);
  ASSERT_EQ(of_.app.serial.serialPortChoice.get(), 0);
  ASSERT_TRUE(click({"Add Encoder"}));
  EXPECT_TRUE(linkLabels().empty());
  EXPECT_EQ(encoderNames(), (std::vector<std::string>{"None"}));
  // With the placeholder chosen the button must leave all three lists alone: no link, no new
  // encoder and no remembered port.
  EXPECT_TRUE(of_.app.serial.getSerialPorts().empty());

  // The entry itself, chosen in the list, adds a link (waiting: the path does not open) and its encoder.
  ASSERT_TRUE(click({"USB CDC serial port"}));
  ASSERT_TRUE(gui_.clickItem(draw_, "##Combo_00", HeadlessGui::idOf("##Combo_00", {1, "Test Encoder (/nonexistent/ttyTEST0)"})));
  ASSERT_EQ(of_.app.serial.serialPortChoice.get(), 1);
  ASSERT_TRUE(click({"Add Encoder"}));
  EXPECT_EQ(linkLabels(), (std::vector<std::string>{"Test Encoder (/nonexistent/ttyTEST0)"}));
  // The encoder's name is the link's label with "USB CDC " in front.
  EXPECT_EQ(encoderNames(), (std::vector<std::string>{"None", "USB CDC Test Encoder (/nonexistent/ttyTEST0)"}));
  const std::string text = windowText();
  EXPECT_NE(text.find("Test Encoder (/nonexistent/ttyTEST0)  0  (0.0 Hz)"), std::string::npos) << text;
}

TEST_F(SerialWindowTest, RemovingTheSecondOfThreeRowsRemovesExactlyThatLink) {
  // As the settings configure them: each path remembered, then connected (waiting: nothing opens).
  for (const char* port : {"/nonexistent/A", "/nonexistent/B", "/nonexistent/C"}) {
    of_.app.serial.addSerialPort(port);
    // "/nonexistent/" is 13 characters long, so the labels are just "A", "B" and "C".
    of_.app.serial.connectSerialPort(port, std::string(port).substr(13));
  }
  ASSERT_EQ(linkLabels(), (std::vector<std::string>{"A", "B", "C"}));
  // The middle row is taken because a wrong index would then remove a neighbour and show up in the
  // lists below.
  ASSERT_TRUE(click({1, "Remove"}));
  EXPECT_EQ(linkLabels(), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(encoderNames(), (std::vector<std::string>{"None", "USB CDC A", "USB CDC C"}));
  // Removing a row also drops its remembered path, not just the open link and its encoder.
  EXPECT_EQ(of_.app.serial.getSerialPorts(), (std::vector<std::string>{"/nonexistent/A", "/nonexistent/C"}));
  const std::string text = windowText();
  EXPECT_LT(text.find("A  0  (0.0 Hz)"), text.find("C  0  (0.0 Hz)")) << text;
}

}  // namespace
}  // namespace tarvo
