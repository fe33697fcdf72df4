// The application without its window: builds the engine, creates the outputs and device links and
// registers them with it, loads and saves the settings, and fixes the order of set-up, every update
// and exit. The window (ui/of_app.h) drives one of these and draws the panels over it; with
// --headless the same object runs alone (runHeadless).
//
// Its face, for the window and any other: snapshot() (app_snapshot.h), published by every update(),
// and post() (app_command.h), whose commands update() applies. A face uses nothing else.
//
// Threads: everything here runs on the main (GUI) thread, but post() and snapshot(), which any thread
// may call; the engine's worker runs on its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_command.h"
#include "app/app_snapshot.h"
#include "app/command_queue.h"
#include "app/live_health.h"
#include "engine/encoder_manager.h"
#include "inputs/corvane_usb.h"
#include "inputs/freed_listener.h"
#include "inputs/ltc_reader.h"
#include "inputs/opentrackio_listener.h"
#include "inputs/serial_encoder_links.h"
#include "inputs/veltrin1_listener.h"
#include "net/freed_sender.h"
#include "net/opentrackio_sender.h"
#include "net/osc_sender.h"
#include "net/tarvo2_listener.h"
#include "net/tarvo2_sender.h"
#include "settings/settings_file.h"
#include "takes/take_player.h"
#include "takes/take_recorder.h"

namespace tarvo {

// The program's version, as the package and the web API give it.
inline constexpr const char* kVersion = TARVO_VERSION;

class Application;

// Another face of the application beside the window (the web page): started at the end of setup(),
// once the settings are read and the engine runs, and stopped first thing in exit(), while update()
// still answers; it uses snapshot() and post() only.
class Face {
 public:
  virtual ~Face() = default;
  virtual void start(Application& app) = 0;
  virtual void stop() = 0;
};

class Application {
 public:
  Application();
  // Stops the engine if exit() was not reached, before the outputs and links it uses go away.
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Settings loaded, "Camera 1" added when there is no camera, engine started and the settings
  // written once.
  void setup();
  // Every frame (or every pass of the headless loop, and while the window is iconified): the posted
  // commands applied in order, encoder names copied, settings saved when they changed (checked at
  // most once a second), live health measured, and a fresh snapshot published.
  void update(std::uint64_t nowMillis);
  // Settings saved, the LTC reader stopped, then the engine.
  void exit();

  // The face. post(): any thread; the answer comes with the update() that applies it (a face that
  // does not wait drops the future). snapshot(): any thread; the one published by the last update()
  // (or by publish()), never null.
  std::future<CommandResult> post(AppCommand command);
  std::shared_ptr<const AppSnapshot> snapshot() const;
  // Applies one command now (main thread); what update() does with each posted one.
  CommandResult apply(const AppCommand& command);
  // Publishes a fresh snapshot now (main thread), without applying commands.
  void publish(std::uint64_t nowMillis);
  // Values, datagrams and ticks per second, measured by update().
  const LiveHealth& health() const { return health_; }

  // A face started by setup() and stopped by exit() (see Face); registered before setup().
  void addFace(Face* face) { faces_.push_back(face); }
  // What the window shows of the web page; any thread.
  void setWebPage(WebPageView page);

  // Appends a camera with the given name and encoder positions (remembered names filled from them).
  void addCamera(const std::string& name, std::int32_t focus, std::int32_t iris, std::int32_t zoom);

  // Reads the take (its JSONL) and plays it on every output; false (the reason logged, and kept in
  // player.lastLoadError()) when it cannot be read or holds no sample, as far as the reader has found
  // within kPlayAnswerWaitMillis. Broken lines are skipped and logged.
  bool playTake(const std::filesystem::path& jsonl);
  static constexpr int kPlayAnswerWaitMillis = 250;
  void stopPlayback();
  // A take played as soon as setup() is done (the window's --play).
  void playAfterSetup(std::filesystem::path jsonl) { playAfterSetup_ = std::move(jsonl); }

