// The window-free application: set-up, the per-frame update, exit and addCamera, with the real outputs
// (hence in the network namespace) and a temporary data folder.
#include "app/application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/private_network.h"
#include "common/samples.h"
#include "common/temp_files.h"
#include "inputs/wait_for.h"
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

// Listening on our own source number: a playing take's cameras (names the live list does not have)
// are our output too and never come back in as encoders.
TEST_F(ApplicationTest, APlayingTakeIsNotTakenBackInFromOurOwnSourceNumber) {
  TARVO_REQUIRE_PRIVATE_NETWORK();
  Application app;
  app.setup();
  ASSERT_TRUE(app.openTrackIOInput.addSourceNumber(app.openTrackIOSender.sourceNumber.get()));
  ASSERT_TRUE(test::waitFor([&] {
    const auto status = app.openTrackIOInput.status();
    return status.size() == 1 && status[0].open;
  }));
  constexpr int kSamples = 25;
  std::vector<PlayedSample> take(kSamples);
  for (int i = 0; i < kSamples; ++i) {
    take[static_cast<std::size_t>(i)].sample = test::makeSample("Take camera", {100 + i, 200, 300}, {}, test::kAllLensMaps);
    take[static_cast<std::size_t>(i)].timeMicros = static_cast<std::uint64_t>(i) * 20000;
  }
  app.player.play(std::move(take));
  ASSERT_TRUE(test::waitFor([&] { return app.player.takesFinished() >= 1; }));
  // The live camera's messages leave after the take's: once as many more as the take had have been
  // left out, the take's have all come in (or been left out themselves).
  const std::uint64_t ignored = app.openTrackIOInput.ownMessagesIgnored();
  const auto takenIn = [&] { return app.openTrackIOInput.inputEncoders().count(); };
  ASSERT_TRUE(test::waitFor([&] { return takenIn() > 0 || app.openTrackIOInput.ownMessagesIgnored() >= ignored + 2 * kSamples; }));
  EXPECT_EQ(takenIn(), 0u);
  app.exit();
}

}  // namespace
}  // namespace tarvo
