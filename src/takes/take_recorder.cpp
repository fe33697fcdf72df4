#include "takes/take_recorder.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <system_error>

#include "platform/clock.h"
#include "platform/file_replace.h"
#include "platform/local_time.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform_error.h"
#include "platform/utf8_path.h"
#include "takes/take_player.h"

namespace tarvo {
namespace {

// Messages differ in length by a few digits from one sample to the next (sequence numbers, the
// timestamp's nanoseconds): a text that must grow takes room to spare, so it grows once, not again and
// again as the digits come and go.
void reserveForMessage(std::string& text, std::size_t length) {
  if (text.capacity() < length) text.reserve(length + 128);
}


constexpr const char* kModule = "Takes";
constexpr std::size_t kFlushBytes = 256 * 1024;
constexpr std::uint64_t kFlushMillis = 200;

}  // namespace

TakeRecorder::TakeRecorder(std::size_t queueSlots) : slots_(std::max<std::size_t>(queueSlots, 2)) {}

TakeRecorder::~TakeRecorder() { finish(); }

void TakeRecorder::setFolder(const std::filesystem::path& folder) {
  std::lock_guard lock(mutex_);
  folder_ = folder;
}

void TakeRecorder::startTake(const std::string& slate) {
  {
    std::lock_guard lock(mutex_);
    if (status_.recording || startRequest_) return;
    startRequest_ = slate;
    stopRequest_ = false;
    ++requestsMade_;
  }
  wake_.notify_all();
}

void TakeRecorder::stopTake() {
  {
    std::lock_guard lock(mutex_);
    startRequest_.reset();
    stopRequest_ = true;
    ++requestsMade_;
  }
  wake_.notify_all();
}

bool TakeRecorder::waitIdle(int millis) {
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, std::chrono::milliseconds(millis), [this] { return requestsDone_ >= requestsMade_; });
}

TakeStatus TakeRecorder::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void TakeRecorder::setNextTakeNumber(int number) {
  std::lock_guard lock(mutex_);
  status_.nextTakeNumber = std::clamp(number, 1, 999999);
}

void TakeRecorder::startOutput() {
  if (!writer_.isThreadRunning()) writer_.startThread([this] { writerLoop(); });
}

void TakeRecorder::finish() {
  if (!writer_.isThreadRunning()) return;
  writer_.requestStop();
  wake_.notify_all();
  writer_.waitForThread(std::chrono::milliseconds(10000));
}

// ---- worker ----

void TakeRecorder::messageWritten(std::string_view json) {
  if (!inRelease_) {
    inRelease_ = true;
    messagesFor_ = activeTake_.load(std::memory_order_acquire);
  }
  if (messagesFor_ == 0) return;
  if (pendingCount_ == pendingMessages_.size()) pendingMessages_.emplace_back();
  std::string& pending = pendingMessages_[pendingCount_++];
  reserveForMessage(pending, json.size());
  pending.assign(json.data(), json.size());  // storage kept between releases
}

void TakeRecorder::sendBatch(std::span<const CameraSample> samples) {
  const std::uint32_t take = activeTake_.load(std::memory_order_acquire);
  const std::size_t messages = pendingCount_;
  pendingCount_ = 0;
  inRelease_ = false;
  if (take == 0 || take == gaveUpOn_) return;
  if (expectMessages_ && messagesFor_ != take) {
    messagesFor_ = 0;
    return;  // the take began between the messages and the samples of this release
  }
  messagesFor_ = 0;
  const std::size_t capacity = slots_.size();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= capacity) {
      // The writer cannot keep up: the take ends (the writer says so), the worker goes on.
      gaveUpOn_ = take;
      overflowedTake_.store(take, std::memory_order_release);
      return;
    }
    Record& record = slots_[tail % capacity];
    record.take = take;
    record.sample = samples[i];  // assigned: the slot's texts keep their storage
    record.timing = timing_;
    record.hasMessage = i < messages;
    if (record.hasMessage) {
      reserveForMessage(record.message, pendingMessages_[i].size());
      record.message = pendingMessages_[i];
    }
    tail_.store(tail + 1, std::memory_order_release);
  }
}

// ---- writer ----

