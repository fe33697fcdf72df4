// The application's face as a face sees it: commands posted, the next update applies them and answers,
// and the snapshot it publishes shows the change. The real application with its outputs (hence in the
// network namespace) and a temporary data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "common/temp_files.h"
#include "inputs/wait_for.h"
#include "platform/paths.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Drives a real Application the way a face does and checks two things: the answer to each posted
// command and the snapshot published afterwards. run() posts a command, lets one update() apply it
// and returns the answer, while view() fetches the newest snapshot. Time is the fixture's own
// counter, so a test moves the application's clock without waiting, though the engine, recorder,
// player and inputs work on real threads that some tests must wait for. The data folder has to be
// set before setup() and put back only after exit(), because settings are read and written there.
class AppFaceTest : public testing::Test {
 public:
  AppFaceTest() {
    fs::create_directories(folder.path() / "lensmaps");
    test::writeFile(folder.path() / "lensmaps" / "Prime 50.csv", "raw,0,5000,10000\nfocus,30,100,1000\n");
    setDataDir(folder.path());
    app.setup();
    {
      // The engine already runs after setup(), so its encoder list may only be changed under the
      // manager's mutex.
      std::lock_guard lock(app.manager.mutex());
      auto encoder = std::make_unique<EncoderObject>();
      encoder->name = "Lens A";
      encoder->rawValue.set(5000);
      // "None" holds index 0, so this encoder lands at index 1, which the tests rely on in
      // encoders.at(1) and positions[1].
      app.manager.addEncoder(std::move(encoder));
    }
    // Publishes a snapshot that already holds the encoder, so a test can look before it posts
    // anything.
    update();
  }
  ~AppFaceTest() override {
    // Stops the engine and saves the settings while the data folder still points to the temporary
    // one.
    app.exit();
    setDataDir({});
  }

