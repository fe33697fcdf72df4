#include "engine/encoder_manager.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "engine/timecode.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/priority.h"

namespace tarvo {
namespace {

constexpr const char* kModule = "EncoderManager";

// A delay from a hand-edited settings file may be negative, above 1 s or not a number.
float sanitizedDelay(float seconds) {
  if (!std::isfinite(seconds)) return 0.0f;
  return std::clamp(seconds, 0.0f, 1.0f);
}

}  // namespace

EncoderManager::EncoderManager()
    : outputDelay("Output Delay", 0.0f, 0.0f, 1.0f),
      timecodeFrameRate("TC Frame Rate", 2, 0, 7),
      dropFrame("Drop Frame", false),
      frameRateNames(tarvo::frameRateNames()),
      wallClock_(wallClock100ns) {
  outputDelay.addListener([this](const float& seconds) {
    float sane = sanitizedDelay(seconds);
    if (sane != seconds || std::isnan(seconds)) outputDelay.set(sane);
  });
}

EncoderManager::~EncoderManager() {
  if (worker_.isThreadRunning()) {
    worker_.requestStop();
    worker_.waitForThread(kWorkerStopWait);
  }
}

void EncoderManager::addOutput(SampleOutput* output) {
  std::lock_guard lock(mutex_);
  outputs_.push_back(output);
}

void EncoderManager::setSampleSource(SampleSource* source) {
  std::lock_guard lock(mutex_);
  sampleSource_ = source;
}

void EncoderManager::addDeviceLink(DeviceLink* link) {
  std::lock_guard lock(mutex_);
  deviceLinks_.push_back(link);
}

void EncoderManager::setExternalTimecodeSource(ExternalTimecodeSource* source) {
  std::lock_guard lock(mutex_);
  timecodeSource_ = source;
}

void EncoderManager::setTimecodeReference(TimecodeReference* reference) {
  std::lock_guard lock(mutex_);
  timecodeReference_ = reference;
}

void EncoderManager::setWallClock(std::function<std::uint64_t()> clock) {
  std::lock_guard lock(mutex_);
  wallClock_ = std::move(clock);
}

void EncoderManager::reloadLensMaps() {
  LensMapLibrary fresh;
  fresh.reload(lensMapFolder());  // the disk and the fitting, without the lock
  std::lock_guard lock(mutex_);
  replaceLensMaps(std::move(fresh));
}

void EncoderManager::replaceLensMaps(LensMapLibrary fresh) {
  std::lock_guard lock(mutex_);
  for (const auto& encoder : encoders_) {
    const std::int32_t position = encoder->lensMap.get();
    const std::int32_t renewed = fresh.positionOf(lensMaps_.nameAt(position));
    if (renewed != position) encoder->lensMap.set(renewed);
  }
  lensMaps_ = std::move(fresh);
}

void EncoderManager::reloadLensFiles() {
  LensFileLibrary fresh;
  fresh.reload(lensFileFolder());  // the disk and the fitting, without the lock
  replaceLensFiles(std::move(fresh));
}

void EncoderManager::replaceLensFiles(LensFileLibrary fresh) {
  std::lock_guard lock(mutex_);
  lensFiles_ = std::move(fresh);
  resolveAssignments();
}

void EncoderManager::setLensFile(std::uint64_t id, const std::string& lensFileName) {
  std::lock_guard lock(mutex_);
  Camera* camera = findCamera(id);
  if (camera == nullptr) return;
  camera->lensFileName = lensFileName == "None" ? std::string() : lensFileName;
  resolveAssignments();
}

std::vector<std::string> EngineSnapshot::encoderNames() const {
  std::vector<std::string> names;
  names.reserve(encoders.size());
  for (const EncoderView& encoder : encoders) names.push_back(encoder.name);
  return names;
}

namespace {

// The camera's remembered encoder name for an axis (CameraT: Camera or const Camera).
template <typename CameraT>
auto& rememberedNameOf(CameraT& camera, LensAxis axis) {
  switch (axis) {
    case LensAxis::Iris: return camera.irisEncoderName;
    case LensAxis::Zoom: return camera.zoomEncoderName;
    case LensAxis::Focus: break;
  }
  return camera.focusEncoderName;
}

}  // namespace

namespace {

// The window's plot of a lens file at the camera's focus, with the camera's zoom marked (zoom null:
// no mark). Allocates: GUI thread only.
LensPlotView lensPlot(const LensFile* file, const double* zoomMm, const double* focusCm) {
  LensPlotView plot;
  if (file == nullptr || !file->usable()) return plot;
  plot.available = true;
  plot.hasFocalLength = (file->columns() >> kLensFocalLength) & 1u;
  plot.hasK1 = (file->columns() >> kLensK1) & 1u;
  const std::vector<double>& zooms = file->zooms();
  const std::vector<double>& focuses = file->focuses();
  const double focus = focusCm != nullptr ? std::clamp(*focusCm, focuses.front(), focuses.back()) : focuses.back();
  plot.focusCm = static_cast<float>(focus);
  LensFileBuffer buffer;
  ResolvedLens lens;
  const int points = zooms.size() > 1 ? EncoderManager::kLensPlotPoints : 1;
  for (int i = 0; i < points; ++i) {
    const double zoom = points > 1 ? zooms.front() + (zooms.back() - zooms.front()) * i / (points - 1) : zooms.front();
    file->evaluate(&zoom, &focus, buffer, lens);
    plot.zoomsMm.push_back(static_cast<float>(zoom));
    plot.focalLengthsMm.push_back(lens.has(kLensFocalLength) ? lens.values[kLensFocalLength] : 0.0f);
    plot.k1s.push_back(lens.has(kLensK1) ? lens.values[kLensK1] : 0.0f);
  }
  if (zoomMm != nullptr) {
    const double zoom = std::clamp(*zoomMm, zooms.front(), zooms.back());
    file->evaluate(&zoom, &focus, buffer, lens);
    plot.hasPoint = lens.columns != 0;
    plot.pointZoomMm = static_cast<float>(zoom);
    plot.pointFocalLengthMm = lens.values[kLensFocalLength];
    plot.pointK1 = lens.values[kLensK1];
  }
  return plot;
}

}  // namespace

EngineSnapshot EncoderManager::snapshot() const {
  EngineSnapshot view;
  std::unique_lock lock(mutex_);
  view.encoders.reserve(encoders_.size());
  for (const auto& encoder : encoders_) {
    view.encoders.push_back({encoder->name, statusText(encoder->status()), encoder->rawValue.get(),
                             lensMaps_.nameAt(encoder->lensMap.get()), encoder->rawValue.setCount(),
                             encoder->smoothing, familyText(encoder->family)});
  }
  view.cameras.reserve(cameras_.size());
  for (std::size_t c = 0; c < cameras_.size(); ++c) {
    const Camera& camera = cameras_[c];
    CameraView& row = view.cameras.emplace_back();
    row.id = camera.id;
    row.name = camera.name.get();
    for (LensAxis axis : kLensAxes) {
      const auto i = static_cast<std::size_t>(axis);
      row.encoderNames[i] = rememberedNameOf(camera, axis);
      row.positions[i] = resolved_[c][i];
      const std::int32_t position = resolved_[c][i];
      if (position > 0 && static_cast<std::size_t>(position) < encoders_.size()) {
        const EncoderObject& encoder = *encoders_[static_cast<std::size_t>(position)];
        row.raw[i] = encoder.rawValue.get();
        const int map = encoder.lensMap.get();
        if (lensMaps_.usable(map)) {
          row.mapped[i] = true;
          row.value[i] = lensMaps_.evaluate(map, static_cast<double>(row.raw[i]));
        }
      }
    }
    row.lensFileName = camera.lensFileName;
  }
  view.lensMapNames = lensMaps_.names();
  view.currentTimecode = timecode_.text();
  view.timecodeSource = timecode_.referenceInUse()    ? TimecodeSourceKind::Ltc
                        : externalTimecodeActive() ? TimecodeSourceKind::Device
                                                   : TimecodeSourceKind::FreeRun;
  const TickTiming timing = timecode_.timing(timecodeSettings(), false);
  view.frameRateNumerator = timing.frameRateNumerator;
  view.frameRateDenominator = timing.frameRateDenominator;
  view.dropFrame = timing.dropFrame;
  // The lens files are immutable once read: listed and plotted after the lock is released.
  const LensFileLibrary files = lensFiles_;
  struct PlotInput {
    std::shared_ptr<const LensFile> file;
    bool evaluated;
    double zoomMm;
    double focusCm;
  };
  std::vector<PlotInput> plots;
  plots.reserve(cameras_.size());
  for (std::size_t c = 0; c < cameras_.size(); ++c) {
    const CameraLens& lens = cameraLenses_[c];
    plots.push_back({lens.file, lens.evaluated, lens.zoomMm, lens.focusCm});
  }
  lock.unlock();
  for (const auto& file : files.files()) {
    LensFileView& row = view.lensFiles.emplace_back();
    row.name = file->name();
    row.usable = file->usable();
    row.problem = file->problem();
    row.zoomCount = static_cast<int>(file->zooms().size());
    row.focusCount = static_cast<int>(file->focuses().size());
    if (file->identity() != nullptr) {
      row.make = file->identity()->make;
      row.model = file->identity()->model;
      row.serialNumber = file->identity()->serialNumber;
    }
    for (int v = 0; v < kLensValueCount; ++v)
      if ((file->columns() >> v) & 1u) row.columns.emplace_back(kLensFileColumnNames[static_cast<std::size_t>(v)]);
  }
  for (std::size_t c = 0; c < plots.size(); ++c) view.cameras[c].lensPlot = lensPlot(plots[c].file.get(),
      plots[c].evaluated ? &plots[c].zoomMm : nullptr, plots[c].evaluated ? &plots[c].focusCm : nullptr);
  return view;
}

std::uint64_t EncoderManager::addCamera(const std::string& name, const std::array<std::string, 3>& encoderNames) {
  Camera camera;
  camera.name.set(name);
  camera.freeDId.set(0);
  for (LensAxis axis : kLensAxes) rememberedNameOf(camera, axis) = encoderNames[static_cast<std::size_t>(axis)];
  return addCamera(std::move(camera));
}

std::uint64_t EncoderManager::addCamera(Camera camera) {
  for (LensAxis axis : kLensAxes) {
    std::string& encoderName = rememberedNameOf(camera, axis);
    if (encoderName == "None") encoderName.clear();
  }
  const std::uint64_t id = camera.id;
  std::lock_guard lock(mutex_);
  cameras_.push_back(std::move(camera));
  resolveAssignments();
  return id;
}

EncoderObject* EncoderManager::addEncoder(std::unique_ptr<EncoderObject> encoder) {
  EncoderObject* added = encoder.get();
  std::lock_guard lock(mutex_);
  encoders_.push_back(std::move(encoder));
  resolveAssignments();
  return added;
}

void EncoderManager::retireEncoder(const EncoderObject* encoder) {
  std::lock_guard lock(mutex_);
  // Position 0 is the permanent "None" entry.
  for (std::size_t i = 1; i < encoders_.size(); ++i) {
    if (encoders_[i].get() != encoder) continue;
    // A camera that read this encoder forgets it: it does not move to another of the same name.
    for (std::size_t c = 0; c < cameras_.size(); ++c) {
      for (LensAxis axis : kLensAxes) {
        if (resolved_[c][static_cast<std::size_t>(axis)] == static_cast<std::int32_t>(i))
          rememberedNameOf(cameras_[c], axis).clear();
      }
    }
    encoders_.erase(encoders_.begin() + static_cast<std::ptrdiff_t>(i));
    resolveAssignments();
    return;
  }
}

void EncoderManager::setWaitingLensMaps(SavedEncoderMappings waiting) {
  std::lock_guard lock(mutex_);
  waitingLensMaps_ = std::move(waiting);
  resolveAssignments();
}

void EncoderManager::applyWaitingLensMaps() {
  const std::vector<std::string>& mapNames = lensMaps_.names();
  for (auto it = waitingLensMaps_.begin(); it != waitingLensMaps_.end();) {
    const std::int32_t p = positionByName(encoders_, it->first);
    if (p == 0) {
      ++it;
      continue;
    }
    std::int32_t map = 0;
    const SavedEncoderMapping& saved = it->second;
    if (!saved.mapName.empty()) {
      auto found = std::find(mapNames.begin(), mapNames.end(), saved.mapName);
      if (found != mapNames.end()) map = static_cast<std::int32_t>(found - mapNames.begin());
    } else if (saved.map >= 0 && static_cast<std::size_t>(saved.map) < mapNames.size()) {
      map = saved.map;
    }
    encoders_[static_cast<std::size_t>(p)]->lensMap.set(map);
    it = waitingLensMaps_.erase(it);
  }
}

void EncoderManager::applySmoothing() {
  for (auto& encoder : encoders_) {
    auto found = smoothing_.find(encoder->name);
    const SmoothingSettings wanted = found != smoothing_.end() ? found->second : SmoothingSettings{};
    if (encoder->smoothing == wanted) continue;
    encoder->smoothing = wanted;
    encoder->smoother.reset();
  }
}

static SmoothingSettings clampedSmoothing(SmoothingSettings settings) {
  // Not-a-number goes to the lower end.
  settings.minCutoff = settings.minCutoff >= kMinSmoothingCutoff ? std::min(settings.minCutoff, kMaxSmoothingCutoff)
                                                                 : kMinSmoothingCutoff;
  settings.speedCoefficient =
      settings.speedCoefficient >= 0.0f ? std::min(settings.speedCoefficient, kMaxSpeedCoefficient) : 0.0f;
  return settings;
}

void EncoderManager::setSmoothing(std::string_view encoderName, SmoothingSettings settings) {
  if (encoderName.empty() || encoderName == "None") return;
  std::lock_guard lock(mutex_);
  smoothing_[std::string(encoderName)] = clampedSmoothing(settings);
  applySmoothing();
}

std::map<std::string, SmoothingSettings> EncoderManager::smoothingSettings() const {
  std::lock_guard lock(mutex_);
  return smoothing_;
}

void EncoderManager::smoothEncoders(std::uint64_t now) {
  const double dt = now > lastSmoothed_ ? static_cast<double>(now - lastSmoothed_) * 1e-6 : 0.0;
  lastSmoothed_ = now;
  for (auto& encoder : encoders_) {
    const SmoothingSettings& s = encoder->smoothing;
    if (!s.on) continue;
    encoder->smoother.filter(static_cast<double>(encoder->rawValue.get()), dt, s.minCutoff, s.speedCoefficient);
  }
}

void EncoderManager::resolveAssignments() {
  applyWaitingLensMaps();
  applySmoothing();
  resolved_.resize(cameras_.size());
  for (std::size_t c = 0; c < cameras_.size(); ++c) {
    for (LensAxis axis : kLensAxes)
      resolved_[c][static_cast<std::size_t>(axis)] = positionByName(encoders_, rememberedNameOf(cameras_[c], axis));
  }
  // Buffers are made here, never on the worker.
  cameraLenses_.resize(cameras_.size());
  for (std::size_t c = 0; c < cameras_.size(); ++c) {
    CameraLens& lens = cameraLenses_[c];
    std::shared_ptr<const LensFile> file = lensFiles_.find(cameras_[c].lensFileName);
    if (file != lens.file) lens.evaluated = false;
    lens.file = std::move(file);
  }
}

Camera* EncoderManager::findCamera(std::uint64_t id) {
  for (Camera& camera : cameras_)
    if (camera.id == id) return &camera;
  return nullptr;
}

void EncoderManager::removeCamera(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(cameras_, [id](const Camera& camera) { return camera.id == id; });
  resolveAssignments();
}

void EncoderManager::renameCamera(std::uint64_t id, const std::string& name) {
  std::lock_guard lock(mutex_);
  if (Camera* camera = findCamera(id)) camera->name.set(name);
}

void EncoderManager::assignEncoder(std::uint64_t id, LensAxis axis, const std::string& encoderName) {
  std::lock_guard lock(mutex_);
  Camera* camera = findCamera(id);
  if (camera == nullptr) return;
  // The remembered name is the choice; "None", and a name no encoder bears, are none.
  rememberedNameOf(*camera, axis) = nameAtPosition(encoders_, positionByName(encoders_, encoderName));
  resolveAssignments();
}

void EncoderManager::setLensMap(std::string_view encoderName, std::string_view mapName) {
  std::lock_guard lock(mutex_);
  const std::int32_t position = positionByName(encoders_, encoderName);
  if (position == 0) return;
  encoders_[static_cast<std::size_t>(position)]->lensMap.set(lensMaps_.positionOf(mapName));
}

void EncoderManager::identify(std::string_view encoderName) {
  std::lock_guard lock(mutex_);
  const std::int32_t position = positionByName(encoders_, encoderName);
  // Every set notifies, so every call reaches the device's blink once.
  if (position != 0) encoders_[static_cast<std::size_t>(position)]->identify.set(true);
}

std::string EncoderManager::currentTimecode() const {
  std::lock_guard lock(mutex_);
  return timecode_.text();
}

std::optional<std::int32_t> EncoderManager::rawValueOf(std::string_view name) const {
  if (name.empty() || name == "None") return 0;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 1; i < encoders_.size(); ++i)
    if (encoders_[i]->name == name) return encoders_[i]->rawValue.get();
  return std::nullopt;
}