void TakeRecorder::writerLoop() {
  {
    std::filesystem::path folder;
    {
      std::lock_guard lock(mutex_);
      folder = folder_;
    }
    // Before any take opens: no side file there can be one of a take of this run.
    if (!folder.empty()) finishCutOffTakes(folder);
  }
  std::uint64_t lastFlush = elapsedMillis();
  while (true) {
    std::optional<std::string> start;
    bool stop = false;
    std::uint64_t requests = 0;
    {
      std::lock_guard lock(mutex_);
      start.swap(startRequest_);
      stop = stopRequest_;
      stopRequest_ = false;
      requests = requestsMade_;
    }
    const bool ending = !writer_.shouldRun();
    // Everything the worker queued before the stop goes into the take.
    std::size_t drained = 0;
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    for (std::uint64_t head = head_.load(std::memory_order_relaxed); head < tail; ++head) {
      const Record& record = slots_[head % slots_.size()];
      if (currentTake_ != 0 && record.take == currentTake_) writeRecord(record);
      head_.store(head + 1, std::memory_order_release);
      ++drained;
      if (currentTake_ == 0) continue;
      if (jsonlBuffer_.size() > kFlushBytes && !failure_.empty()) break;
      if (jsonlBuffer_.size() > kFlushBytes) flushBuffers();
    }
    if (currentTake_ != 0 && failure_.empty() && overflowedTake_.load(std::memory_order_acquire) == currentTake_) {
      failure_ = "the recording queue was full (" + std::to_string(slots_.size()) +
                 " samples waiting): the disk cannot keep up";
    }
    const std::uint64_t now = elapsedMillis();
    if (currentTake_ != 0 && failure_.empty() && (now - lastFlush >= kFlushMillis || drained == 0)) {
      lastFlush = now;
      flushBuffers();
    }
    if (currentTake_ != 0 && !failure_.empty()) closeTake();
    if (currentTake_ != 0 && now - lastSync_ >= kSyncMillis) {
      lastSync_ = now;
      syncFiles();
    }
    if ((stop || ending) && currentTake_ != 0) closeTake();
    if (start && !ending) openTake(*start);
    {
      std::lock_guard lock(mutex_);
      requestsDone_ = std::max(requestsDone_, requests);
    }
    done_.notify_all();
    if (ending) break;
    if (drained == 0) {
      std::unique_lock lock(mutex_);
      // Samples come every millisecond or so while a take runs; between takes only requests wake it.
      wake_.wait_for(lock, std::chrono::milliseconds(currentTake_ != 0 ? 5 : 100),
                     [this] { return startRequest_.has_value() || stopRequest_ || !writer_.shouldRun(); });
    }
  }
}

void TakeRecorder::setStatus(bool recording, const std::string& error) {
  std::lock_guard lock(mutex_);
  status_.recording = recording;
  status_.takeName = takeName_;
  status_.lastError = error;
  status_.samplesWritten = rows_;
  if (recording) status_.startedMillis = elapsedMillis();
}

