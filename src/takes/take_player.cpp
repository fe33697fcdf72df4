/*
 * Turns a recorded take, one JSON message per line, into timed camera samples and plays them back
 * to the engine. Each line goes through parseTakeLine, which checks it and yields an absolute
 * timestamp, then through TakeTimeline, which makes that time relative. For playback a source
 * function runs on the reader thread, where readerLoop puts its samples into a ring of slots that
 * samplesForTick empties on the worker. The two sides share head_, tail_, readerDone_ and state_;
 * the steps that end a take are atomic exchanges on state_, so an ending is counted once whichever
 * thread gets there first. listTakes stands apart and describes a folder from its file names and
 * CSV tails.
 */
#include "takes/take_player.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <system_error>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/number_text.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

using Json = nlohmann::json;

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained without type checks. The pointer leads into the parsed document and lasts only as long
// as that does.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Takes JSON integers only: 3.0 is refused. `out` is written on success alone, so a caller's
// default survives a bad value.
bool integerIn(const Json* value, std::int64_t low, std::int64_t high, std::int64_t& out) {
  if (value == nullptr || !value->is_number_integer()) return false;
  // An unsigned value above INT64_MAX is clamped before the cast; otherwise 18446744073709551615
  // would turn into -1 instead of failing the upper bound.
  const std::int64_t v = value->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(value->get<std::uint64_t>(), INT64_MAX))
                                                      : value->get<std::int64_t>();
  if (v < low || v > high) return false;
  out = v;
  return true;
}

// A number that stays finite as a float once scaled (focus: metres to centimetres).
bool finiteNumber(const Json* value, double& out, double scale = 1.0) {
  if (value == nullptr || !value->is_number()) return false;
  // `out` is overwritten even when the range check then fails, so callers may use it only after a
  // true result. With scale 100 a focusDistance of 2.5 gives 250.
  out = value->get<double>() * scale;
  return std::isfinite(out) && std::fabs(out) < 1e30;
}

}  // namespace

