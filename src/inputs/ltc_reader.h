// The LTC reader: linear timecode audio from a sound device, decoded on its own thread ("tarvo-ltc"),
// offered to the engine as its timecode reference (model/timecode_reference.h).
//
// The thread captures one channel (platform/audio_capture.h) and decodes it with libltc. Each decoded
// frame gives a label and the audio sample at which the frame began; that sample is put on the engine
// clock from the capture's timing: the clock at the end of each read less the samples the device still
// holds, smoothed (the lowest recent estimate wins at once, a later one pulls it up by 2 %, which
// follows a sound card whose clock runs a little slow). The thread runs above normal priority, below
// the worker (platform/priority.h).
//
// Lock: three consecutive frames whose labels follow one another (a frame the decoder missed counts by
// the samples between them) at a known rate. Lost: no valid frame for kLostMicros; the engine then goes
// back to free-run timecode. Rate: from the signal (ltc_timecode.h, LtcRateFinder) unless pinned; labels
// of 24 or 30 lock at once at that nominal rate, which turns to 23.976 or 29.97 (logged) when the frames'
// spacing says so, some 2 s into the signal.
//
// The device: opened while one is configured, opened again every second after a failure (a device
// unplugged and plugged back comes back); each kind of failure is logged once, until the device opens.
// Noise and silence decode to nothing: no lock.
//
// Threads: configure(), settings() and status() from any thread (the GUI's); locked() and timecodeAt()
// from the engine's worker, under the engine's lock: they take no lock and never wait for the capture
// thread (it publishes each frame's timing through PublishedLtcTiming), and allocate nothing once
// `out.text` has grown.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "inputs/ltc_timecode.h"
#include "model/timecode_reference.h"
#include "platform/thread.h"

namespace tarvo {

struct LtcSettings {
  std::string device;  // ALSA name; empty: off
  int channel = 1;     // from 1
  LtcRate rate = LtcRate::FromSignal;
  bool operator==(const LtcSettings&) const = default;
};

struct LtcStatus {
  bool configured = false;  // a device is chosen
  bool open = false;        // and capturing
  bool locked = false;
  bool signal = false;      // a valid frame within kLostMicros
  LtcRate rate = LtcRate::FromSignal;  // in use (pinned or found); FromSignal while unknown
  double levelDbfs = 0.0;   // of the last frame
  std::string timecode;     // label of the last frame, "" before one
  std::string error;        // why the device is not capturing, "" when it is
};

// What the engine's worker reads of the LTC reader at each tick (locked(), timecodeAt()), published by
// the capture thread without a lock the worker could wait on. Two slots, each with its sequence (odd
// while a write is under way), and the index of the one last written: the writer fills the other slot,
// then publishes its index. A reader never waits for the writer: the worker runs above the capture
// thread, and on one core it may wake in the middle of a write that cannot go on before the worker
// sleeps; the published slot is then whole. A reader that still finds no whole value after a few tries
// (the writer, on another core, wrote both slots meanwhile) gets "not locked" for this look.
class PublishedLtcTiming {
 public:
  struct Value {
    bool locked = false;
    std::int64_t frameCount = 0;
    std::uint64_t frameStartMicros = 0;
    std::uint64_t lastValidMicros = 0;
    std::int32_t numerator = 25;
    std::int32_t denominator = 1;
    int labelFps = 25;
    bool dropFrame = false;
  };
  static constexpr int kReadTries = 4;

  void store(const Value& value);  // one writer: the capture thread
  Value load() const;              // any thread; never waits

 private:
  struct Slot {
    std::atomic<std::uint64_t> sequence{0};  // odd while a write is under way
    std::atomic<std::uint64_t> words[4] = {};
  };
  Slot slots_[2];
  std::atomic<unsigned> published_{0};  // the slot last written whole
};

class LtcReader : public TimecodeReference {
 public:
  static constexpr std::uint64_t kLostMicros = 500000;
  static constexpr int kFramesToLock = 3;
  static constexpr int kRetryMillis = 1000;

  LtcReader();
  ~LtcReader() override;
  LtcReader(const LtcReader&) = delete;
  LtcReader& operator=(const LtcReader&) = delete;

  // The thread runs from start() to stop(); a device is read only while one is configured.
  bool start();
  void stop();

  void configure(const LtcSettings& settings);
  LtcSettings settings() const;
  LtcStatus status() const;

  bool locked() const override;
  bool timecodeAt(std::uint64_t micros, ReferenceTimecode& out) const override;

 private:
  // The last frame as the engine sees it; guarded by published_.
  struct Published {
    bool locked = false;
    std::int64_t frameCount = 0;  // of the frame's label, at the rate below
    std::uint64_t frameStartMicros = 0;
    std::uint64_t lastValidMicros = 0;  // engine clock when the last valid frame was decoded
    LtcRateInfo rate{};
    LtcRate rateChoice = LtcRate::FromSignal;
    bool open = false;
    double levelDbfs = 0.0;
    TimecodeLabel label;
    bool haveLabel = false;
    std::string error;
  };

  void run();
  void setError(const std::string& text);
  // The timing fields of state_ published to the worker; with published_ held, on the capture thread.
  void publishTiming();

  mutable std::mutex settingsMutex_;
  LtcSettings settings_;
  std::atomic<std::uint64_t> settingsGeneration_{0};

  mutable std::mutex published_;
  Published state_;
  PublishedLtcTiming timing_;

  std::string lastLoggedError_;  // capture thread only
  Thread thread_{"tarvo-ltc"};
};

// "Locked 25 fps, -12 dBFS", "No signal", the device's error, or "Off".
std::string ltcStatusText(const LtcStatus& status);

}  // namespace tarvo