void TakeRecorder::openTake(const std::string& slate) {
  std::filesystem::path folder;
  int number = 1;
  {
    std::lock_guard lock(mutex_);
    folder = folder_;
    number = status_.nextTakeNumber;
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count();
  const LocalDate date = localDate(seconds);
  // A number is free only while no file of that take is there (one moved away leaves the others).
  std::vector<std::string> present;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    present.push_back(pathToUtf8(it->path().filename()));
  const bool ignoreCase = fileNamesIgnoreCase();
  std::string base = takeBaseName(date.year, date.month, date.day, slate, number);
  while (!takeNameFree(present, base, ignoreCase) && number < 999999) {
    base = takeBaseName(date.year, date.month, date.day, slate, ++number);
  }
  takeName_ = base;
  takeFolder_ = folder;
  std::string error;
  if (!jsonl_.create(folder / pathFromUtf8(base + ".jsonl"), error)) {
    logError(kModule, "Cannot record take " + base + " in " + pathToUtf8(folder) + ": " + error);
    setStatus(false, "cannot create the take's files: " + error);
    return;
  }
  tracks_.clear();
  usedFileNames_.clear();
  jsonlBuffer_.clear();
  haveFirstSample_ = false;
  rows_ = 0;
  lastSync_ = elapsedMillis();
  currentTake_ = ++takeCounter_;
  {
    std::lock_guard lock(mutex_);
    status_.nextTakeNumber = number + 1;
  }
  setStatus(true, {});
  logNotice(kModule, "Recording take " + base + " in " + pathToUtf8(folder));
  activeTake_.store(currentTake_, std::memory_order_release);
}

void TakeRecorder::closeTake() {
  activeTake_.store(0, std::memory_order_release);
  if (failure_.empty()) {
    // What the worker queued before it saw the stop belongs to the take.
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    for (std::uint64_t head = head_.load(std::memory_order_relaxed); head < tail && failure_.empty(); ++head) {
      const Record& record = slots_[head % slots_.size()];
      if (record.take == currentTake_) writeRecord(record);
      head_.store(head + 1, std::memory_order_release);
    }
    if (failure_.empty()) flushBuffers();
  }
  currentTake_ = 0;
  syncFiles();
  jsonl_.close();
  for (auto& [name, track] : tracks_) track.csv.close();
  std::string usdError;
  const bool usdWritten = writeUsdFiles(usdError);
  std::string failure = failure_;
  if (!failure.empty()) {
    logError(kModule, "Take " + takeName_ + " stopped: " + failure + "; the files written so far are kept");
  } else if (!usdWritten) {
    logError(kModule, "Take " + takeName_ + " ended with an error: " + std::to_string(rows_) + " samples, " + usdError);
  } else {
    logNotice(kModule, "Take " + takeName_ + " ended: " + std::to_string(rows_) + " samples");
  }
  if (!usdWritten) failure += (failure.empty() ? "" : "; ") + usdError;
  setStatus(false, failure);
  tracks_.clear();
  failure_.clear();
}

namespace {

// The camera's name as its USD's layer says it ("Lens of camera <name>", written by
// appendTakeUsdHeader); empty when the file is not there or says none. Only its first lines are read.
std::string cameraNameInUsd(const std::filesystem::path& usd) {
  constexpr std::string_view kDoc = "    doc = \"Lens of camera ";
  std::ifstream in(usd, std::ios::binary);
  std::string line;
  for (int n = 0; n < 8 && std::getline(in, line); ++n) {
    if (line.compare(0, kDoc.size(), kDoc) != 0) continue;
    std::string name;
    for (std::size_t i = kDoc.size(); i < line.size(); ++i) {
      if (line[i] == '"') return name;
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      name.push_back(line[i]);
    }
    return {};
  }
  return {};
}

// The camera's part of "<date>_<slate>_T<number>_<camera>", as its file name has it.
std::string cameraOfFileStem(const std::string& stem) {
  for (std::size_t at = stem.find("_T"); at != std::string::npos; at = stem.find("_T", at + 1)) {
    std::size_t end = at + 2;
    while (end < stem.size() && stem[end] >= '0' && stem[end] <= '9') ++end;
    if (end - at - 2 >= 3 && end < stem.size() && stem[end] == '_') return stem.substr(end + 1);
  }
  return stem;
}

}  // namespace

void TakeRecorder::finishCutOffTakes(const std::filesystem::path& folder) {
  std::vector<std::string> usdNames;  // of the side files found, each once
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string usd = usdFileOfSideFile(pathToUtf8(it->path().filename()));
    if (!usd.empty() && std::find(usdNames.begin(), usdNames.end(), usd) == usdNames.end()) usdNames.push_back(usd);
  }
  std::sort(usdNames.begin(), usdNames.end());
  for (const std::string& usdName : usdNames) {
    const std::string stem = usdName.substr(0, usdName.size() - std::string_view(".usda").size());
    CameraTrack track;
    track.usdPath = folder / pathFromUtf8(usdName);
    track.csvPath = folder / pathFromUtf8(stem + ".csv");
    for (int a = 0; a < kUsdAttributeCount; ++a)
      track.usdPartPaths[static_cast<std::size_t>(a)] = folder / pathFromUtf8(takeUsdSideFileName(usdName, a));
    // The CSV holds every row the take wrote; the side files may lag it by a flush. A first pass
    // over its rows gives the layer's start, end and rate.
    std::uint64_t frameCount = 0;
    {
      TakeLineReader rows;
      if (!rows.open(track.csvPath)) {
        logWarning(kModule, "A take cut off left the side files of " + usdName + " in " + pathToUtf8(folder) +
                                ", but not its CSV (" + pathToUtf8(track.csvPath.filename()) + "): they are left as they are");
        continue;
      }
      TakeCsvFrames frames;
      std::string_view row;
      std::size_t number = 0;
      bool rateKnown = false;
      for (UsdFrame frame; rows.next(row, number);) {
        if (!frames.row(row, frame)) continue;
        if (track.firstFrame < 0) track.firstFrame = static_cast<std::int64_t>(frame.timeCode);
        track.lastFrame = static_cast<std::int64_t>(frame.timeCode);
        ++frameCount;
        if (!rateKnown) {
          const std::size_t rateStart = row.find(',') + 1;
          rateKnown = frameRateFromText(row.substr(rateStart, row.find(',', rateStart) - rateStart),
                                        track.timing.frameRateNumerator, track.timing.frameRateDenominator);
        }
      }
    }
    std::string name = cameraNameInUsd(track.usdPath);
    if (name.empty()) name = cameraOfFileStem(stem);
    logNotice(kModule, "A take was cut off before its end: making " + usdName + " from " +
                           pathToUtf8(track.csvPath.filename()) + " (" + std::to_string(frameCount) + " frames)");
    tracks_.clear();
    tracks_.emplace(name, std::move(track));
    std::string error;
    if (writeUsdFiles(error)) logNotice(kModule, usdName + " made; its side files removed");
  }
  tracks_.clear();
}