double EncoderManager::evaluateLensMap(int position, double raw) const { return lensMaps_.evaluate(position, raw); }

void EncoderManager::start() {
  reloadLensMaps();
  reloadLensFiles();
  {
    std::lock_guard lock(mutex_);
    auto none = std::make_unique<EncoderObject>();
    none->name = "None";
    encoders_.insert(encoders_.begin(), std::move(none));
    resolveAssignments();
  }
  for (SampleOutput* output : outputs_) output->startOutput();
  for (DeviceLink* link : deviceLinks_) link->startLink();
  worker_.startThread([this] { workerLoop(); });
}

void EncoderManager::stop() {
  worker_.requestStop();
  worker_.waitForThread(kWorkerStopWait);
  for (DeviceLink* link : deviceLinks_) link->stopLink();
}

bool EncoderManager::externalTimecodeActive() const { return timecodeSource_ != nullptr && timecodeSource_->timecodeActive(); }

void EncoderManager::workerLoop() {
  setPreciseTimersForThisThread();
  std::string reason;
  if (raisedPriority_ && !raiseThisThreadPriority(reason)) {
    logNotice(kModule, "Worker runs at normal priority (" + reason + "); ticks may come late while every core is busy");
  }
  while (worker_.shouldRun()) {
    runIteration();
    if (behind_) {
      // More due samples wait: go on at once, but give the other threads (the GUI waiting for the lock
      // among them) a moment first. A real-time thread's plain yield only lets threads of its own
      // priority run, so it sleeps briefly instead.
      sleepForMicros(kBehindPause);
    } else {
      pacing_->pace(nextTickDue(), externalTimecodeActive());
    }
  }
}