  // The clock counts milliseconds: each plain update moves it on by 10, too little on its own to
  // reach the once-a-second save check.
  void update() { app.update(now_ += 10); }
  // Posts, applies with one update and gives the answer.
  CommandResult run(AppCommand command) {
    std::future<CommandResult> answer = app.post(std::move(command));
    // Waiting for zero seconds only asks for the future's state. An answer at this point would
    // mean the command did not wait for the update.
    EXPECT_NE(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "answered before the update";
    update();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    // get() blocks until there is an answer and nothing here calls update() again, so a command
    // has to be settled by the single update above.
    return answer.get();
  }
  // held_ keeps the snapshot alive for the returned reference. The next view() replaces it, so
  // copy out what is needed later; firstCamera() and run() arguments that call view() count too.
  const AppSnapshot& view() {
    held_ = app.snapshot();
    return *held_;
  }
  std::uint64_t firstCamera() { return view().engine.cameras.at(0).id; }

  test::TempFolder folder;
  // Declared after folder, so it is destroyed first and its files' folder outlives it.
  Application app;
  std::uint64_t now_ = 100000;
  std::shared_ptr<const AppSnapshot> held_;
};

// Each command, and what the published snapshot shows after it.
struct CommandCase {
  const char* name;
  // Builds the command when the case's turn comes, not when the table is made, so it can read the
  // current camera id or write files first.
  std::function<AppCommand(AppFaceTest&)> command;
  bool ok;
  std::function<void(const AppSnapshot&)> check;
};

// The cases run in order on one application and build on each other: a refused frame rate of 99
// must leave the 3 set just before, and the camera "Crane" added early is the one left after the
// removal. Moving or dropping a case can break later ones.
TEST_F(AppFaceTest, EachCommandChangesWhatTheSnapshotShows) {
  using namespace command;
  const std::vector<CommandCase> cases = {
      {"output rate", [](auto&) { return SetOutputRate{250}; }, true,
       [](const AppSnapshot& s) { EXPECT_EQ(s.settings.outputRate.value, 250); }},
      {"output delay", [](auto&) { return SetOutputDelay{0.25f}; }, true,
       [](const AppSnapshot& s) { EXPECT_FLOAT_EQ(s.settings.outputDelay.value, 0.25f); }},
      {"frame rate", [](auto&) { return SetFrameRate{3}; }, true,
       [](const AppSnapshot& s) { EXPECT_EQ(s.settings.frameRateIndex, 3); }},
      {"frame rate past the list", [](auto&) { return SetFrameRate{99}; }, false,
       [](const AppSnapshot& s) { EXPECT_EQ(s.settings.frameRateIndex, 3); }},
      {"drop frame", [](auto&) { return SetDropFrame{true}; }, true,
       [](const AppSnapshot& s) { EXPECT_TRUE(s.settings.dropFrame); }},
      {"OpenTrackIO source number", [](auto&) { return SetOpenTrackIOSourceNumber{42}; }, true,
       [](const AppSnapshot& s) {
         EXPECT_EQ(s.outputs.openTrackIOSourceNumber.value, 42);
         // The source number is the last part of the group's address: 42 gives 239.135.1.42.
         EXPECT_EQ(s.outputs.openTrackIOMulticast, "239.135.1.42:55555");
       }},
      {"OSC as integers", [](auto&) { return SetOscSendAsInteger{true}; }, true,
       [](const AppSnapshot& s) { EXPECT_TRUE(s.outputs.oscSendAsInteger); }},
      {"add a camera", [](auto&) { return AddCamera{"Crane"}; }, true,
       [](const AppSnapshot& s) {
         // Two cameras: the "Camera 1" that a first start adds, and "Crane". The ASSERT leaves
         // only this lambda, before the index below could run past the list.
         ASSERT_EQ(s.engine.cameras.size(), 2u);
         EXPECT_EQ(s.engine.cameras[1].name, "Crane");
       }},
      {"rename a camera", [](AppFaceTest& t) { return RenameCamera{t.firstCamera(), "A Cam"}; }, true,
       [](const AppSnapshot& s) { EXPECT_EQ(s.engine.cameras.at(0).name, "A Cam"); }},
      {"assign an encoder by name", [](AppFaceTest& t) { return AssignEncoder{t.firstCamera(), LensAxis::Iris, "Lens A"}; },
       true,
       [](const AppSnapshot& s) {
         EXPECT_EQ(s.engine.cameras.at(0).encoderNames[1], "Lens A");
         // Index 1 of both arrays is the iris; the value 1 is the encoder's place in the list,
         // after "None".
         EXPECT_EQ(s.engine.cameras.at(0).positions[1], 1);
       }},
      {"lens map by name", [](auto&) { return SetLensMap{"Lens A", "Prime 50.csv"}; }, true,
       [](const AppSnapshot& s) { EXPECT_EQ(s.engine.encoders.at(1).lensMapName, "Prime 50.csv"); }},
      {"lens file by name, not there yet", [](AppFaceTest& t) { return SetLensFile{t.firstCamera(), "Zoom.csv"}; }, true,
       [](const AppSnapshot& s) {
         // The name is kept although no such file is listed, so that a later reload can find it.
         EXPECT_EQ(s.engine.cameras.at(0).lensFileName, "Zoom.csv");
         EXPECT_TRUE(s.engine.lensFiles.empty());
       }},
      {"lens files read again",
       [](AppFaceTest& t) {
         fs::create_directories(t.folder.path() / "lensfiles");
         // Written while the command is being built, so the file is there before the reload is
         // posted.
         test::writeFile(t.folder.path() / "lensfiles" / "Zoom.csv", "zoom_mm,focus_cm,k1\n24,100,-0.1\n70,100,-0.05\n");
         return ReloadLensFiles{};
       },
       true,
       [](const AppSnapshot& s) {
         ASSERT_EQ(s.engine.lensFiles.size(), 1u);
         EXPECT_TRUE(s.engine.lensFiles[0].usable);
         // The camera still names Zoom.csv from the case before, so the reload alone gives it a
         // plot.
         EXPECT_TRUE(s.engine.cameras.at(0).lensPlot.available);
         EXPECT_FALSE(s.lensFileFolder.empty());
       }},
      {"remove a camera", [](AppFaceTest& t) { return RemoveCamera{t.firstCamera()}; }, true,
       [](const AppSnapshot& s) {
         ASSERT_EQ(s.engine.cameras.size(), 1u);
         EXPECT_EQ(s.engine.cameras[0].name, "Crane");
       }},
      {"LTC", [](auto&) { return ConfigureLtc{{"hw:test", 3, 2}}; }, true,
       [](const AppSnapshot& s) { EXPECT_EQ(s.ltc.choice, (LtcChoice{"hw:test", 3, 2})); }},
      {"LTC off", [](auto&) { return ConfigureLtc{{"", 1, 0}}; }, true,
       [](const AppSnapshot& s) { EXPECT_EQ(s.ltc.choice.device, ""); }},
      {"a take that is not listed", [](auto&) { return PlayTake{"/etc/passwd"}; }, false,
       [](const AppSnapshot& s) { EXPECT_FALSE(s.take.playing); }},
      {"a serial port that has no link", [](auto&) { return RemoveSerialPort{"/dev/ttyNONE"}; }, false,
       [](const AppSnapshot& s) { EXPECT_TRUE(s.serial.rows.empty()); }},
      {"a network interface the host does not have", [](auto&) { return ChooseNetworkInterface{"10.99.99.99"}; }, false,
       [](const AppSnapshot& s) { EXPECT_EQ(s.network.selected, 0); }},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Copied as a number, because the view() calls that follow replace the snapshot it came from.
    const std::uint64_t before = view().sequence;
    const CommandResult result = run(c.command(*this));
    EXPECT_EQ(result.ok, c.ok) << result.error;
    if (!c.ok) {
      EXPECT_FALSE(result.error.empty());
    }
    const AppSnapshot& after = view();
    // Holds for refused commands too: the update publishes a new snapshot whether or not anything
    // changed.
    EXPECT_GT(after.sequence, before);
    c.check(after);
  }
}

TEST_F(AppFaceTest, DestinationsOfEachOutputAreAddedAndRemovedByTheirText) {
  for (OutputKind kind : kOutputKinds) {
    SCOPED_TRACE(outputTitle(kind));
    for (const char* text : {"127.0.0.1:9001", "127.0.0.1:9002", "127.0.0.1:9003"})
      EXPECT_TRUE(run(command::AddDestination{kind, text}).ok);
    EXPECT_EQ(view().outputs.output(kind).destinations,
              (std::vector<std::string>{"127.0.0.1:9001", "127.0.0.1:9002", "127.0.0.1:9003"}));
    EXPECT_TRUE(run(command::RemoveDestination{kind, "127.0.0.1:9002"}).ok);
    EXPECT_EQ(view().outputs.output(kind).destinations, (std::vector<std::string>{"127.0.0.1:9001", "127.0.0.1:9003"}));
    // Removing a text that is not in the list is refused and leaves the two others in place.
    const CommandResult missing = run(command::RemoveDestination{kind, "127.0.0.1:7777"});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(view().outputs.output(kind).destinations.size(), 2u);
  }
  // The OSC list keeps one text twice; a removal takes the first of them.
  EXPECT_TRUE(run(command::AddDestination{OutputKind::Osc, "127.0.0.1:9001"}).ok);
  EXPECT_TRUE(run(command::RemoveDestination{OutputKind::Osc, "127.0.0.1:9001"}).ok);
  // The list was 9001, 9003, 9001 before the removal; taking the first 9001 leaves 9003, 9001.
  EXPECT_EQ(view().outputs.output(OutputKind::Osc).destinations,
            (std::vector<std::string>{"127.0.0.1:9003", "127.0.0.1:9001"}));
}

// The network inputs' ports and source numbers, and an encoder's smoothing, through the face.
TEST_F(AppFaceTest, InputsAndSmoothingAreSetThroughTheFace) {
  EXPECT_TRUE(run(command::AddFreeDInputPort{40300}).ok);
  EXPECT_FALSE(run(command::AddFreeDInputPort{40300}).ok);
  // 70000 is past 65535, the highest UDP port.
  EXPECT_FALSE(run(command::AddFreeDInputPort{70000}).ok);
  EXPECT_TRUE(run(command::AddOpenTrackIOInputSource{9}).ok);
  EXPECT_FALSE(run(command::AddOpenTrackIOInputSource{0}).ok);
  EXPECT_TRUE(run(command::SetOpenTrackIOInputPort{40301}).ok);
  EXPECT_FALSE(run(command::SetOpenTrackIOInputPort{-1}).ok);
  EXPECT_TRUE(run(command::SetSmoothing{"Lens A", SmoothingSettings{true, 2.0f, 0.01f}}).ok);
  EXPECT_EQ(view().inputs.freeDPorts, std::vector<std::int32_t>{40300});
  EXPECT_EQ(view().inputs.openTrackIOSources, std::vector<std::int32_t>{9});
  EXPECT_EQ(view().inputs.openTrackIOPort, 40301);
  EXPECT_EQ(view().engine.encoders.at(1).smoothing, (SmoothingSettings{true, 2.0f, 0.01f}));
  // The input threads open the sockets; each shows in the snapshot.
  EXPECT_TRUE(test::waitFor([&] {
    update();
    // Three sockets for the three accepted settings: FreeD port 40300, source number 9 and
    // OpenTrackIO port 40301. The refused ones add none.
    return view().inputs.sockets.size() == 3;
  }));
  EXPECT_TRUE(run(command::RemoveFreeDInputPort{40300}).ok);
  EXPECT_FALSE(run(command::RemoveFreeDInputPort{40300}).ok);
  EXPECT_TRUE(run(command::RemoveOpenTrackIOInputSource{9}).ok);
  // Zero is accepted here, unlike the -1 above, and reads back as 0.
  EXPECT_TRUE(run(command::SetOpenTrackIOInputPort{0}).ok);
  EXPECT_TRUE(view().inputs.freeDPorts.empty());
  EXPECT_TRUE(view().inputs.openTrackIOSources.empty());
  EXPECT_EQ(view().inputs.openTrackIOPort, 0);
}

TEST_F(AppFaceTest, ChangesMadeThroughTheFaceAreSavedLikeTheWindows) {
  EXPECT_TRUE(run(command::SetOutputRate{321}).ok);
  EXPECT_TRUE(run(command::AddDestination{OutputKind::Tarvo2, "127.0.0.1:7100"}).ok);
  // Jumps the clock by two seconds, so the check falls due without a real wait and without exit().
  app.update(now_ += 2000);  // the once-a-second check finds the change
  const std::string text = test::readTextFile(folder.path() / "settings.xml");
  EXPECT_NE(text.find("321"), std::string::npos) << text;
  EXPECT_NE(text.find("127.0.0.1:7100"), std::string::npos) << text;
}

TEST_F(AppFaceTest, LiveHealthIsMeasuredByTheUpdatesAlone) {
  // No window draws: the ticks per second come from update() (as headless, or with the window iconified).
  for (int pass = 0; pass < 26; ++pass) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    app.update(now_ += 50);
  }
  const AppSnapshot& s = view();
  EXPECT_TRUE(s.health.ticks().measured());
  EXPECT_GT(s.health.ticks().perSecond(), 100.0);
  EXPECT_TRUE(s.outputs.output(OutputKind::Tarvo2).health.sent.measured());
  // rfind from position 0 gives 0 only if the status line begins with the tick rate text.
  EXPECT_EQ(statusLine(s).rfind(tickRateText(s.health), 0), 0u) << statusLine(s);
}