TakeRecorder::CameraTrack* TakeRecorder::trackFor(const std::string& cameraName, const TickTiming& timing) {
  auto found = tracks_.find(cameraName);
  if (found != tracks_.end()) return &found->second;
  // Two names that read the same once made safe get files of their own.
  std::string fileName = safeFileName(cameraName);
  // Compared as the file system compares names: on Windows "CamA" and "cama" would be one file.
  const bool ignoreCase = fileNamesIgnoreCase();
  const auto used = [&](const std::string& candidate) {
    return std::any_of(usedFileNames_.begin(), usedFileNames_.end(),
                       [&](const std::string& taken) { return sameFileName(taken, candidate, ignoreCase); });
  };
  for (int n = 2; used(fileName); ++n) {
    fileName = safeFileName(cameraName) + "_" + std::to_string(n);
  }
  usedFileNames_.push_back(fileName);
  CameraTrack track;
  std::string error;
  const std::filesystem::path csvPath = takeFolder_ / pathFromUtf8(takeName_ + "_" + fileName + ".csv");
  if (!track.csv.create(csvPath, error)) {
    failure_ = "cannot create " + pathToUtf8(csvPath.filename()) + ": " + error;
    return nullptr;
  }
  track.csvBuffer.assign(takeCsvHeader());
  track.csvPath = csvPath;
  track.usdPath = takeFolder_ / pathFromUtf8(takeName_ + "_" + fileName + ".usda");
  track.usdPartsUsable = true;
  for (int a = 0; a < kUsdAttributeCount; ++a) {
    const auto i = static_cast<std::size_t>(a);
    track.usdPartPaths[i] = takeFolder_ / pathFromUtf8(takeUsdSideFileName(pathToUtf8(track.usdPath.filename()), a));
    std::string partError;
    if (track.usdPartsUsable && !track.usdParts[i].create(track.usdPartPaths[i], partError)) {
      logWarning(kModule, "Cannot keep the USD's time samples aside (" + partError + "): " +
                              pathToUtf8(track.usdPath.filename()) + " will be made from the CSV at the end");
      track.usdPartsUsable = false;
    }
  }
  track.timing = timing;
  // A complete (empty) USD file from the start: a take the disk ends early still leaves one.
  replaceFileContents(track.usdPath, writeTakeUsd(cameraName, {}, timing.frameRateNumerator, timing.frameRateDenominator));
  return &tracks_.emplace(cameraName, std::move(track)).first->second;
}