std::uint64_t EncoderManager::nextTickDue() const { return lastTickDue_ + outputer.tickPeriodMicros(); }

std::uint64_t EncoderManager::delayMicros() const {
  return static_cast<std::uint64_t>(static_cast<double>(sanitizedDelay(outputDelay.get())) * 1000000.0);
}

void EncoderManager::runIteration() {
  std::unique_lock lock(mutex_, std::defer_lock);
  try {
    for (DeviceLink* link : deviceLinks_) link->pollDevices();
    lock.lock();
    adoptNewDevices();
    const std::uint64_t now = elapsedMicros();
    delay_.clearReleased();
    tickDecision(now);
    const std::uint64_t releasedAt = elapsedMicros();
    release(releasedAt);
    behind_ = delay_.headDue(releasedAt, delayMicros());
    lock.unlock();
    sendReleased();
  } catch (const std::exception& e) {
    if (lock.owns_lock()) lock.unlock();
    logError(kModule, std::string("Worker loop error (recovering): ") + e.what());
  } catch (...) {
    if (lock.owns_lock()) lock.unlock();
    logError(kModule, "Worker loop error (recovering): unknown error");
  }
}

void EncoderManager::adoptNewDevices() {
  // Links only append: a list of the same length is the same list.
  const std::size_t before = encoders_.size();
  for (DeviceLink* link : deviceLinks_) link->adoptNewEncoders(encoders_);
  if (encoders_.size() != before) resolveAssignments();
}

