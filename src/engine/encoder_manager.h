// The engine: encoder and camera lists, lens maps, timecode settings, and the worker thread that samples
// cameras at the output rate, delays the samples and hands them to the outputs. Device links and
// outputs are registered by whoever builds the engine (the application, a test, a benchmark); the
// manager drives them and owns none.
//
// Threads and locks. The manager's lock (mutex(): recursive, priority-inheriting) guards the encoder
// and camera lists, the lens-map library, the delay line's queues and the timecode choice (neither has
// a lock of its own). The GUI thread takes it while it reads or edits them; the worker holds it for
// adoption, the tick and taking the released samples out of the queues, and sends them after releasing
// it, so nothing that can block (a socket, a name lookup) runs under it. Lock order: the manager's
// lock, then a device link's own lock. Outside the lock: Outputer::tickPeriod (atomic), each encoder's
// rawValue (one atomic word, written by device threads), and the counters (ticksMade, ticksDropped,
// ticksMissed, referenceTimecodeInUse: atomics).
//
// The pieces it drives: the delay line (engine/delay_line.h) holds the samples for the output delay,
// and the timecode choice (engine/timecode_choice.h) says which timecode stamps a tick. The free-run
// grid is the manager's own (tickDecision()):
//
// Free-run ticks lie on a grid: each is due one period after the previous one was due (not after the
// moment the worker woke), so over time the tick rate equals the output rate, and the worker's pacing
// waits for the next grid point (nextTickDue()). A worker that woke late by up to kMakeUpMicros (a
// brief stall) makes up the grid points it missed at once, each stamped with its own due time and
// timecode; one later than that ticks once and puts the grid at the present moment, and the missed
// grid points are counted (ticksMissed). The first free-run tick, and the first after the external
// timecode drove the ticks, comes at once: on the old grid when that is less than a period behind,
// else on a fresh one at that moment.
//
// Names are the lasting identity of encoders: a camera holds its three encoders by name, and a lens
// map chosen for an encoder that is not there yet waits under the encoder's name. The manager finds
// the encoders of those names whenever its encoder list changes (an encoder adopted from a link,
// added or retired) or a camera's assignment does, and keeps the positions found for each camera; the
// tick reads those, so it neither compares names nor allocates.
//
// Times are microseconds of the engine clock (elapsedMicros) unless said otherwise.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/delay_line.h"
#include "engine/engine_snapshot.h"
#include "model/camera.h"
#include "model/device_link.h"
#include "model/encoder_object.h"
#include "engine/outputer.h"
#include "engine/ring_queue.h"
#include "model/sample_output.h"
#include "model/sample_source.h"
#include "model/timecode_reference.h"
#include "engine/tick_pacer.h"
#include "engine/timecode_choice.h"
#include "lensmap/lens_file.h"
#include "lensmap/lens_map_library.h"
#include "platform/engine_mutex.h"
#include "platform/parameter.h"
#include "platform/thread.h"

namespace tarvo {

// A lens-map choice read from the settings for an encoder that has not appeared yet.
struct SavedEncoderMapping {
  std::int32_t map = 0;  // lens-map position when saved; 0 = no map
  std::string mapName;   // that map's name, empty for none; wins over `map` when not empty
};
using SavedEncoderMappings = std::map<std::string, SavedEncoderMapping>;  // byte-wise key order

class EncoderManager : public EncoderRegistry {
  mutable EngineMutex mutex_;  // the manager's lock; see the header comment

 public:
  static constexpr std::chrono::milliseconds kWorkerStopWait{3000};
  // Pause between iterations while released samples are overdue (microseconds).
  static constexpr std::uint64_t kBehindPause = 20;
  // The delay line's ceilings (see engine/delay_line.h).
  static constexpr std::size_t kMaxQueuedTicks = DelayLine::kMaxQueuedTicks;
  static constexpr std::size_t kMaxQueuedSamples = DelayLine::kMaxQueuedSamples;

  EncoderManager();
  virtual ~EncoderManager();
  EncoderManager(const EncoderManager&) = delete;
  EncoderManager& operator=(const EncoderManager&) = delete;

  EngineMutex& mutex() const { return mutex_; }