// Checks the camera label, then the lens, then the timing, and stops at the first fault. The time
// and rate fields of `out` may already be changed when a broken timecode returns false, so `out`
// means nothing after a failure.
bool parseTakeLine(std::string_view line, PlayedSample& out, std::string& error) {
  if (line.size() > kMaxTakeLine) {
    error = "line too long";
    return false;
  }
  // With exceptions switched off, malformed text comes back as a discarded value, which the next
  // check turns into an ordinary error.
  const Json message = Json::parse(line.begin(), line.end(), nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    error = "not a JSON object";
    return false;
  }
  CameraSample sample;
  const Json* staticPart = member(message, "static");
  const Json* camera = staticPart != nullptr ? member(*staticPart, "camera") : nullptr;
  const Json* label = camera != nullptr ? member(*camera, "label") : nullptr;
  if (label == nullptr || !label->is_string() || label->get_ref<const std::string&>().empty()) {
    error = "no camera label (static.camera.label)";
    return false;
  }
  if (label->get_ref<const std::string&>().size() > kMaxTakeCameraName) {
    error = "camera label longer than " + std::to_string(kMaxTakeCameraName) + " bytes";
    return false;
  }
  sample.cameraName = label->get<std::string>();

  // The lens block is optional, but one that is present and not an object (null included) rejects
  // the line. A single unusable number inside it is merely left out.
  if (const Json* lens = member(message, "lens")) {
    if (!lens->is_object()) {
      error = "lens is not an object";
      return false;
    }
    double value = 0;
    if (finiteNumber(member(*lens, "focusDistance"), value, 100.0)) {
      sample.focusMapped = static_cast<float>(value);  // metres on the wire, centimetres here
      sample.focusFromMap = true;
    }
    if (finiteNumber(member(*lens, "fStop"), value)) {
      sample.irisMapped = static_cast<float>(value);
      sample.irisFromMap = true;
    }
    if (finiteNumber(member(*lens, "pinholeFocalLength"), value)) {
      sample.zoomMapped = static_cast<float>(value);
      sample.zoomFromMap = true;
    }
    if (const Json* raw = member(*lens, "rawEncoders")) {
      std::int64_t count = 0;
      // The INT32_MAX bound makes the narrowing cast exact; a negative or larger count is ignored
      // and leaves the axis as it was.
      if (integerIn(member(*raw, "focus"), 0, INT32_MAX, count)) {
        sample.focusRaw = static_cast<std::int32_t>(count);
        sample.focusAssigned = true;
      }
      if (integerIn(member(*raw, "iris"), 0, INT32_MAX, count)) {
        sample.irisRaw = static_cast<std::int32_t>(count);
        sample.irisAssigned = true;
      }
      if (integerIn(member(*raw, "zoom"), 0, INT32_MAX, count)) {
        sample.zoomRaw = static_cast<std::int32_t>(count);
        sample.zoomAssigned = true;
      }
    }
    // A value without its raw count (or the other way round) is taken as the engine makes it.
    if (sample.focusFromMap) sample.focusAssigned = true;
    if (sample.irisFromMap) sample.irisAssigned = true;
    if (sample.zoomFromMap) sample.zoomAssigned = true;
    // With no mapped value the raw count stands in for it: a raw focus of 12000 gives focusMapped
    // 12000.0, while focusFromMap stays unset to tell the two apart.
    if (!sample.focusFromMap) sample.focusMapped = static_cast<float>(sample.focusRaw);
    if (!sample.irisFromMap) sample.irisMapped = static_cast<float>(sample.irisRaw);
    if (!sample.zoomFromMap) sample.zoomMapped = static_cast<float>(sample.zoomRaw);
  }

  const Json* timing = member(message, "timing");
  const Json* stamp = timing != nullptr ? member(*timing, "sampleTimestamp") : nullptr;
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;
  // The limit on seconds keeps seconds * 1000000 plus the microsecond part inside 64 bits. Passing
  // this check also proves `timing` is not null, which the lookups in *timing below rely on.
  if (stamp == nullptr || !integerIn(member(*stamp, "seconds"), 0, INT64_MAX / 1000000 - 1, seconds) ||
      !integerIn(member(*stamp, "nanoseconds"), 0, 999999999, nanos)) {
    error = "no timing.sampleTimestamp";
    return false;
  }
  // Nanoseconds are cut, not rounded: 12 s and 345678901 ns give 12345678.
  out.timeMicros = static_cast<std::uint64_t>(seconds) * 1000000u + static_cast<std::uint64_t>(nanos / 1000);

  // A numerator of 0 stands for "no rate recorded"; TakePlayer::frameRate returns false on it.
  out.frameRateNumerator = 0;
  out.frameRateDenominator = 1;
  // The period between samples: of the sample rate, else of the frame rate (below); at most the
  // longest step a take's clock makes by itself.
  const auto periodOf = [](std::int64_t num, std::int64_t den) {
    return static_cast<std::uint64_t>(std::min<double>(1e6 * static_cast<double>(den) / static_cast<double>(num),
                                                       static_cast<double>(TakeTimeline::kMaxStepMicros)));
  };
  out.periodMicros = 0;
  // An unusable sampleRate is passed over and leaves the period at 0, so the timecode's frame rate
  // can still supply it.
  if (const Json* rate = member(*timing, "sampleRate")) {
    std::int64_t num = 0, den = 0;
    if (integerIn(member(*rate, "num"), 1, INT32_MAX, num) && integerIn(member(*rate, "denom"), 1, INT32_MAX, den))
      out.periodMicros = periodOf(num, den);
  }
  // A line without a timecode is fine, but one that has it must have it whole, rate included;
  // dropFrame alone may be absent and then counts as false.
  if (const Json* timecode = member(*timing, "timecode")) {
    std::int64_t h = 0, m = 0, s = 0, f = 0, num = 0, den = 0;
    const Json* rate = member(*timecode, "frameRate");
    const Json* drop = member(*timecode, "dropFrame");
    if (!integerIn(member(*timecode, "hours"), 0, 23, h) || !integerIn(member(*timecode, "minutes"), 0, 59, m) ||
        !integerIn(member(*timecode, "seconds"), 0, 59, s) || !integerIn(member(*timecode, "frames"), 0, 119, f) ||
        rate == nullptr || !integerIn(member(*rate, "num"), 1, INT32_MAX, num) ||
        !integerIn(member(*rate, "denom"), 1, INT32_MAX, den)) {
      error = "broken timing.timecode";
      return false;
    }
    const bool dropFrame = drop != nullptr && drop->is_boolean() && drop->get<bool>();
    char text[16];
    // The ';' before the frames marks drop-frame, as in 01:02:03;04, and readerLoop looks for that
    // character to set the slot's flag. Three-digit frames still fit: 01:02:03:119 takes 13 bytes
    // with its terminator.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d%c%02d", static_cast<int>(h), static_cast<int>(m),
                  static_cast<int>(s), dropFrame ? ';' : ':', static_cast<int>(f));
    sample.timecode = text;
    out.frameRateNumerator = static_cast<std::int32_t>(num);
    out.frameRateDenominator = static_cast<std::int32_t>(den);
    if (out.periodMicros == 0) out.periodMicros = periodOf(num, den);
  }
  out.sample = std::move(sample);
  return true;
}