void EncoderManager::tickDecision(std::uint64_t now) {
  const bool referenceLocked = timecodeReference_ != nullptr && timecodeReference_->locked();
  // The devices are asked only while the reference has no signal.
  const bool externalActive = !referenceLocked && externalTimecodeActive();
  if (TimecodeChoice::externalDrives(referenceLocked, externalActive)) {
    switch (timecode_.external(timecodeSource_->timecodeText(), now)) {
      case TimecodeChoice::ExternalStep::Tick:
        onGrid_ = false;
        tick(now);
        timecode_.externalTicked(now);
        break;
      case TimecodeChoice::ExternalStep::Stalled:
        timecodeSource_->clearTimecodeActive();
        break;
      case TimecodeChoice::ExternalStep::Hold:
        break;
    }
    return;
  }
  const std::uint64_t period = outputer.tickPeriodMicros();
  std::uint64_t due = lastTickDue_ + period;
  if (now < due) return;
  const std::uint64_t wall = wallClock_();
  if (!onGrid_) {
    // The first free-run tick (or the first after external timecode): one tick now, on the old grid
    // when that is less than a period behind, else on a fresh one.
    onGrid_ = true;
    lastTickDue_ = now - due >= period ? now : due;
    freeRunTick(now, now, wall);
    return;
  }
  if (now - due > kMakeUpMicros) {
    // A stall too long to make up: one tick now and a fresh grid; the skipped grid points are counted.
    missedTicks_.fetch_add((now - due) / period, std::memory_order_relaxed);
    lastTickDue_ = now;
    freeRunTick(now, now, wall);
    return;
  }
  // On time, or a brief stall: every grid point up to now, each with its own time.
  for (; due <= now; due += period) {
    lastTickDue_ = due;
    freeRunTick(due, now, wall);
  }
}

