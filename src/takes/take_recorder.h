// The take recorder: the engine's last output. While a take runs it copies every released sample (and
// the OpenTrackIO text written for it, through the sender's message tap) into a bounded queue; its
// own writer thread ("tarvo-takes") turns them into the take's files in the takes folder
// (take_files.h): a CSV per camera, the JSONL of OpenTrackIO messages, a USD file per camera.
//
// The CSV and JSONL are the running record: appended as the samples come and synced to the disk every
// kSyncMillis. A camera's USD file is a complete empty layer from its first sample and is written once
// more, whole, when the take ends (also when the disk ended it), through a temporary file. Its time
// samples are kept as they come in three hidden side files beside it (".<take>_<camera>.usda.N",
// one per animated attribute, appended with the CSV), so the end only joins them to the layer's
// header, a copy whose size is the take's frames (24 or so a second), not its samples; the side files
// are removed then. One that cannot be read back makes the USD from the camera's CSV instead; so
// does the writer's start for side files a take cut off by a crash left (finishCutOffTakes). Nothing
// of a take's frames is held in memory, and the writer's work per second of take is the same in its
// first minute as in its tenth hour.
//
// The worker never waits: it only copies into free slots of the queue (their texts keep their storage,
// so a steady take allocates nothing on the worker once the queue has gone round). A full queue (the
// disk too slow) or a write error (a full disk) stops the take with one error in the log and in
// status(); every file keeps only whole lines and is closed.
//
// Threads: setTiming/sendBatch/messageWritten on the worker; startTake/stopTake/status/setFolder on
// the GUI (main) thread; the rest on the writer thread. startOutput() starts the writer; finish()
// ends the take in progress and the writer (after the engine has stopped).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "model/sample_output.h"
#include "net/opentrackio_sender.h"
#include "platform/append_file.h"
#include "platform/thread.h"
#include "takes/take_files.h"

namespace tarvo {

struct TakeStatus {
  bool recording = false;
  std::string takeName;             // "<date>_<slate>_T<take>" of the take running or the last one
  std::uint64_t startedMillis = 0;  // elapsedMillis at its start
  // Why the last take stopped early, or which of its files could not be written when it ended; empty
  // when neither happened.
  std::string lastError;
  int nextTakeNumber = 1;
  std::uint64_t samplesWritten = 0;  // rows of the take running or the last one
};

class TakeRecorder : public SampleOutput, public OpenTrackIOMessageTap {
 public:
  static constexpr std::size_t kDefaultQueueSlots = 16384;
  // How often the CSV and JSONL files written so far are synced to the disk itself (and at the end of
  // the take), so a power cut loses at most the last seconds.
  static constexpr std::uint64_t kSyncMillis = 3000;

  explicit TakeRecorder(std::size_t queueSlots = kDefaultQueueSlots);
  ~TakeRecorder() override;
  TakeRecorder(const TakeRecorder&) = delete;
  TakeRecorder& operator=(const TakeRecorder&) = delete;

  // GUI thread.
  void setFolder(const std::filesystem::path& folder);
  // Asks for a take of this slate with the next take number (skipping numbers whose files exist);
  // ignored while one runs. The writer opens it; status() shows it once open.
  void startTake(const std::string& slate);
  // Ends the take in progress: everything queued is written, the files closed.
  void stopTake();
  // Waits (at most `millis`) until the writer has acted on the last start or stop; true when it did.
  bool waitIdle(int millis);
  TakeStatus status() const;
  void setNextTakeNumber(int number);
  // Samples copied by the worker that the writer has not taken yet (any thread).
  std::size_t queued() const {
    return static_cast<std::size_t>(tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire));
  }

  // Before start: the sender hands the recorder each message's text; from then on a release whose
  // messages were written before the take began is left out whole (its JSONL lines would be missing).
  void attachTo(OpenTrackIOSender& sender) {
    sender.setMessageTap(this);
    expectMessages_ = true;
  }