void TakeRecorder::writeRecord(const Record& record) {
  const CameraSample& sample = record.sample;
  if (!haveFirstSample_) {
    haveFirstSample_ = true;
    firstSampleTime_ = sample.sampleTime;
  }
  if (!failure_.empty()) return;
  const TickTiming& timing = record.timing;
  CameraTrack* track = trackFor(sample.cameraName, timing);
  if (track == nullptr) return;
  const std::uint64_t time = sample.sampleTime >= firstSampleTime_ ? sample.sampleTime - firstSampleTime_ : 0;
  const std::size_t rowStart = track->csvBuffer.size();
  appendTakeCsvRow(track->csvBuffer, sample, timing.frameRateNumerator, timing.frameRateDenominator,
                   timing.dropFrame || sample.timecode.find(';') != std::string::npos, time);
  ++rows_;
  if (track->usdPartsUsable) {
    // The row read as the end would read it from the CSV: a new frame's time samples go aside now.
    std::string_view row = std::string_view(track->csvBuffer).substr(rowStart);
    while (!row.empty() && (row.back() == '\n' || row.back() == '\r')) row.remove_suffix(1);
    UsdFrame frame;
    if (track->frames.row(row, frame)) {
      for (int a = 0; a < kUsdAttributeCount; ++a) appendTakeUsdTimeSample(track->usdBuffers[static_cast<std::size_t>(a)], a, frame);
    }
  }
  if (record.hasMessage) {
    jsonlBuffer_ += record.message;
    jsonlBuffer_.push_back('\n');
  }
  if (sample.timecode != track->lastTimecode) {
    // The first sample of a new timecode frame is that frame's time sample in the USD file.
    track->lastTimecode = sample.timecode;
    track->timing = timing;
    std::int64_t frame = timecodeFrameNumber(sample.timecode, timing.frameRateNumerator, timing.frameRateDenominator,
                                             timing.dropFrame || sample.timecode.find(';') != std::string::npos);
    if (frame < 0 || (track->lastFrame >= 0 && frame <= track->lastFrame)) frame = track->lastFrame + 1;
    track->lastFrame = frame;
    if (track->firstFrame < 0) track->firstFrame = frame;
  }
}

void TakeRecorder::syncFiles() {
  std::string error;
  if (jsonl_.isOpen() && !jsonl_.sync(error)) logWarning(kModule, takeName_ + ".jsonl: " + error);
  for (auto& [name, track] : tracks_) {
    if (track.csv.isOpen() && !track.csv.sync(error)) logWarning(kModule, pathToUtf8(track.usdPath.stem()) + ".csv: " + error);
  }
}

bool TakeRecorder::flushBuffers() {
  std::string error;
  bool ok = true;
  for (auto& [name, track] : tracks_) {
    if (track.csvBuffer.empty() || !track.csv.isOpen()) continue;
    if (!track.csv.append(track.csvBuffer, error)) {
      ok = false;
      error = pathToUtf8(track.usdPath.stem()) + ".csv: " + error;
      break;
    }
    track.csvBuffer.clear();
    for (std::size_t a = 0; a < track.usdBuffers.size() && track.usdPartsUsable; ++a) {
      std::string partError;
      if (!track.usdBuffers[a].empty() && !track.usdParts[a].append(track.usdBuffers[a], partError)) {
        // The USD is made from the CSV at the end instead; the take goes on.
        logWarning(kModule, pathToUtf8(track.usdPartPaths[a].filename()) + ": " + partError + "; " +
                                pathToUtf8(track.usdPath.filename()) + " will be made from the CSV at the end");
        track.usdPartsUsable = false;
      }
      track.usdBuffers[a].clear();
    }
  }
  if (ok && !jsonlBuffer_.empty() && jsonl_.isOpen()) {
    if (jsonl_.append(jsonlBuffer_, error)) {
      jsonlBuffer_.clear();
    } else {
      ok = false;
      error = takeName_ + ".jsonl: " + error;
    }
  }
  {
    std::lock_guard lock(mutex_);
    status_.samplesWritten = rows_;
  }
  if (!ok) {
    // What could not be written is dropped; the files end with the last whole line.
    for (auto& [name, track] : tracks_) {
      track.csvBuffer.clear();
      track.usdPartsUsable = false;  // behind the CSV now: the USD is made from the CSV
    }
    jsonlBuffer_.clear();
    if (failure_.empty()) failure_ = "write failed (" + error + ")";
  }
  return ok;
}