void EncoderManager::freeRunTick(std::uint64_t due, std::uint64_t now, std::uint64_t wall) {
  const bool labelled = timecodeReference_ != nullptr && timecodeReference_->timecodeAt(due, referenceTimecode_);
  timecode_.freeRun(labelled ? &referenceTimecode_ : nullptr, timecodeSettings(), due, now, wall);
  tick(due);
}

TimecodeSettings EncoderManager::timecodeSettings() const {
  return {timecodeFrameRate.get(), dropFrame.get(), outputer.outputRate.get()};
}

void EncoderManager::tick(std::uint64_t now) {
  // A tick of a played take keeps its place in the delay line however late it leaves, also once the take
  // has ended while it still waits (DelayLine::release).
  const bool sourced = sampleSource_ != nullptr && sampleSource_->active();
  const std::uint64_t tickNumber = delay_.addTick(now, sourced);
  tickCount_.fetch_add(1, std::memory_order_relaxed);
  lastTickTime_ = now;

  // The network devices' timecode drives the ticks (once a frame) only while no reference stamps them.
  TickTiming timing = timecode_.timing(timecodeSettings(), !onGrid_ && externalTimecodeActive());
  // A played take declares the rate it was recorded at.
  if (sourced) sampleSource_->frameRate(timing.frameRateNumerator, timing.frameRateDenominator, timing.dropFrame);
  for (SampleOutput* output : outputs_) output->setTiming(timing);

  if (sourced) {
    delay_.bound(queueSourcedSamples(tickNumber, now), cameras_);
    return;
  }
  smoothEncoders(now);
  std::size_t named = 0;
  for (Camera& camera : cameras_) {
    camera.name.getInto(cameraName_);
    if (cameraName_.empty()) continue;
    ++named;
    RingQueue<QueuedSample>& queue = delay_.queueOf(cameraName_);
    // Filled in place: the slot's texts keep their storage from the sample it held before. Queued only
    // once complete (a lens map that throws leaves nothing half made in the queue).
    QueuedSample& queued = queue.nextSlot();
    queued.tickNumber = tickNumber;
    sampleCamera(camera, queued.sample);
    queued.sample.timecode = timecode_.text();
    queued.sample.cameraName = cameraName_;
    queued.sample.freeDId = static_cast<std::uint8_t>(std::clamp(camera.freeDId.get(), 0, 255));
    queued.sample.sampleTime = now;
    queue.commitPush();
  }
  delay_.bound(named, cameras_);
}