  SettingsTargets settingsTargets() {
    return {manager, tarvo2Sender, oscSender, openTrackIOSender, freeDSender, serial, &ltc, &freeDInput, &openTrackIOInput,
            &webSettings};
  }

  // True while the engine stamps its samples with the LTC reader's timecode.
  bool ltcTimecodeInUse() const;

  // Construction order matters: the manager first (its lock and lists are used by the links), the
  // outputs and links after it, so they are destroyed before it.
  EncoderManager manager;
  Tarvo2Sender tarvo2Sender;
  OscSender oscSender;
  OpenTrackIOSender openTrackIOSender;
  FreeDSender freeDSender;
  // The last output: records takes (the OpenTrackIO sender hands it each message's text).
  TakeRecorder recorder;
  // Plays a take instead of the live encoders while it runs.
  TakePlayer player;
  SerialEncoderLinks serial{manager.mutex(), manager};
  // The HID encoders; the toolbar's "Scan for Corvanes" calls hid.scanCorvanes().
  CorvaneUsb hid;
  // The companion program's encoders, and the devices on the network (also the timecode source), on
  // the interface chosen for the TARVO 2 sender.
  Veltrin1Listener veltrin;
  Tarvo2Listener tarvo2Listener{tarvo2Sender.adapterSelector.selectedAddress};
  // FreeD and OpenTrackIO from cameras and trackers, each on a thread of its own.
  FreeDListener freeDInput;
  OpenTrackIOListener openTrackIOInput;
  // LTC audio, the engine's timecode reference while it has a signal; its thread runs from setup() to
  // exit() and is stopped before the engine.
  LtcReader ltc;
  SettingsFile settings;
  // The web page's address and port as settings.xml has them (the command line may override them for
  // one run, without changing the file).
  WebSettings webSettings;

  // Copy of the engine's encoder names ("None" first), refreshed by update().
  std::vector<std::string> encoderNames;

 private:
  AppSnapshot makeSnapshot(std::uint64_t nowMillis);
  void listTakesNow();
  // The OpenTrackIO input told the "sourceId"s our own output sends.
  void noteOwnSourceIds();

  bool started_ = false;
  std::filesystem::path playAfterSetup_;
  std::vector<Face*> faces_;
  double madeAtSeconds_ = 0;
  mutable std::mutex webPageMutex_;
  WebPageView webPage_;
  CommandQueue commands_;
  LiveHealth health_;
  std::vector<TakeListEntry> takes_;  // the takes folder as last listed
  std::uint64_t takeListings_ = 0;
  // Main thread: the gaps between updates, the longest of this second and of the one before.
  std::uint64_t lastUpdateMicros_ = 0;
  std::uint64_t frameBucketStart_ = 0;
  std::uint64_t slowestThisSecond_ = 0;
  std::uint64_t slowestLastSecond_ = 0;
  std::uint64_t sequence_ = 0;
  mutable std::mutex snapshotMutex_;  // guards snapshot_ (the pointer, not what it points to)
  std::shared_ptr<const AppSnapshot> snapshot_;
};

struct HeadlessOptions {
  // Print a status line (live_health.h, statusLine) every kStatusInterval on standard output.
  bool status = false;
  // --record: a take from start to exit, with this slate (--slate).
  bool record = false;
  std::string slate = "Slate";
  // --play FILE: the take played once on every output, then the program ends.
  std::filesystem::path playFile;
  // For the fault tests (--test-save-churn): every pass changes the output rate and the first
  // camera's name and saves at once, so the settings file is written over and over while the test
  // kills the process at random moments.
  bool saveChurn = false;
};

inline constexpr double kStatusIntervalSeconds = 2.0;

// The headless main loop: set-up, update about 20 times a second until a termination request
// (SIGTERM, SIGINT, SIGHUP), then exit. Returns the process status.
int runHeadless(Application& app, const HeadlessOptions& options = {});

}  // namespace tarvo