TEST_F(AppFaceTest, ATakeStartedAndStoppedThroughTheFaceIsListed) {
  EXPECT_TRUE(run(command::StartTake{"Face"}).ok);
  // The recorder starts the take on its own thread; once it is idle, the next update can show it
  // as recording.
  ASSERT_TRUE(app.recorder.waitIdle(2000));
  update();
  EXPECT_TRUE(view().take.recording);
  EXPECT_FALSE(run(command::StartTake{"Again"}).ok);  // one take at a time
  // Real time for the engine to deliver samples, so that the take has something to play back
  // below.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(run(command::StopTake{}).ok);
  ASSERT_TRUE(app.recorder.waitIdle(2000));
  EXPECT_TRUE(run(command::RefreshTakes{}).ok);
  const AppSnapshot& s = view();
  EXPECT_FALSE(s.take.recording);
  ASSERT_EQ(s.take.takes.size(), 1u);
  EXPECT_NE(s.take.takes[0].name.find("Face"), std::string::npos) << s.take.takes[0].name;
  // Only a listed take plays.
  const std::string file = s.take.takes[0].file;  // `s` goes with the next view()
  EXPECT_TRUE(run(command::PlayTake{file}).ok);
  update();
  // Read on the player's own thread: loading, then playing.
  EXPECT_TRUE(view().take.loading || view().take.playing);
  ASSERT_TRUE(app.player.waitLoaded(2000));
  update();
  EXPECT_TRUE(view().take.playing);
  EXPECT_FALSE(view().take.loading);
  // The status shows the bare file name, without the folder.
  EXPECT_EQ(view().take.playName, std::filesystem::path(file).filename().string());
  EXPECT_TRUE(run(command::StopPlayback{}).ok);
  update();
  EXPECT_FALSE(view().take.playing || view().take.loading);
}