std::size_t EncoderManager::queueSourcedSamples(std::uint64_t tickNumber, std::uint64_t now) {
  const std::size_t count = sampleSource_->samplesForTick(now, sourced_);
  for (std::size_t i = 0; i < count && i < sourced_.size(); ++i) {
    CameraSample& sample = sourced_[i];
    if (sample.cameraName.empty()) continue;
    RingQueue<QueuedSample>& queue = delay_.queueOf(sample.cameraName);
    QueuedSample& queued = queue.nextSlot();
    queued.tickNumber = tickNumber;
    queued.sample = sample;  // assigned: the slot's texts keep their storage
    queued.sample.sampleTime = now;
    queue.commitPush();
    timecode_.showPlayed(sample.timecode);  // the played timecode shows as the current one
  }
  // Every queue counts as named while a take plays: no queue is removed as stale then.
  return delay_.sampleQueues().size();
}

void EncoderManager::sampleCamera(Camera& camera, CameraSample& sample) {
  // The positions found for this camera when the lists last changed (camera is an entry of cameras_).
  static constexpr std::array<std::int32_t, 3> kNone{};
  const auto index = static_cast<std::size_t>(&camera - cameras_.data());
  const std::array<std::int32_t, 3>& positions = index < resolved_.size() ? resolved_[index] : kNone;
  struct Channel {
    std::int32_t position;
    std::int32_t& raw;
    float& mapped;
    bool& assigned;
    bool& fromMap;
    float& normalised;
    NormalisedZero zero;
  };
  Channel channels[] = {
      {positions[0], sample.focusRaw, sample.focusMapped, sample.focusAssigned, sample.focusFromMap,
       sample.focusNormalised, NormalisedZero::LargerValue},
      {positions[1], sample.irisRaw, sample.irisMapped, sample.irisAssigned, sample.irisFromMap,
       sample.irisNormalised, NormalisedZero::SmallerValue},
      {positions[2], sample.zoomRaw, sample.zoomMapped, sample.zoomAssigned, sample.zoomFromMap,
       sample.zoomNormalised, NormalisedZero::SmallerValue},
  };
  for (Channel& c : channels) {
    const std::int32_t position = c.position;
    c.assigned = position != 0;
    c.raw = position != 0 ? encoders_[static_cast<std::size_t>(position)]->rawValue.get() : 0;
    c.mapped = static_cast<float>(c.raw);
    c.fromMap = false;
    c.normalised = -1.0f;
    if (position == 0) continue;
    const EncoderObject& encoder = *encoders_[static_cast<std::size_t>(position)];
    const std::int32_t map = encoder.lensMap.get();
    if (const LensMapRange* range = lensMaps_.range(map)) {
      // The raw count goes out as measured; the lens values come from the smoothed one.
      const bool smoothed = encoder.smoothing.on && encoder.smoother.primed();
      const double count = smoothed ? encoder.smoother.value() : static_cast<double>(c.raw);
      c.mapped = static_cast<float>(evaluateLensMap(map, count));
      c.fromMap = true;
      c.normalised = static_cast<float>(normalisedPosition(*range, count, c.zero));
    }
  }
  resolveLens(index, sample);
}