  // Start-up on the GUI thread after the settings were loaded: lens maps, the "None" encoder, each
  // output's and then each link's start in registration order; ends by starting the worker.
  void start();
  // Shutdown on the GUI thread after the last save: worker stopped with a bounded wait, then each
  // link's stop in registration order.
  void stop();
  bool isRunning() const { return worker_.isThreadRunning(); }

  // How the worker waits between iterations: the program's TickPacer unless another is handed over
  // before start() (non-owning; it must outlive the worker).
  void setPacing(WorkerPacing* pacing) { pacing_ = pacing != nullptr ? pacing : &pacer_; }
  TickPacer& pacer() { return pacer_; }

  // Real-time scheduling for the worker (see platform/priority.h); on by default.
  void setRaisedWorkerPriority(bool on) { raisedPriority_ = on; }

  // Runs one worker iteration without pacing (tests and the benchmark drive it directly).
  void runIteration();
  // The pieces of an iteration, all with the lock held by the caller.
  //
  // The tick decision: free-run ticks on the grid (see the header comment), or with external timecode
  // from the network devices a tick on each new timecode text instead. A timecode reference (LTC)
  // that has a signal stamps the free-run ticks with its label in place of the wall clock's and wins
  // over the network devices' timecode (engine/timecode_choice.h).
  void tickDecision(std::uint64_t now);
  void tick(std::uint64_t now);
  // Takes at most one tick's samples out of the queues when the head of the release queue is due at
  // the output delay now in force (into released(), replacing what was there); true when it did.
  // Ticks long overdue behind a newer due one are dropped (engine/delay_line.h).
  bool release(std::uint64_t now);
  static constexpr std::uint64_t kCatchUpPeriods = DelayLine::kCatchUpPeriods;
  // The longest stall whose missed ticks are made up; also the lateness release() always lets
  // through, so made-up ticks leave rather than being dropped there.
  static constexpr std::uint64_t kMakeUpMicros = DelayLine::kMakeUpMicros;
  // Hands the samples taken by the last release to every output (all of them to one output, then to the
  // next), in order; without the lock.
  void sendReleased();
  std::span<const CameraSample> released() const { return delay_.released(); }

  // The window's face: what it shows, copied under a short lock, and its edits as commands (GUI
  // thread; each takes the lock briefly). Encoders are named by name (the first of that name from
  // position 1), cameras by their id; a command for one that is not there does nothing.
  EngineSnapshot snapshot() const;
  // Appends a camera with these remembered encoder names (LensAxis order); returns its id.
  std::uint64_t addCamera(const std::string& name, const std::array<std::string, 3>& encoderNames = {});
  // Appends the camera as it is (its name, FreeD id and encoder names; "None" is none); returns its id.
  std::uint64_t addCamera(Camera camera);
  void removeCamera(std::uint64_t camera);
  void renameCamera(std::uint64_t camera, const std::string& name);
  // The camera's encoder for the axis: remembered by name ("" or "None" for none).
  void assignEncoder(std::uint64_t camera, LensAxis axis, const std::string& encoderName);
  // The encoder's lens map, by the map's file name ("" or "None" for none; a name not in the list
  // is none too).
  void setLensMap(std::string_view encoderName, std::string_view mapName);
  // Flips the encoder's identify switch: the device flashes (its link sends the command).
  void identify(std::string_view encoderName);

  // The raw value of the first encoder with this name (from position 1); 0 for "" and "None"; nothing
  // when no encoder bears the name. Takes the lock briefly.
  std::optional<std::int32_t> rawValueOf(std::string_view name) const;

  // Lens maps: read from the lens-map folder (platform/paths.h) and fitted without the lock, then swapped in under it.
  // Encoders keep their map by name: positions are recomputed, so a new file that sorts before an
  // encoder's map does not move the encoder to another lens.
  void reloadLensMaps();
  // The swap itself, with the lock held by the caller.
  void replaceLensMaps(LensMapLibrary fresh);
  double evaluateLensMap(int position, double raw) const;