namespace {

// One line of a take into `take`: a sample with its place in the take's time, or an error.
void addTakeLine(std::string_view line, std::size_t number, TakeTimeline& timeline, TakeText& take) {
  PlayedSample sample;
  std::string error;
  if (!parseTakeLine(line, sample, error)) {
    // Counts every bad line, though only the first kMaxErrors messages are kept, so badLines can
    // exceed errors.size().
    ++take.badLines;
    if (take.errors.size() < TakeText::kMaxErrors) take.errors.push_back("line " + std::to_string(number) + ": " + error);
    return;
  }
  // Placed only after a good parse, so a broken line cannot shift the times of the samples after
  // it.
  sample.timeMicros = timeline.place(sample.timeMicros, sample.periodMicros);
  take.samples.push_back(std::move(sample));
}

}  // namespace

// The first timestamp becomes 0 and later ones add their step. With a period of 20000, the
// timestamps 5000000, 5020000, 9000000 and 9020000 give 0, 20000, 40000 and 60000: the jump of
// 3980000 counts as one period. With a period of 0, such a jump adds nothing and the sample shares
// its predecessor's time.
std::uint64_t TakeTimeline::place(std::uint64_t absoluteMicros, std::uint64_t periodMicros) {
  if (!started_) {
    started_ = true;
    previous_ = absoluteMicros;
    return time_;
  }
  // The comparison comes first because the subtraction is unsigned and would wrap on a step back.
  // A step of exactly kMaxStepMicros still counts as real.
  const bool clockSet = absoluteMicros < previous_ || absoluteMicros - previous_ > kMaxStepMicros;
  time_ += clockSet ? std::min(periodMicros, kMaxStepMicros) : absoluteMicros - previous_;
  // Follows the clock even across a jump, so the next step is measured from the new setting and
  // the jump is absorbed once.
  previous_ = absoluteMicros;
  return time_;
}

TakeText parseTakeText(std::string_view text) {
  TakeText take;
  TakeTimeline timeline;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before blank lines are skipped, so the numbers in the errors match the lines of the
    // text.
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    addTakeLine(line, number, timeline, take);
  }
  return take;
}

// Holds every sample in memory, unlike TakePlayer::load. A file that cannot be opened adds an
// error but leaves badLines at 0.
TakeText readTakeFile(const std::filesystem::path& file) {
  TakeText take;
  TakeLineReader reader;
  if (!reader.open(file)) {
    take.errors.push_back("cannot read " + pathToUtf8(file));
    return take;
  }
  TakeTimeline timeline;
  std::string_view line;
  std::size_t number = 0;
  while (reader.next(line, number)) {
    if (!line.empty()) addTakeLine(line, number, timeline, take);
  }
  return take;
}

// Meant for one file per reader: the position, line number and end flag are not set back here.
// Binary mode leaves line ends as stored, and next() strips the '\r' itself.
bool TakeLineReader::open(const std::filesystem::path& file) {
  in_.open(file, std::ios::binary);
  piece_.resize(kTakeReadBytes);
  return static_cast<bool>(in_);
}

