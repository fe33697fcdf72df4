#include "app/application.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#include "app/live_health.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform_error.h"
#include "platform/termination.h"
#include "platform/utf8_path.h"

namespace tarvo {

Application::Application() {
  // Outputs in send order. Device links in the order the worker reads them (serial, then the network
  // devices) and adopts their new encoders (network devices, HID, companion), which fixes the order of
  // positions in the encoder list when several appear at once; starts and stops follow it too.
  manager.addOutput(&tarvo2Sender);
  manager.addOutput(&oscSender);
  manager.addOutput(&openTrackIOSender);
  manager.addOutput(&freeDSender);
  manager.addOutput(&recorder);
  recorder.attachTo(openTrackIOSender);
  player.setEngineLock(&manager.mutex());
  manager.setSampleSource(&player);
  manager.addDeviceLink(&serial);
  manager.addDeviceLink(&tarvo2Listener);
  manager.addDeviceLink(&hid);
  manager.addDeviceLink(&veltrin);
  manager.addDeviceLink(&freeDInput);
  manager.addDeviceLink(&openTrackIOInput);
  manager.setExternalTimecodeSource(&tarvo2Listener);
  manager.setTimecodeReference(&ltc);
  snapshot_ = std::make_shared<const AppSnapshot>();
  madeAtSeconds_ = elapsedSeconds();
}

Application::~Application() {
  for (auto face = faces_.rbegin(); face != faces_.rend(); ++face) (*face)->stop();
  ltc.stop();
  if (started_) manager.stop();
}

bool Application::ltcTimecodeInUse() const { return manager.referenceTimecodeInUse(); }

void Application::setup() {
  settings.loadSettings(settingsTargets());
  bool noCamera;
  {
    std::lock_guard lock(manager.mutex());
    noCamera = manager.cameras().empty();
  }
  if (noCamera) addCamera("Camera 1", 0, 0, 0);
  recorder.setFolder(takesFolder());
  // Known before the inputs start: our own output is never taken in, not even before the first update.
  noteOwnSourceIds();
  manager.start();
  started_ = true;
  if (!ltc.start()) logError("LTC", "Cannot start the LTC reader: " + lastPlatformErrorText());
  settings.saveSettings(settingsTargets());
  for (Face* face : faces_) face->start(*this);
  if (!playAfterSetup_.empty()) playTake(playAfterSetup_);
}

void Application::noteOwnSourceIds() {
  std::vector<std::string> ids;
  const std::int32_t source = openTrackIOSender.sourceNumber.get();
  {
    std::lock_guard lock(manager.mutex());
    // What our OpenTrackIO output sends as "sourceId", so that it is never taken in again.
    for (const Camera& camera : manager.cameras()) ids.push_back(openTrackIOSourceId(source, camera.name.get()));
  }
  // A playing take sends under its own camera names: every id of our source number's form is ours.
  openTrackIOInput.setOwnSourceIds(std::move(ids), openTrackIOSourceIdPrefix(source));
}

void Application::setWebPage(WebPageView page) {
  std::lock_guard lock(webPageMutex_);
  webPage_ = std::move(page);
}

void Application::update(std::uint64_t nowMillis) {
  const std::uint64_t nowMicros = elapsedMicros();
  if (lastUpdateMicros_ != 0) slowestThisSecond_ = std::max(slowestThisSecond_, nowMicros - lastUpdateMicros_);
  lastUpdateMicros_ = nowMicros;
  if (nowMicros - frameBucketStart_ >= 1000000) {
    slowestLastSecond_ = slowestThisSecond_;
    slowestThisSecond_ = 0;
    frameBucketStart_ = nowMicros;
  }
  for (CommandQueue::Entry& entry : commands_.takeAll()) {
    CommandResult result;
    try {
      result = apply(entry.command);
    } catch (const std::exception& e) {
      logError("Application", std::string("Command failed: ") + e.what());
      result = CommandResult::failed(e.what());
    }
    entry.answer.set_value(std::move(result));
  }
  {
    std::lock_guard lock(manager.mutex());
    encoderNames.clear();
    for (const auto& encoder : manager.encoders()) encoderNames.push_back(encoder->name);
  }
  noteOwnSourceIds();
  settings.checkSettingsChanged(settingsTargets(), nowMillis);
  publish(nowMillis);
}

std::future<CommandResult> Application::post(AppCommand command) { return commands_.post(std::move(command)); }

std::shared_ptr<const AppSnapshot> Application::snapshot() const {
  std::lock_guard lock(snapshotMutex_);
  return snapshot_;
}

void Application::publish(std::uint64_t nowMillis) {
  auto fresh = std::make_shared<const AppSnapshot>(makeSnapshot(nowMillis));
  std::lock_guard lock(snapshotMutex_);
  snapshot_ = std::move(fresh);
}

void Application::exit() {
  for (auto face = faces_.rbegin(); face != faces_.rend(); ++face) (*face)->stop();
  settings.saveSettings(settingsTargets());
  ltc.stop();
  if (started_) {
    manager.stop();
    started_ = false;
  }
  recorder.finish();  // the take in progress closed, after the last sample
  player.finish();    // a take still loading: its reader ends
}

bool Application::playTake(const std::filesystem::path& jsonl) {
  // Read and parsed on the player's own thread, a piece at a time: the window keeps drawing. The answer
  // waits briefly for the first sample or the reader's failure (an unreadable or empty take fails at
  // once); a take still looking for a sample after that shows a later failure in its status.
  player.load(jsonl);
  player.waitStarted(kPlayAnswerWaitMillis);
  return !player.lastLoadFailed();
}

void Application::stopPlayback() {
  std::lock_guard lock(manager.mutex());
  player.stop();
}

void Application::addCamera(const std::string& name, std::int32_t focus, std::int32_t iris, std::int32_t zoom) {
  std::array<std::string, 3> encoderNames;
  {
    std::lock_guard lock(manager.mutex());
    encoderNames = {nameAtPosition(manager.encoders(), focus), nameAtPosition(manager.encoders(), iris),
                    nameAtPosition(manager.encoders(), zoom)};
  }
  manager.addCamera(name, encoderNames);
}

namespace {

// One change of two persisted values (the file's length changes too) and a save.
void churnSettings(Application& app, std::uint32_t n) {
  {
    std::lock_guard lock(app.manager.mutex());
    app.manager.outputer.outputRate.set(static_cast<std::int32_t>(1 + n % 1000));
    if (!app.manager.cameras().empty())
      app.manager.renameCamera(app.manager.cameras().front().id, "Churn " + std::string(n % 7, 'x') + std::to_string(n));
  }
  app.settings.saveSettings(app.settingsTargets());
}

// Whether ticks of a played take still wait in the delay line.
bool heldPlayedTicks(Application& app) {
  std::lock_guard lock(app.manager.mutex());
  const auto& pending = app.manager.pendingTicks();
  for (std::size_t i = 0; i < pending.size(); ++i)
    if (pending[i].played) return true;
  return false;
}

}  // namespace

int runHeadless(Application& app, const HeadlessOptions& options) {
  app.setup();
  int status = 0;
  const bool playing = !options.playFile.empty();
  // One update first: the load is then timed as part of a frame (AppSnapshot::slowestFrameMillis), as
  // the window's Play Take is.
  if (playing) app.update(elapsedMillis());
  if (playing && !app.playTake(options.playFile)) status = 1;
  if (options.record) app.recorder.startTake(options.slate);
  std::uint32_t pass = 0;
  double nextStatus = elapsedSeconds() + kStatusIntervalSeconds;
  while (!terminationRequested() && status == 0) {
    if (playing && app.player.state() == TakePlayer::State::Idle) {
      if (app.player.lastLoadFailed()) {
        status = 1;
        break;
      }
      // Played to its end: the program ends once the take's last ticks have left the delay line (after
      // the output delay, however late the worker is; bounded), and stopping the worker lets the
      // release in hand finish sending.
      const std::uint64_t limit = elapsedMicros() + static_cast<std::uint64_t>(app.manager.outputDelay.get() * 1e6) + 2000000;
      while (heldPlayedTicks(app) && elapsedMicros() < limit) sleepForMicros(10000);
      logNotice("Takes", "Playback ended");
      break;
    }
    app.update(elapsedMillis());
    if (options.status) {
      const double now = elapsedSeconds();
      if (now >= nextStatus) {
        printLine(statusLine(*app.snapshot()));
        nextStatus = now + kStatusIntervalSeconds;
      }
    }
    if (options.saveChurn) {
      churnSettings(app, ++pass);
    } else {
      sleepForMicros(50000);
    }
  }
  app.exit();
  shutdownLogging();
  return status;
}

}  // namespace tarvo