  // Lens files: read from the lens-file folder and fitted without the lock, then swapped in under it.
  // Cameras keep their lens file by name; a name no file bears (yet) is kept and gives no values.
  void reloadLensFiles();
  // The swap itself; takes the lock.
  void replaceLensFiles(LensFileLibrary fresh);
  // The camera's lens file by its file name ("" or "None" for none).
  void setLensFile(std::uint64_t camera, const std::string& lensFileName);
  // Points along the zoom of a camera's lens-file plot (the window's "Lens Files").
  static constexpr int kLensPlotPoints = 48;

  // Registration of the outputs (in send order), device links and the external timecode source, before
  // start(). Non-owning: the registered objects outlive the worker and are not added while it runs.
  void addOutput(SampleOutput* output);
  void addDeviceLink(DeviceLink* link);
  void setExternalTimecodeSource(ExternalTimecodeSource* source);
  void setTimecodeReference(TimecodeReference* reference);
  // While the source is active its samples replace the cameras' at every tick (a take played back).
  // Non-owning, registered before start().
  void setSampleSource(SampleSource* source);

  // The wall clock behind free-run timecode, in 100-ns units since 1970 (tests fix it).
  void setWallClock(std::function<std::uint64_t()> clock);

  // Settings the window's widgets and the settings file bind to directly (observable parameters).
  Outputer outputer;
  Parameter<float> outputDelay;            // "Output Delay", seconds, 0..1
  Parameter<std::int32_t> timecodeFrameRate;  // "TC Frame Rate", index 0..7
  Parameter<bool> dropFrame;               // "Drop Frame"
  std::vector<std::string> frameRateNames;

  // Encoders made and removed by a link itself (EncoderRegistry); each takes the lock. Adding or
  // retiring an encoder finds every camera's encoders again and applies a waiting lens map.
  EncoderObject* addEncoder(std::unique_ptr<EncoderObject> encoder) override;
  void retireEncoder(const EncoderObject* encoder) override;

  // Lens-map choices for encoders not there yet (the settings file's), replacing those waiting: each
  // is applied when an encoder of its name is there (at once for one already there) and then no
  // longer waits. Takes the lock. The map name wins; else the position when it is in the list; else
  // no map.
  void setWaitingLensMaps(SavedEncoderMappings waiting);

  // Smoothing of the lens values of the encoders of this name (model/one_euro_filter.h), kept by name
  // like a lens-map choice, for encoders there now and those that appear later; the cutoff and the
  // coefficient are brought into their ranges. Off for names never set. Take the lock.
  void setSmoothing(std::string_view encoderName, SmoothingSettings settings);
  std::map<std::string, SmoothingSettings> smoothingSettings() const;
  const SavedEncoderMappings& waitingLensMaps() const { return waitingLensMaps_; }

  // The lists, read-only, for those that write them out or look at them (the settings file, the
  // application's name list, tests); the caller holds the lock. Changes go through the commands
  // above. The window does not use these: it reads snapshot() and sends commands.
  const EncoderList& encoders() const { return encoders_; }
  const CameraList& cameras() const { return cameras_; }
  const LensMapLibrary& lensMaps() const { return lensMaps_; }
  const LensFileLibrary& lensFiles() const { return lensFiles_; }

  // Sample queues: the delay line's (engine/delay_line.h).
  using QueuedSample = DelayLine::QueuedSample;
  using PendingTick = DelayLine::PendingTick;
  using SampleQueues = DelayLine::SampleQueues;
  // Read-only views of the worker's state (tests, the benchmark); worker thread or lock held.
  const RingQueue<PendingTick>& pendingTicks() const { return delay_.pendingTicks(); }
  const SampleQueues& sampleQueues() const { return delay_.sampleQueues(); }
  std::uint64_t lastTickTime() const { return lastTickTime_; }
  std::uint64_t lastTickDue() const { return lastTickDue_; }
  std::uint64_t lastTimecodeChange() const { return timecode_.lastChange(); }
  // The timecode text of the last tick ("" before the first); takes the lock.
  std::string currentTimecode() const;