// A line lying whole within the current piece is returned as a view into it, without a copy; one
// that crosses pieces is joined in carried_. The next call may refill or clear either buffer,
// which ends the view.
bool TakeLineReader::next(std::string_view& line, std::size_t& number) {
  // The clearing waits until now because the line returned last time was a view into carried_.
  if (clearCarried_) {
    carried_.clear();
    clearCarried_ = false;
  }
  // Keeps one byte beyond kMaxTakeLine, just enough for parseTakeLine to see the line as too long.
  // A line of 100000 bytes split 60000 + 40000 keeps 60000, then room for 5537 more: 65537 in all.
  // The rest is dropped, so a file without line ends cannot grow the buffer.
  const auto carry = [this](const char* from, std::size_t size) {
    const std::size_t room = kMaxTakeLine + 1 - std::min(carried_.size(), kMaxTakeLine + 1);
    carried_.append(from, std::min(size, room));
  };
  while (true) {
    if (at_ < filled_) {
      const char* begin = piece_.data() + at_;
      const auto* end = static_cast<const char*>(std::memchr(begin, '\n', filled_ - at_));
      if (end != nullptr) {
        const auto size = static_cast<std::size_t>(end - begin);
        at_ += size + 1;
        if (carried_.empty()) {
          line = std::string_view(begin, size);
        } else {
          // The size may be 0, when the line end is the first byte of a new piece; the carried
          // text is then already the whole line.
          carry(begin, size);
          line = carried_;
          clearCarried_ = true;
        }
        break;
      }
      // The unfinished rest must be copied out now, since the next read overwrites piece_.
      carry(begin, filled_ - at_);
      at_ = filled_;
    }
    // Checked only once the piece is used up, so the lines of the last read still come out. Text
    // left over is a final line without a line end; it is returned once and cleared on the
    // following call.
    if (end_) {
      if (carried_.empty()) return false;
      line = carried_;
      clearCarried_ = true;
      break;
    }
    // The half-read line is dropped as well, so a stop cannot hand out a truncated line as if it
    // were the last.
    if (stopped_ && stopped_()) {
      end_ = true;
      carried_.clear();
      return false;
    }
    in_.read(piece_.data(), static_cast<std::streamsize>(piece_.size()));
    // A short read at the end of the file sets the stream's fail state but still delivers bytes,
    // so the count is taken before the state is looked at.
    filled_ = static_cast<std::size_t>(in_.gcount());
    at_ = 0;
    if (!in_) {
      end_ = true;
      failed_ = !in_.eof();
    }
  }
  number = ++number_;
  if (line.size() > kMaxTakeLine + 1) line = line.substr(0, kMaxTakeLine + 1);  // the same for a line in one piece
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

// At least two slots, so that half the capacity, where readerLoop marks the take loaded, is 1 or
// more. The vector keeps its size from here on, which lets both threads index it without a lock.
TakePlayer::TakePlayer(std::size_t queueSlots) : slots_(std::max<std::size_t>(queueSlots, 2)) {}

// The reader works on this object's members, so it is asked to stop and waited for before they go.
TakePlayer::~TakePlayer() { finish(); }

std::string TakePlayer::takeName() const {
  std::lock_guard lock(nameMutex_);
  return name_;
}

std::string TakePlayer::lastLoadError() const {
  std::lock_guard lock(nameMutex_);
  return loadError_;
}

// The order matters: the worker is shut out first, then the reader is waited for, and only then
// are the queue positions set back. The engine lock is released before the wait, which may take
// two seconds and would otherwise hold up the worker.
void TakePlayer::reset(const std::string& name) {
  {
    std::unique_lock<EngineMutex> lock;
    if (engineLock_ != nullptr) lock = std::unique_lock<EngineMutex>(*engineLock_);
    stop();  // from here on the worker leaves the queue and its own members alone
  }
  reader_.requestStop();
  reader_.waitForThread(std::chrono::milliseconds(2000));
  head_.store(0, std::memory_order_relaxed);
  tail_.store(0, std::memory_order_relaxed);
  readerDone_.store(false, std::memory_order_relaxed);
  loadFailed_.store(false, std::memory_order_relaxed);
  started_ = false;
  origin_ = 0;
  lastNumerator_ = 0;
  lastDenominator_ = 1;
  lastDropFrame_ = false;
  std::lock_guard lock(nameMutex_);
  name_ = name;
  loadError_.clear();
}

void TakePlayer::start(std::function<bool(PlayedSample&)> source, std::string name) {
  reset(name);
  {
    // Loading must be set before the thread starts: markLoaded and failLoad act only by exchanging
    // Loading for another state, and the reader of a short take may call them at once.
    std::lock_guard lock(loadedMutex_);
    state_.store(State::Loading, std::memory_order_release);
  }
  // A reader that did not end when asked (a read the system holds up) still owns the queue: the take
  // cannot play until it has gone (startThread would do nothing while it runs).
  if (reader_.isThreadRunning()) {
    logError("Takes", "Cannot play " + name + ": the take before it is still being read");
    failLoad("the take before it is still being read; try again");
    return;
  }
  // The reader's start orders the resets above before anything it does, and the worker sees them
  // through its acquire of state_ once the reader has marked the take loaded.
  if (!reader_.startThread([this, source = std::move(source)] { readerLoop(source); })) {
    logError("Takes", "Cannot play " + name + ": no thread for its reader");
    failLoad("no thread for its reader");
  }
}

// The reason is stored before the state leaves Loading, so whoever sees the failure finds its
// text. nameMutex_ is released before loadedMutex_ is taken because markLoaded takes them in the
// opposite order, through takeName(); holding both here could deadlock.
void TakePlayer::failLoad(const std::string& why) {
  {
    std::lock_guard lock(nameMutex_);
    loadError_ = why;
  }
  State loading = State::Loading;
  std::lock_guard lock(loadedMutex_);
  // Fails when stop() has already made the state Idle; that ending is counted there and is no load
  // failure. Setting loadFailed_ under loadedMutex_ means a thread leaving waitLoaded sees it.
  if (state_.compare_exchange_strong(loading, State::Idle, std::memory_order_acq_rel)) {
    loadFailed_.store(true, std::memory_order_release);
    finished_.fetch_add(1, std::memory_order_relaxed);
  }
  loaded_.notify_all();
}

void TakePlayer::load(const std::filesystem::path& jsonl) {
  // Everything the reader needs lives in the source: the file is opened on the reader thread.
  struct FileSource {
    std::filesystem::path path;
    std::string name;
    TakeLineReader reader;
    TakeTimeline timeline;
    bool opened = false;
    std::size_t badLines = 0;
    std::size_t samples = 0;
    std::uint64_t lastTime = 0;
  };
  // Shared because std::function needs a callable it can copy, and the file stream inside the
  // reader cannot be copied. Copies of the source thus share one position in the file.
  auto file = std::make_shared<FileSource>();
  file->path = jsonl;
  file->name = pathToUtf8(jsonl.filename());
  start(
      [this, file](PlayedSample& out) {
        // Opened on the first call, which runs on the reader thread, so a slow disk does not hold
        // up the caller of load().
        if (!file->opened) {
          file->opened = true;
          if (!file->reader.open(file->path)) {
            logError("Takes", "Nothing to play in " + pathToUtf8(file->path) + " (it cannot be read)");
            failLoad("cannot read " + file->name);
            return false;
          }
          // A take replaced or ended while a long stretch of it is skipped lets go at once.
          file->reader.stopWhen([this] { return !reader_.shouldRun(); });
        }
        std::string_view line;
        std::size_t number = 0;
        std::string error;
        while (file->reader.next(line, number)) {
          if (!reader_.shouldRun()) return false;
          if (line.empty()) continue;
          if (!parseTakeLine(line, out, error)) {
            // The count goes on past kMaxErrors while the logging stops, so the summary at the end
            // can give the remainder.
            if (++file->badLines <= TakeText::kMaxErrors)
              logWarning("Takes", file->name + " line " + std::to_string(number) + ": " + error);
            continue;
          }
          out.timeMicros = file->timeline.place(out.timeMicros, out.periodMicros);
          ++file->samples;
          file->lastTime = out.timeMicros;
          return true;
        }
        if (file->reader.failed()) logWarning("Takes", file->name + ": reading stopped by an error after line " + std::to_string(number));
        if (file->badLines > TakeText::kMaxErrors)
          logWarning("Takes", std::to_string(file->badLines - TakeText::kMaxErrors) + " more broken lines skipped");
        if (file->samples > 0)
          logNotice("Takes", "Read " + file->name + " to its end (" + std::to_string(file->samples) + " samples, " +
                                 std::to_string(file->lastTime / 1000) + " ms)");
        else if (reader_.shouldRun()) {
          // Reached only without a sample and without a stop request, so a take replaced while
          // loading is not reported as empty.
          logError("Takes", "Nothing to play in " + pathToUtf8(file->path));
          failLoad(file->badLines > 0 ? "no sample in " + file->name + " (" + std::to_string(file->badLines) +
                                            " lines that are not samples of a take)"
                                      : "no sample in " + file->name + " (it is empty)");
        }
        return false;
      },
      pathToUtf8(jsonl.filename()));
}

// The samples' times are used as they are, without TakeTimeline, so they must already be relative
// to the take's start and in ascending order.
void TakePlayer::play(std::vector<PlayedSample> samples) {
  auto list = std::make_shared<std::vector<PlayedSample>>(std::move(samples));
  auto next = std::make_shared<std::size_t>(0);
  start(
      [list, next](PlayedSample& out) {
        if (*next >= list->size()) return false;
        out = (*list)[(*next)++];
        return true;
      },
      "samples");
}

void TakePlayer::stop() {
  // The exchange yields the old state in the same step, so a second stop, or one after ended(),
  // finds Idle and adds nothing to finished_.
  const State was = state_.exchange(State::Idle, std::memory_order_acq_rel);
  if (was != State::Idle) finished_.fetch_add(1, std::memory_order_relaxed);
  reader_.requestStop();
  // The state changed outside this mutex. Taking it before notifying closes the gap between a
  // waiter's check and its sleep, in which the wake-up would be lost.
  std::lock_guard lock(loadedMutex_);
  loaded_.notify_all();
}

// As in reset(), the engine lock covers just the stop and is gone before the wait for the reader.
void TakePlayer::finish() {
  {
    std::unique_lock<EngineMutex> lock;
    if (engineLock_ != nullptr) lock = std::unique_lock<EngineMutex>(*engineLock_);
    stop();
  }
  reader_.requestStop();
  reader_.waitForThread(std::chrono::milliseconds(2000));
}

// True also when the load failed or was stopped, since Idle is not Loading either;
// lastLoadFailed() tells a failure apart.
bool TakePlayer::waitLoaded(int millis) const {
  std::unique_lock lock(loadedMutex_);
  return loaded_.wait_for(lock, std::chrono::milliseconds(millis),
                          [this] { return state_.load(std::memory_order_acquire) != State::Loading; });
}

bool TakePlayer::waitStarted(int millis) const {
  std::unique_lock lock(loadedMutex_);
  return loaded_.wait_for(lock, std::chrono::milliseconds(millis), [this] {
    return state_.load(std::memory_order_acquire) != State::Loading || tail_.load(std::memory_order_acquire) > 0;
  });
}

// May be called repeatedly: only the first call finds Loading, so the take is announced once, and
// one stopped meanwhile stays Idle.
void TakePlayer::markLoaded() {
  State loading = State::Loading;
  std::lock_guard lock(loadedMutex_);
  if (state_.compare_exchange_strong(loading, State::Playing, std::memory_order_acq_rel)) {
    logNotice("Takes", "Playing " + takeName());
  }
  loaded_.notify_all();
}

// `written` and head_ count samples from the take's start and never wrap to the ring; only the
// index does. With 4096 slots the take is marked loaded at sample 2048, and the sample after the
// 4096th goes into slot 0 once the worker has freed it.
void TakePlayer::readerLoop(const std::function<bool(PlayedSample&)>& source) {
  const std::size_t capacity = slots_.size();
  const std::size_t loadedAt = capacity / 2;
  std::uint64_t written = 0;
  PlayedSample next;
  // The take's camera names so far, at most kMaxTakeCameras; the samples of any further one skipped.
  std::vector<std::string> cameras;
  bool camerasCapped = false;
  while (reader_.shouldRun() && source(next)) {
    if (!reader_.shouldRun()) return;
    if (std::find(cameras.begin(), cameras.end(), next.sample.cameraName) == cameras.end()) {
      if (cameras.size() >= kMaxTakeCameras) {
        if (!camerasCapped) {
          logWarning("Takes", takeName() + ": more than " + std::to_string(kMaxTakeCameras) + " cameras; the samples of \"" +
                                  next.sample.cameraName + "\" and of every further camera are skipped");
          camerasCapped = true;
        }
        continue;
      }
      cameras.push_back(next.sample.cameraName);
    }
    // Wait for a free slot: the worker frees them at the take's pace.
    while (written - head_.load(std::memory_order_acquire) >= capacity) {
      markLoaded();
      // After a stop the worker no longer moves head_, so without this check the wait would not
      // end.
      if (!reader_.shouldRun()) return;
      sleepForMicros(2000);
    }
    Slot& slot = slots_[written % capacity];
    slot.played.sample = next.sample;  // assigned: the slot's texts keep their storage
    slot.played.timeMicros = next.timeMicros;
    slot.played.frameRateNumerator = next.frameRateNumerator;
    slot.played.frameRateDenominator = next.frameRateDenominator;
    // Worked out here so that the worker need not search the text at each tick.
    slot.dropFrame = next.sample.timecode.find(';') != std::string::npos;
    // Must follow the writes to the slot: this release store, paired with the worker's acquire
    // load, is what hands the slot over.
    tail_.store(++written, std::memory_order_release);
    if (written == 1) {
      std::lock_guard lock(loadedMutex_);  // waitStarted's wake-up
      loaded_.notify_all();
    }
    if (written == loadedAt) markLoaded();
  }
  if (!reader_.shouldRun()) return;
  // Set after the last sample is queued and before the take is marked loaded. A take of 10 samples
  // never reaches the half-full mark and starts through the markLoaded below.
  readerDone_.store(true, std::memory_order_release);
  if (written > 0) {
    markLoaded();
    return;
  }
  // Nothing to play: the take ends as it began (the source has said why, or it had no sample).
  if (lastLoadError().empty()) {
    failLoad("no sample in " + takeName());
    return;
  }
  // The source has already reported the failure, so the state is Idle and this repeats the text
  // without counting the ending twice.
  failLoad(lastLoadError());
}

void TakePlayer::ended() {
  State playing = State::Playing;
  // Only a take still Playing is ended and counted here; one that stop() has made Idle is left
  // alone.
  if (state_.compare_exchange_strong(playing, State::Idle, std::memory_order_acq_rel)) {
    finished_.fetch_add(1, std::memory_order_relaxed);
  }
}

// The first tick while Playing becomes the take's time 0: with an origin of 1000000, a sample at
// 20000 leaves at the first tick at or past 1020000. A late tick gets all samples due by then, in
// order. `out` is not shrunk, so entries beyond the returned count are leftovers of earlier ticks.
std::size_t TakePlayer::samplesForTick(std::uint64_t tickTime, std::vector<CameraSample>& out) {
  if (!active()) return 0;
  if (!started_) {
    started_ = true;
    origin_ = tickTime;
  }
  const std::uint64_t at = tickTime >= origin_ ? tickTime - origin_ : 0;
  const std::size_t capacity = slots_.size();
  std::size_t count = 0;
  std::uint64_t head = head_.load(std::memory_order_relaxed);
  while (true) {
    // Must be read before tail_. The other way round, the reader could queue its last samples and
    // set the flag between the two loads, and the take would end with those samples still waiting.
    const bool done = readerDone_.load(std::memory_order_acquire);
    if (head == tail_.load(std::memory_order_acquire)) {
      if (done) ended();
      break;
    }
    const Slot& slot = slots_[head % capacity];
    if (slot.played.timeMicros > at) break;
    if (count == out.size()) out.emplace_back();  // only when a tick holds more samples than ever before
    out[count++] = slot.played.sample;            // assigned: the entry's texts keep their storage
    // Kept for frameRate(), which falls back on them while the queue is empty.
    lastNumerator_ = slot.played.frameRateNumerator;
    lastDenominator_ = slot.played.frameRateDenominator;
    lastDropFrame_ = slot.dropFrame;
    // Released only after the slot has been copied, because the reader may overwrite it as soon as
    // it sees the new head.
    head_.store(++head, std::memory_order_release);
  }
  return count;
}

bool TakePlayer::frameRate(std::int32_t& numerator, std::int32_t& denominator, bool& dropFrame) const {
  std::int32_t num = lastNumerator_;
  std::int32_t den = lastDenominator_;
  bool drop = lastDropFrame_;
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  // Looks at the next slot without taking it, so the rate is already that of the coming sample.
  // Without a usable rate the arguments stay untouched.
  if (head != tail_.load(std::memory_order_acquire)) {
    const Slot& coming = slots_[head % slots_.size()];
    num = coming.played.frameRateNumerator;
    den = coming.played.frameRateDenominator;
    drop = coming.dropFrame;
  }
  if (num <= 0 || den <= 0) return false;
  numerator = num;
  denominator = den;
  dropFrame = drop;
  return true;
}

std::vector<TakeEntry> listTakes(const std::filesystem::path& folder) {
  std::vector<TakeEntry> takes;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  // The error_code forms make a missing or unreadable folder yield an empty list instead of an
  // exception.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    if (path.extension() != ".jsonl") continue;
    if (!std::ifstream(path, std::ios::binary)) {
      // A dangling link, a file without read permission, or one deleted since the folder was read.
      logWarning("Takes", "Skipped " + pathToUtf8(path.filename()) + ": it cannot be read");
      continue;
    }
    TakeEntry entry;
    entry.jsonl = path;
    entry.name = pathToUtf8(path.stem());
    entry.files.push_back(path);
    // The underscore keeps "take1" from claiming the files of "take10".
    const std::string prefix = entry.name + "_";
    for (const auto& other : files) {
      const std::string name = pathToUtf8(other.filename());
      if (name.rfind(prefix, 0) == 0 && other.extension() != ".jsonl") entry.files.push_back(other);
      if (other.extension() != ".csv" || name.rfind(prefix, 0) != 0) continue;
      // The last row's sample_time_us (4th cell) is the take's length for that camera.
      std::ifstream in(other, std::ios::binary);
      in.seekg(0, std::ios::end);
      const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
      if (size < 0) {
        logWarning("Takes", "Skipped " + name + ": it cannot be read");
        continue;
      }
      // The 4 is the length of ".csv": for "take1_camA.csv" 14 - 6 - 4 leaves the four characters
      // "camA".
      entry.cameras.push_back(name.substr(prefix.size(), name.size() - prefix.size() - 4));
      // Only the last 512 bytes are read, so a long recording costs no more than a short one: a
      // file of 10000 bytes is read from 9488, a smaller one from 0.
      const std::streamoff from = std::max<std::streamoff>(0, size - 512);
      in.seekg(from);
      std::string tail(static_cast<std::size_t>(size - from), '\0');
      in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
      while (!tail.empty() && tail.back() == '\n') tail.pop_back();
      const std::string lastLine = tail.substr(tail.rfind('\n') == std::string::npos ? 0 : tail.rfind('\n') + 1);
      std::size_t cell = 0;
      // Moves past three commas to the start of the fourth cell: in "a,b,c,2500000" that is index
      // 6, which gives 2.5 seconds. A row with fewer commas ends at npos and leaves the length as
      // it was.
      for (int commas = 0; commas < 3 && cell != std::string::npos; ++commas) {
        cell = lastLine.find(',', cell);
        if (cell != std::string::npos) ++cell;
      }
      // The longest camera decides the length of the take.
      if (cell != std::string::npos) entry.seconds = std::max(entry.seconds, leadingInteger64(lastLine.substr(cell)) / 1e6);
    }
    takes.push_back(std::move(entry));
  }
  return takes;
}

}  // namespace tarvo
