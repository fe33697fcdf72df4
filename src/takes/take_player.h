// Playing a recorded take: its JSONL (one OpenTrackIO message per line, take_recorder.h) read back
// into camera samples, and a SampleSource that hands them to the engine at their recorded pace.
//
// The file comes from outside (a take may be cut short, edited, or not a take at all): a line that is
// not an OpenTrackIO sample of this server's making is skipped with an error naming its line number;
// nothing in it can stop the server.
//
// A take is streamed, never held whole: its own reader thread ("tarvo-take") reads the file in pieces
// of kTakeReadBytes, parses each line and puts the samples into a bounded single-producer
// single-consumer queue of kQueueSlots; the worker takes them out in samplesForTick without waiting or
// allocating (the slots and the entries of `out` keep their texts' storage). The memory a take costs
// is the queue and one read piece, whatever the take's length. A take plays once the reader has filled
// half the queue (or reached the end of a short take); until then it is loading and the live encoders
// go on. The reader looks for a stop between any two lines and before every read, so a take replaced or
// ended while a long stretch of broken lines is skipped lets go at once.
//
// A take's camera names are bounded as the inputs' are: a label longer than kMaxTakeCameraName bytes
// makes its line a broken one, and the samples of cameras past the first kMaxTakeCameras are skipped
// (logged once); each name costs the worker a queue and the outputs an entry.
//
// Threads: load/play/finish on the main thread without the manager's lock (they join the reader);
// stop with the manager's lock held; active/samplesForTick/frameRate on the worker under that lock;
// state/takeName/takesFinished/lastLoadFailed from any thread. parseTakeText/readTakeFile anywhere.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/camera.h"
#include "model/sample_source.h"
#include "platform/engine_mutex.h"
#include "platform/thread.h"

namespace tarvo {

struct PlayedSample {
  CameraSample sample;       // camera name, raw and mapped values, timecode text
  std::uint64_t timeMicros = 0;  // from the take's first sample ("sampleTimestamp")
  // The recorded sample period (timing.sampleRate, else the timecode's frame rate); 0 when neither is
  // given.
  std::uint64_t periodMicros = 0;
  std::int32_t frameRateNumerator = 0;
  std::int32_t frameRateDenominator = 1;
};

struct TakeText {
  std::vector<PlayedSample> samples;
  std::vector<std::string> errors;  // "line N: why", at most kMaxErrors kept
  std::size_t badLines = 0;
  static constexpr std::size_t kMaxErrors = 20;
};

// Longest line read (a message of this server is well under 2 KiB).
inline constexpr std::size_t kMaxTakeLine = 64 * 1024;
// One read of a take file.
inline constexpr std::size_t kTakeReadBytes = 256 * 1024;
// The longest camera label of a played take, and the most cameras one plays (as the inputs take).
inline constexpr std::size_t kMaxTakeCameraName = 128;
inline constexpr std::size_t kMaxTakeCameras = 64;

// One line; false with `error` set when it is not a usable sample. `out.timeMicros` is left as the
// absolute timestamp in microseconds (parseTakeText makes it relative).
bool parseTakeLine(std::string_view line, PlayedSample& out, std::string& error);
// Every line; times from the first good line, never going back.
TakeText parseTakeText(std::string_view text);
// The file read (in pieces) and parsed; an unreadable file gives one error and no sample.
TakeText readTakeFile(const std::filesystem::path& file);

// A take's times: each sample's timestamp made relative to the first one, from the steps between
// consecutive timestamps. They are the recording machine's wall clock, which NTP, PTP or a hand may set
// while a take is recorded: a step back, or one forward of more than kMaxStepMicros, counts as one
// sample period (the sample's periodMicros), so the take neither sends the rest at once nor goes silent
// for the size of the step. The samples' timecodes are their own and stay as recorded.
class TakeTimeline {
 public:
  static constexpr std::uint64_t kMaxStepMicros = 1000000;
  std::uint64_t place(std::uint64_t absoluteMicros, std::uint64_t periodMicros);

 private:
  bool started_ = false;
  std::uint64_t previous_ = 0;  // the last timestamp placed
  std::uint64_t time_ = 0;      // its place
};

// The lines of a file read in pieces of kTakeReadBytes: the memory is one piece and at most one line
// of kMaxTakeLine + 1 bytes whatever the file's length. A longer line comes back cut to that length
// (parseTakeLine calls it too long). Line ends "\n" or "\r\n"; the last line needs none.
class TakeLineReader {
 public:
  bool open(const std::filesystem::path& file);
  // The next line and its number (from 1); false at the end of the file or when a read fails
  // (failed() tells). The view lasts until the next call.
  bool next(std::string_view& line, std::size_t& number);
  bool failed() const { return failed_; }
  // Asked before every read: true ends the reading (next() returns false, failed() stays false).
  void stopWhen(std::function<bool()> stopped) { stopped_ = std::move(stopped); }