  // Ticks made since start (free-run and external); the window turns it into the achieved tick rate.
  std::uint64_t ticksMade() const { return tickCount_.load(std::memory_order_relaxed); }
  // Ticks dropped unsent because newer ones were due (the delay was lowered, or the worker stalled).
  std::uint64_t ticksDropped() const { return delay_.ticksDropped(); }
  // Free-run grid points skipped because the worker stalled longer than kMakeUpMicros.
  std::uint64_t ticksMissed() const { return missedTicks_.load(std::memory_order_relaxed); }
  // Whether the last tick's timecode came from the timecode reference (LTC).
  bool referenceTimecodeInUse() const { return timecode_.referenceInUse(); }

 private:
  // Guarded by the lock.
  EncoderList encoders_;
  CameraList cameras_;
  // Per camera (same order as cameras_), per axis (LensAxis order): the position in encoders_ of the
  // encoder of the camera's name for it, 0 for none. Found again by resolveAssignments().
  std::vector<std::array<std::int32_t, 3>> resolved_;
  SavedEncoderMappings waitingLensMaps_;
  std::map<std::string, SmoothingSettings> smoothing_;  // by encoder name
  std::uint64_t lastSmoothed_ = 0;  // worker: the tick the filters last took a value
  LensMapLibrary lensMaps_;
  LensFileLibrary lensFiles_;
  // Per camera (same order as cameras_): its lens file, found again by resolveAssignments(), the
  // buffer the tick evaluates it into, and where it was last evaluated (for the window's plot).
  struct CameraLens {
    std::shared_ptr<const LensFile> file;
    LensFileBuffer buffer;
    bool evaluated = false;
    double zoomMm = 0;
    double focusCm = 0;
  };
  std::vector<CameraLens> cameraLenses_;
  DelayLine delay_;
  TimecodeChoice timecode_;
  std::uint64_t lastTickTime_ = 0;
  // Free-run grid: the time the last free-run tick was due. The next one is due one period later, so
  // a late wake-up does not push every later tick back; see tickDecision().
  std::uint64_t lastTickDue_ = 0;
  bool onGrid_ = false;  // the last tick was a free-run one, so the grid runs
  std::atomic<std::uint64_t> tickCount_{0};
  std::atomic<std::uint64_t> missedTicks_{0};

  void workerLoop();
  Camera* findCamera(std::uint64_t id);  // lock held
  // After any change of the encoder list or of a camera's assignment (lock held): waiting lens maps
  // applied to the encoders now there, and every camera's positions found from its names.
  void resolveAssignments();
  void applyWaitingLensMaps();
  void applySmoothing();
  // At each tick, before the cameras are sampled: each smoothing encoder's filter takes its raw count.
  void smoothEncoders(std::uint64_t now);
  void adoptNewDevices();
  void sampleCamera(Camera& camera, CameraSample& sample);
  void resolveLens(std::size_t cameraIndex, CameraSample& sample);
  std::uint64_t nextTickDue() const;
  std::uint64_t delayMicros() const;
  bool externalTimecodeActive() const;
  // A free-run tick due at `due`, found by the worker at `now` (>= due); wall: the wall clock at now.
  void freeRunTick(std::uint64_t due, std::uint64_t now, std::uint64_t wall);
  // The timecode settings and output rate now in force.
  TimecodeSettings timecodeSettings() const;

  Thread worker_{"tarvo-worker"};
  std::vector<SampleOutput*> outputs_;
  std::vector<DeviceLink*> deviceLinks_;
  ExternalTimecodeSource* timecodeSource_ = nullptr;
  TimecodeReference* timecodeReference_ = nullptr;
  SampleSource* sampleSource_ = nullptr;
  std::vector<CameraSample> sourced_;  // the source's samples of a tick, storage reused
  // tick(): queues the source's samples of the tick instead of the cameras'; returns how many.
  std::size_t queueSourcedSamples(std::uint64_t tickNumber, std::uint64_t now);
  ReferenceTimecode referenceTimecode_;  // the worker's copy of the reference's label, storage reused
  std::function<std::uint64_t()> wallClock_;
  std::string cameraName_;  // tick(): the name being sampled, storage reused
  bool behind_ = false;  // worker only

  bool raisedPriority_ = true;
  TickPacer pacer_;
  WorkerPacing* pacing_ = &pacer_;
};

}  // namespace tarvo