void EncoderManager::resolveLens(std::size_t cameraIndex, CameraSample& sample) {
  ResolvedLens& out = sample.lens;
  if (cameraIndex >= cameraLenses_.size() || cameraLenses_[cameraIndex].file == nullptr) {
    out.columns = 0;
    out.identity = nullptr;
    return;
  }
  CameraLens& lens = cameraLenses_[cameraIndex];
  // The lens file reads the rings in the lens maps' units: zoom mm, focus cm.
  const double zoom = sample.zoomMapped;
  const double focus = sample.focusMapped;
  lens.file->evaluate(sample.zoomFromMap ? &zoom : nullptr, sample.focusFromMap ? &focus : nullptr, lens.buffer, out);
  lens.evaluated = sample.zoomFromMap || lens.file->zooms().size() == 1;
  lens.zoomMm = sample.zoomFromMap ? zoom : 0.0;
  lens.focusCm = sample.focusFromMap ? focus : std::numeric_limits<double>::infinity();
}

bool EncoderManager::release(std::uint64_t now) {
  // A played take's samples all go out, however late the worker was.
  const bool playing = sampleSource_ != nullptr && sampleSource_->active();
  return delay_.release(now, delayMicros(), outputer.tickPeriodMicros(), playing);
}

void EncoderManager::sendReleased() {
  // One output that fails does not keep the samples from the others, and samples that fail are not
  // retried: an output that throws every time would otherwise hold every queue back for good.
  const std::span<const CameraSample> samples = released();
  if (!samples.empty()) {
    for (SampleOutput* output : outputs_) {
      try {
        output->sendBatch(samples);
      } catch (const std::exception& e) {
        logError(kModule, std::string("Worker loop error (recovering): ") + e.what());
      } catch (...) {
        logError(kModule, "Worker loop error (recovering): unknown error");
      }
    }
  }
  delay_.clearReleased();
}

}  // namespace tarvo