bool TakeRecorder::writeUsdFiles(std::string& error) {
  constexpr std::size_t kPieceBytes = 256 * 1024;
  bool ok = true;
  for (auto& entry : tracks_) {
    const std::string& name = entry.first;  // named, not bound: the lambdas below take them
    CameraTrack& track = entry.second;
    const double start = static_cast<double>(std::max<std::int64_t>(track.firstFrame, 0));
    const double end = static_cast<double>(std::max<std::int64_t>(track.lastFrame, 0));
    int attribute = -1;
    bool opened = false;
    bool readable = true;
    // The pieces of the file: the header, each attribute's time samples from a source, the end.
    // open() starts the attribute's samples; fill(piece) appends them up to a piece's size and says
    // whether more remain.
    const auto pieces = [&](auto open, auto fill) {
      return [&, open, fill](std::string& piece) {
        if (attribute < 0) {
          appendTakeUsdHeader(piece, name, start, end, track.timing.frameRateNumerator, track.timing.frameRateDenominator);
          attribute = 0;
          return true;
        }
        if (attribute >= kUsdAttributeCount) {
          if (attribute > kUsdAttributeCount) return false;
          appendTakeUsdEnd(piece);
          ++attribute;
          return true;
        }
        if (!opened) {
          opened = true;
          open();
          appendTakeUsdAttributeOpen(piece, attribute);
        }
        if (fill(piece)) return true;
        appendTakeUsdAttributeClose(piece);
        opened = false;
        ++attribute;
        return true;
      };
    };
    // From the side files: each attribute's time samples copied as they were kept.
    std::ifstream part;
    const auto fromParts = pieces(
        [&] {
          part = std::ifstream(track.usdPartPaths[static_cast<std::size_t>(attribute)], std::ios::binary);
          if (!part) readable = false;
        },
        [&](std::string& piece) {
          if (!readable) return false;
          const std::size_t had = piece.size();
          piece.resize(had + kPieceBytes);
          part.read(piece.data() + had, static_cast<std::streamsize>(kPieceBytes));
          piece.resize(had + static_cast<std::size_t>(part.gcount()));
          if (part) return true;
          if (!part.eof()) readable = false;
          return false;
        });
    // From the CSV: each attribute's time samples from a pass over the camera's rows.
    TakeLineReader rows;
    TakeCsvFrames frames;
    const auto fromCsv = pieces(
        [&] {
          rows = TakeLineReader();
          frames = TakeCsvFrames();
          if (!rows.open(track.csvPath)) readable = false;
        },
        [&](std::string& piece) {
          std::string_view row;
          std::size_t number = 0;
          UsdFrame frame;
          while (piece.size() < kPieceBytes && readable && rows.next(row, number)) {
            if (frames.row(row, frame)) appendTakeUsdTimeSample(piece, attribute, frame);
          }
          if (piece.size() >= kPieceBytes) return true;
          if (rows.failed()) readable = false;
          return false;
        });
    for (AppendFile& file : track.usdParts) file.close();
    int written = -1;
    if (track.usdPartsUsable && failure_.empty()) {
      written = replaceFileContents(track.usdPath, fromParts);
      if (!readable) {
        logWarning(kModule, "Cannot read the USD's time samples of " + pathToUtf8(track.usdPath.filename()) +
                                " back; made from the CSV instead");
        written = -1;
      }
    }
    std::string why;
    if (written != 0) {
      attribute = -1;
      opened = false;
      readable = true;
      written = replaceFileContents(track.usdPath, fromCsv);
      if (written != 0) why = lastPlatformErrorText();
      if (written == 0 && !readable) {
        // Written, but only the samples read before the CSV failed: the file is not the take's.
        why = "cannot read " + pathToUtf8(track.csvPath.filename()) + " back";
        written = -1;
      }
    }
    part.close();  // a file still open cannot be removed on Windows
    for (const std::filesystem::path& path : track.usdPartPaths) {
      std::error_code ignored;
      if (!path.empty()) std::filesystem::remove(path, ignored);
    }
    if (written != 0) {
      // The last complete version stays (the empty layer made at the camera's first sample).
      const std::string what = pathToUtf8(track.usdPath.filename()) + " (" + why + ")";
      logError(kModule, "Cannot write " + what);
      if (ok) error = "cannot write " + what;
      ok = false;
    }
  }
  return ok;
}

}  // namespace tarvo
