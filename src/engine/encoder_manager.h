// The engine: encoder and camera lists, lens maps, timecode settings, device links, output senders and
// the worker thread that samples cameras at the output rate, delays the samples and hands them to the
// outputs.
//
// Threads and locks. The manager's lock (mutex(), recursive) guards the encoder and camera lists, the
// lens-map library, the links' and senders' lists and the sample queues. The GUI thread takes it while
// it reads or edits them; the worker holds it for adoption, tick, release and sending. Lock order: the
// manager's lock, then a device link's own lock. Outside the lock: Outputer::tickPeriod (atomic), and
// each encoder's rawValue (one atomic word, written by device threads).
//
// Times are microseconds of the engine clock (elapsedMicros) unless said otherwise.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/camera.h"
#include "engine/device_link.h"
#include "engine/encoder_object.h"
#include "engine/outputer.h"
#include "engine/sample_output.h"
#include "engine/tick_pacer.h"
#include "inputs/serial_encoder_links.h"
#include "lensmap/lens_map_library.h"
#include "net/opentrackio_sender.h"
#include "net/osc_sender.h"
#include "net/tarvo2_sender.h"
#include "platform/parameter.h"
#include "platform/thread.h"

namespace tarvo {

class EncoderManager {
  mutable std::recursive_mutex mutex_;  // the manager's lock; see the header comment

 public:
  static constexpr std::chrono::milliseconds kWorkerStopWait{3000};

  // networkOutputs false: nothing is sent or bound on the network (tests and benchmarks of the engine
  // itself); outputs are then only those registered with addOutput().
  explicit EncoderManager(bool networkOutputs = true);
  ~EncoderManager();
  EncoderManager(const EncoderManager&) = delete;
  EncoderManager& operator=(const EncoderManager&) = delete;

  std::recursive_mutex& mutex() { return mutex_; }

  // Start-up on the GUI thread after the settings were loaded; ends by starting the worker.
  void start();
  // Shutdown on the GUI thread after the last save: worker stopped with a bounded wait, links closed.
  void stop();
  bool isRunning() const { return worker_.isThreadRunning(); }

  // Real-time scheduling for the worker (see platform/priority.h); on by default.
  void setRaisedWorkerPriority(bool on) { raisedPriority_ = on; }

  // Runs one worker iteration without pacing (tests and the benchmark drive it directly).
  void runIteration();
  // The pieces of an iteration, all with the lock held by the caller.
  void tickDecision(std::uint64_t now);
  void tick(std::uint64_t now);
  // Releases at most one tick's samples when the head of the queue is due; true when it did.
  bool release(std::uint64_t now);

  // Lens maps: reloaded from dataDir()/lensmaps.
  void reloadLensMaps();
  double evaluateLensMap(int position, double raw) const;

  // Registration of the outputs (in send order), device links and the external timecode source, before
  // start(). Non-owning: the registered objects outlive the worker.
  void addOutput(SampleOutput* output);
  void addDeviceLink(DeviceLink* link);
  void setExternalTimecodeSource(ExternalTimecodeSource* source);

  // The wall clock behind free-run timecode, in 100-ns units since 1970 (tests fix it).
  void setWallClock(std::function<std::uint64_t()> clock);

  // Settings and state shared with the GUI and the settings file.
  Outputer outputer;
  Parameter<float> outputDelay;            // "Output Delay", seconds, 0..1
  Parameter<std::int32_t> timecodeFrameRate;  // "TC Frame Rate", index 0..7
  Parameter<bool> dropFrame;               // "Drop Frame"
  std::vector<std::string> frameRateNames;
  EncoderList encoders;
  CameraList cameras;
  LensMapLibrary lensMaps;
  SerialEncoderLinks serial{mutex_, encoders, cameras};
  Tarvo2Sender tarvo2Sender;
  OscSender oscSender;
  OpenTrackIOSender openTrackIOSender;

  // Sample queues (guarded by the lock). Every tick gets a sequence number; its samples wait in the
  // queue of their camera's name and leave together when the tick's release time has come.
  struct QueuedSample {
    std::uint64_t tickNumber;
    CameraSample sample;
  };
  struct PendingTick {
    std::uint64_t tickNumber;
    std::uint64_t releaseTime;
  };
  std::deque<PendingTick> releaseTimes;
  std::map<std::string, std::deque<QueuedSample>> cameraQueues;
  std::uint64_t lastTickTime = 0;
  std::uint64_t lastTimecodeChange = 0;
  std::string currentTimecode;

  TickPacer pacer;

 private:
  void workerLoop();
  void adoptNewDevices();
  void sampleCamera(Camera& camera, CameraSample& sample);
  std::uint64_t nextTickDue() const;
  bool externalTimecodeActive() const;

  Thread worker_{"tarvo-worker"};
  std::vector<SampleOutput*> outputs_;
  std::vector<DeviceLink*> deviceLinks_;
  ExternalTimecodeSource* timecodeSource_ = nullptr;
  std::function<std::uint64_t()> wallClock_;
  std::uint64_t nextTickNumber_ = 1;
  bool networkOutputs_;
  bool raisedPriority_ = true;
};

}  // namespace tarvo
