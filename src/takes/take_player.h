// Playing a recorded take: its JSONL (one OpenTrackIO message per line, take_recorder.h) read back
// into camera samples, and a SampleSource that hands them to the engine at their recorded pace.
//
// The file comes from outside (a take may be cut short, edited, or not a take at all): a line that is
// not an OpenTrackIO sample of this server's making is skipped with an error naming its line number;
// nothing in it can stop the server.
//
// Threads: parseTakeText/readTakeFile anywhere; TakePlayer::play/stop with the manager's lock held
// (the worker calls samplesForTick under it); playing() from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/camera.h"
#include "model/sample_source.h"

namespace tarvo {

struct PlayedSample {
  CameraSample sample;       // camera name, raw and mapped values, timecode text
  std::uint64_t timeMicros = 0;  // from the take's first sample ("sampleTimestamp")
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

// One line; false with `error` set when it is not a usable sample. `out.timeMicros` is left as the
// absolute timestamp in microseconds (parseTakeText makes it relative).
bool parseTakeLine(std::string_view line, PlayedSample& out, std::string& error);
// Every line; times from the first good line, never going back.
TakeText parseTakeText(std::string_view text);
// The file read and parsed; an unreadable file gives one error and no sample.
TakeText readTakeFile(const std::filesystem::path& file);

class TakePlayer : public SampleSource {
 public:
  // Starts the samples at the next tick (replacing what played).
  void play(std::vector<PlayedSample> samples);
  void stop();
  bool active() const override { return playing_.load(std::memory_order_relaxed); }
  std::size_t samplesForTick(std::uint64_t tickTime, std::vector<CameraSample>& out) override;
  // The rate of the next sample to leave (the take's own); false for samples recorded without one.
  bool frameRate(std::int32_t& numerator, std::int32_t& denominator, bool& dropFrame) const override;

  bool playing() const { return active(); }
  // Times the player finished a take (tests and the headless player wait for it).
  std::uint64_t takesFinished() const { return finished_.load(std::memory_order_relaxed); }

 private:
  std::vector<PlayedSample> samples_;
  std::size_t next_ = 0;
  bool started_ = false;
  std::uint64_t origin_ = 0;  // engine time of the take's time 0
  std::atomic<bool> playing_{false};
  std::atomic<std::uint64_t> finished_{0};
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