// StopTake is answered once the take is closed, with how it ended: a camera's USD that cannot be
// written is a failure the face is told (the take's name with it) and the snapshot keeps.
TEST_F(AppFaceTest, StopTakeAnswersOnceTheTakeIsClosedWithItsResult) {
  // The failing case comes first on purpose of order: the good take after it also shows that an
  // earlier error does not stay in lastError.
  struct Case {
    const char* name;
    bool usdBlocked;  // a folder stands where Camera 1's USD goes
    bool ok;
  };
  const Case cases[] = {{"a USD that cannot be written", true, false}, {"a take that ends well", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandResult started = run(command::StartTake{"Closing"});
    ASSERT_TRUE(started.ok) << started.error;
    // The answer's value is the take's name, from which each camera's USD file is named, here for
    // "Camera 1".
    const std::string usd = started.value + "_Camera 1.usda";
    // A file cannot be opened for writing where a folder of that name stands. It is made after the
    // start, when the take's name is known, and still in time because the USD is written later.
    if (c.usdBlocked) fs::create_directory(takesFolder() / usd);
    ASSERT_TRUE(test::waitFor([&] { return app.recorder.status().samplesWritten > 0; }));
    const CommandResult stopped = run(command::StopTake{});
    EXPECT_EQ(stopped.ok, c.ok) << stopped.error;
    // The name comes back on failure as well, so the face can say which take it was.
    EXPECT_EQ(stopped.value, started.value);
    EXPECT_FALSE(view().take.recording);  // closed before the answer
    if (c.ok) {
      EXPECT_EQ(view().take.lastError, "");
    } else {
      // Searched for rather than compared whole, since the error holds more than this part.
      EXPECT_NE(stopped.error.find("cannot write " + usd), std::string::npos) << stopped.error;
      EXPECT_EQ(view().take.lastError, stopped.error);
    }
  }
}

// A take that cannot play says why in the answer to "play" and in the take's status; the operator
// is not told it plays while only the log knows better.
TEST_F(AppFaceTest, ATakeThatCannotPlayAnswersWhy) {
  const fs::path takes = view().take.folder;
  fs::create_directories(takes);
  test::writeFile(takes / "Empty.jsonl", "");
  // Two lines, neither a sample: "x" is not JSON and "{}" is an object with nothing in it, hence
  // the count of 2 in the expected text.
  test::writeFile(takes / "Broken.jsonl", "x\n{}\n");
  test::writeFile(takes / "Gone.jsonl", "x\n");
  // Lists all three while they exist, as PlayTake refuses a file that is not listed; "Gone" then
  // fails on reading instead.
  EXPECT_TRUE(run(command::RefreshTakes{}).ok);
  fs::remove(takes / "Gone.jsonl");  // listed, then gone
  const struct {
    const char* name;
    const char* why;
  } cases[] = {{"Empty", "no sample in Empty.jsonl (it is empty)"},
               {"Broken", "no sample in Broken.jsonl (2 lines that are not samples of a take)"},
               {"Gone", "cannot read Gone.jsonl"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file;
    // PlayTake wants the listed file, not the name shown, so it is looked up in the snapshot.
    for (const TakeListEntry& take : view().take.takes)
      if (take.name == c.name) file = take.file;
    ASSERT_FALSE(file.empty());
    const CommandResult result = run(command::PlayTake{file});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.why);
    update();
    // The reason stays in the snapshot after a further update, so a face that missed the answer
    // can still show it.
    EXPECT_EQ(view().take.playError, c.why);
    EXPECT_FALSE(view().take.playing || view().take.loading);
  }
}

}  // namespace
}  // namespace tarvo