  // Engine side.
  void startOutput() override;
  void setTiming(const TickTiming& timing) override { timing_ = timing; }
  void send(const CameraSample& sample) override { sendBatch(std::span<const CameraSample>(&sample, 1)); }
  void sendBatch(std::span<const CameraSample> samples) override;
  void messageWritten(std::string_view json) override;
  // Ends the take and the writer; call after the engine stopped.
  void finish();

 private:
  struct Record {
    std::uint32_t take = 0;
    CameraSample sample;
    TickTiming timing;
    std::string message;
    bool hasMessage = false;
  };
  struct CameraTrack {
    AppendFile csv;
    std::string csvBuffer;
    std::filesystem::path csvPath;
    std::filesystem::path usdPath;
    // The USD's time samples so far, one side file per attribute, and what waits to be appended.
    std::array<AppendFile, kUsdAttributeCount> usdParts;
    std::array<std::filesystem::path, kUsdAttributeCount> usdPartPaths;
    std::array<std::string, kUsdAttributeCount> usdBuffers;
    bool usdPartsUsable = false;
    TakeCsvFrames frames;
    std::string lastTimecode;
    std::int64_t firstFrame = -1;  // the USD's start and end time codes
    std::int64_t lastFrame = -1;
    TickTiming timing;
  };

  void writerLoop();
  // Writer: requests, records, flushing.
  void openTake(const std::string& slate);
  // Ends the take: the queue drained into it (unless it failed), every file closed, the USD written.
  void closeTake();
  void writeRecord(const Record& record);
  CameraTrack* trackFor(const std::string& cameraName, const TickTiming& timing);
  bool flushBuffers();
  // Syncs the take's CSV and JSONL files to the disk; a failure is logged (writes that fail end the take).
  void syncFiles();
  // Every camera's USD file written from its side files, or else rebuilt from its CSV (all closed by
  // then), and the side files removed; false when one could not be written whole (`error` then says
  // which and why; each is logged).
  bool writeUsdFiles(std::string& error);
  void setStatus(bool recording, const std::string& error);
  // A take the program was cut off in (a crash, a power cut) left its USD side files and an empty
  // USD: each such USD made from the camera's CSV, its side files removed, both logged. Run by the
  // writer before it opens any take.
  void finishCutOffTakes(const std::filesystem::path& folder);

  // The queue: slots written by the worker at tail_, read by the writer at head_.
  std::vector<Record> slots_;
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
  std::atomic<std::uint32_t> activeTake_{0};      // 0: not recording; else the take's number in this run
  std::atomic<std::uint32_t> overflowedTake_{0};  // the take whose samples met a full queue
  // Worker only.
  TickTiming timing_;
  std::vector<std::string> pendingMessages_;
  std::size_t pendingCount_ = 0;
  std::uint32_t gaveUpOn_ = 0;
  bool expectMessages_ = false;
  std::uint32_t messagesFor_ = 0;
  bool inRelease_ = false;  // the take that was running when this release's messages came

  // Requests and status, guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::filesystem::path folder_;
  std::optional<std::string> startRequest_;
  bool stopRequest_ = false;
  std::uint64_t requestsMade_ = 0;
  std::uint64_t requestsDone_ = 0;
  std::condition_variable done_;
  TakeStatus status_;

  // Writer only.
  std::uint32_t currentTake_ = 0;
  std::uint32_t takeCounter_ = 0;
  std::string takeName_;
  std::filesystem::path takeFolder_;
  AppendFile jsonl_;
  std::string jsonlBuffer_;
  std::map<std::string, CameraTrack, std::less<>> tracks_;
  std::vector<std::string> usedFileNames_;
  std::string failure_;  // why the take must end early; acted on by the writer loop
  bool haveFirstSample_ = false;
  std::uint64_t firstSampleTime_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t lastSync_ = 0;

  Thread writer_{"tarvo-takes"};
};

}  // namespace tarvo