 private:
  std::ifstream in_;
  std::vector<char> piece_;
  std::size_t at_ = 0;
  std::size_t filled_ = 0;
  std::string carried_;  // a line across pieces, cut at kMaxTakeLine + 1 bytes
  bool clearCarried_ = false;
  bool end_ = false;
  bool failed_ = false;
  std::size_t number_ = 0;
  std::function<bool()> stopped_;
};

class TakePlayer : public SampleSource {
 public:
  enum class State { Idle, Loading, Playing };
  static constexpr std::size_t kQueueSlots = 4096;

  explicit TakePlayer(std::size_t queueSlots = kQueueSlots);
  ~TakePlayer() override;
  TakePlayer(const TakePlayer&) = delete;
  TakePlayer& operator=(const TakePlayer&) = delete;

  // The manager's lock, taken briefly by load/play to take the queue away from the worker; none in
  // tests that drive samplesForTick themselves.
  void setEngineLock(EngineMutex* lock) { engineLock_ = lock; }
  // Main thread. Ends what plays or loads, then streams the take file; it plays at the first tick after
  // it has loaded. Bad lines are logged ("<file> line N: why"); a take without a good line logs
  // "Nothing to play in <file>", ends as Idle and lastLoadFailed() turns true.
  void load(const std::filesystem::path& jsonl);
  // The same for samples already in memory (tests); they go through the same queue and reader.
  void play(std::vector<PlayedSample> samples);
  // With the manager's lock held: the take ends at once (the reader is asked to stop and is joined by
  // the next load, play or finish).
  void stop();
  // Main thread: stop() and the reader joined (exit).
  void finish();
  // Waits until the take has left Loading (tests, the headless player); true when it did in time.
  bool waitLoaded(int millis) const;
  // Waits until the reader has queued the take's first sample or the take has left Loading (a failed
  // load among the ways); true when it did in time.
  bool waitStarted(int millis) const;

  bool active() const override { return state_.load(std::memory_order_acquire) == State::Playing; }
  std::size_t samplesForTick(std::uint64_t tickTime, std::vector<CameraSample>& out) override;
  // The rate of the next sample to leave (the take's own); false for samples recorded without one.
  bool frameRate(std::int32_t& numerator, std::int32_t& denominator, bool& dropFrame) const override;

  State state() const { return state_.load(std::memory_order_acquire); }
  bool playing() const { return active(); }
  // The file name of the take loading or playing (or the last one).
  std::string takeName() const;
  bool lastLoadFailed() const { return loadFailed_.load(std::memory_order_acquire); }
  // Why the last load failed, for the operator ("" while it has not).
  std::string lastLoadError() const;
  // Samples read and not yet handed out, and whether the reader has reached the take's end (tests:
  // ticks that must wait for the reader, any thread).
  std::size_t queued() const {
    return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire));
  }
  bool readToEnd() const { return readerDone_.load(std::memory_order_acquire); }
  // Times the player finished a take (tests and the headless player wait for it).
  std::uint64_t takesFinished() const { return finished_.load(std::memory_order_relaxed); }

 private:
  struct Slot {
    PlayedSample played;
    bool dropFrame = false;
  };

  // Main thread: the queue taken from the worker and the reader joined, everything reset.
  void reset(const std::string& name);
  void start(std::function<bool(PlayedSample&)> source, std::string name);
  // Reader thread: fills the queue from `source` until it ends or a stop is asked.
  void readerLoop(const std::function<bool(PlayedSample&)>& source);
  // Loading -> Playing (reader thread).
  void markLoaded();
  // Worker: the take played to its end.
  void ended();
  // The load failed: Loading -> Idle with `why` kept for lastLoadError() (reader or main thread).
  void failLoad(const std::string& why);

  EngineMutex* engineLock_ = nullptr;
  // The queue: slots written by the reader at tail_, read by the worker at head_.
  std::vector<Slot> slots_;
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
  std::atomic<bool> readerDone_{false};  // no slot will be added; set after the last tail_ store
  std::atomic<State> state_{State::Idle};
  std::atomic<bool> loadFailed_{false};
  std::atomic<std::uint64_t> finished_{0};
  // Worker only (reset by the main thread while the worker cannot reach them).
  bool started_ = false;
  std::uint64_t origin_ = 0;  // engine time of the take's time 0
  std::int32_t lastNumerator_ = 0;
  std::int32_t lastDenominator_ = 1;
  bool lastDropFrame_ = false;

  mutable std::mutex nameMutex_;  // protects name_ and loadError_
  std::string name_;
  std::string loadError_;
  mutable std::mutex loadedMutex_;  // with loaded_: waitLoaded's wake-up
  mutable std::condition_variable loaded_;
  Thread reader_{"tarvo-take"};
};

// A take in the takes folder, for the list in the window.
struct TakeEntry {
  std::filesystem::path jsonl;
  std::string name;                  // file name without ".jsonl"
  std::vector<std::string> cameras;  // from the CSV files' names
  double seconds = 0;                // the last sample_time_us of its CSV files
  std::vector<std::filesystem::path> files;  // the JSONL first, then every "<name>_..." file
};
std::vector<TakeEntry> listTakes(const std::filesystem::path& folder);

}  // namespace tarvo
