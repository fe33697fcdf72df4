// The window-free application: set-up, the per-frame update, exit and addCamera, with the real outputs
// (hence in the network namespace) and a temporary data folder.
#include "app/application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/temp_files.h"
#include "platform/paths.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// The settings file's text with its line breaks as "\n" (CR LF on Windows).
std::string readFile(const fs::path& file) { return test::readTextFile(file); }

class ApplicationTest : public testing::Test {
 protected:
  ApplicationTest() {
    fs::create_directories(folder.path() / "lensmaps");
    setDataDir(folder.path());
  }
  ~ApplicationTest() override { setDataDir({}); }
  fs::path settingsFile() const { return folder.path() / "settings.xml"; }
  test::TempFolder folder;
};

TEST_F(ApplicationTest, FirstStartAddsCamera1StartsTheEngineAndWritesTheDefaults) {
  Application app;
  EXPECT_FALSE(app.manager.isRunning());
  app.setup();
  EXPECT_TRUE(app.manager.isRunning());
  {
    std::lock_guard lock(app.manager.mutex());
    ASSERT_EQ(app.manager.cameras().size(), 1u);
    EXPECT_EQ(app.manager.cameras()[0].name.get(), "Camera 1");
    ASSERT_FALSE(app.manager.encoders().empty());
    EXPECT_EQ(app.manager.encoders()[0]->name, "None");
  }
  ASSERT_TRUE(fs::exists(settingsFile()));
  EXPECT_NE(readFile(settingsFile()).find("<name>Camera 1</name>"), std::string::npos);
  app.update(10000);
  EXPECT_EQ(app.encoderNames, std::vector<std::string>{"None"});
  app.exit();
  EXPECT_FALSE(app.manager.isRunning());
}

TEST_F(ApplicationTest, AddCameraRemembersTheNamesOfItsEncoders) {
  Application app;
  app.setup();
  {
    std::lock_guard lock(app.manager.mutex());
    auto encoder = std::make_unique<EncoderObject>();
    encoder->name = "Lens A";
    app.manager.addEncoder(std::move(encoder));
  }
  app.addCamera("B cam", 1, 0, 7);  // 7 is outside the list: no name
  {
    std::lock_guard lock(app.manager.mutex());
    ASSERT_EQ(app.manager.cameras().size(), 2u);
    const Camera& camera = app.manager.cameras()[1];
    EXPECT_EQ(camera.name.get(), "B cam");
    EXPECT_EQ(app.manager.snapshot().cameras[1].positions[0], 1);  // focus
    EXPECT_EQ(camera.focusEncoderName, "Lens A");
    EXPECT_EQ(camera.irisEncoderName, "");
    EXPECT_EQ(camera.zoomEncoderName, "");
    EXPECT_EQ(camera.freeDId.get(), 0);
  }
  app.exit();
}

// Settings changed while running are saved at exit and come back at the next start; a file with
// cameras gets no "Camera 1".
TEST_F(ApplicationTest, SettingsRoundTripThroughExitAndTheNextStart) {
  {
    Application app;
    app.setup();
    app.addCamera("Crane", 0, 0, 0);
    app.manager.outputer.outputRate.set(250);
    app.oscSender.addDestination("127.0.0.1:9300");
    app.freeDSender.addDestination("127.0.0.1:9301");
    app.exit();
  }
  const std::string saved = readFile(settingsFile());
  EXPECT_NE(saved.find("<outputrate>250</outputrate>"), std::string::npos);
  EXPECT_NE(saved.find("</encoders>\n<freed>\n    <destination>\n        <ip>127.0.0.1:9301</ip>"), std::string::npos)
      << saved;
  {
    Application app;
    app.setup();
    {
      std::lock_guard lock(app.manager.mutex());
      ASSERT_EQ(app.manager.cameras().size(), 2u);
      EXPECT_EQ(app.manager.cameras()[1].name.get(), "Crane");
    }
    EXPECT_EQ(app.manager.outputer.outputRate.get(), 250);
    EXPECT_EQ(app.oscSender.destinations(), std::vector<std::string>{"127.0.0.1:9300"});
    EXPECT_EQ(app.freeDSender.destinations(), std::vector<std::string>{"127.0.0.1:9301"});
    app.exit();
  }
  EXPECT_EQ(readFile(settingsFile()), saved);
}

// Leaving without exit() (an exception unwinding the main loop) still stops the worker before the
// outputs it sends to are destroyed.
TEST_F(ApplicationTest, DestroyedWithoutExitStopsTheEngineFirst) {
  auto app = std::make_unique<Application>();
  app->setup();
  EXPECT_TRUE(app->manager.isRunning());
  app.reset();
  SUCCEED();
}

}  // namespace
}  // namespace tarvo
