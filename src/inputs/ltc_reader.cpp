/*
 * Turns captured audio into timing that another thread can read without waiting. run() owns the
 * device and a Session; each read feeds the Session, whose decoded frames update the rate finder
 * and the lock, then go into state_ under published_. publishTiming() copies the timing part on to
 * timing_, from which locked() and timecodeAt() work, while status() reads state_ under the mutex.
 * Settings travel the other way: configure() stores them and raises a generation counter, which
 * run() compares on each pass and answers by closing and reopening the device.
 */
#include "inputs/ltc_reader.h"

#include <ltc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/audio_capture.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/platform_error.h"
#include "platform/priority.h"

namespace tarvo {
namespace {

constexpr std::string_view kModule = "LTC";
constexpr int kReadTimeoutMillis = 100;
constexpr std::size_t kReadFrames = 4800;  // at most 100 ms at 48 kHz per read
constexpr double kOriginPull = 0.02;

// The frame limit is 30 whatever the rate, because this check comes before the rate is chosen. The
// fields are unsigned, so upper bounds are enough.
bool plausible(const SMPTETimecode& t) { return t.hours < 24 && t.mins < 60 && t.secs < 60 && t.frame < 30; }

// One run of a device from open to close: the decoder and the mapping of samples to the engine clock.
class Session {
 public:
  // The first argument is the decoder's starting guess of samples per frame, here for 25 fps
  // (48000 / 25 = 1920); libltc adapts to the real speed. The second is the length of its queue of
  // decoded frames.
  explicit Session(unsigned sampleRate) : rate_(sampleRate), decoder_(ltc_decoder_create(static_cast<int>(sampleRate / 25), 32)) {}
  ~Session() { ltc_decoder_free(decoder_); }
  // The destructor frees decoder_, so a copy would free it twice.
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // After a read of `count` samples whose last was captured at `endMicros`.
  void addSamples(const std::int16_t* samples, long count, std::uint64_t endMicros) {
    // total_ is still the position of this block's first sample here, so it must grow only after
    // the write. Frame positions such as off_start count from the same zero.
    ltc_decoder_write_s16(decoder_, const_cast<short*>(samples), static_cast<std::size_t>(count), total_);
    total_ += count;
    // The engine time of sample 0 as this read sees it: with 48000 samples so far at 48 kHz and an
    // end at 5000000, the origin is 4000000.
    const double origin = static_cast<double>(endMicros) - static_cast<double>(total_) * 1e6 / rate_;
    // A read stamped late can only make the origin too high, so a lower estimate is taken whole.
    // One that is 3000 microseconds higher moves the origin by just 60.
    if (!haveOrigin_ || origin < origin_) origin_ = origin;
    else origin_ += (origin - origin_) * kOriginPull;
    haveOrigin_ = true;
  }
  bool nextFrame(LTCFrameExt& frame) { return ltc_decoder_read(decoder_, &frame) > 0; }
  std::uint64_t microsOfSample(ltc_off_t sample) const {
    const double at = origin_ + static_cast<double>(sample) * 1e6 / rate_;
    // A time before the clock's zero is held at 0, since a negative value has no unsigned
    // counterpart.
    return at > 0 ? static_cast<std::uint64_t>(std::llround(at)) : 0;
  }
  double rate() const { return rate_; }

  // Lock bookkeeping of the frames decoded so far.
  LtcRateFinder finder;
  bool havePrevious = false;
  TimecodeLabel previous;
  ltc_off_t previousStart = 0;
  int consecutive = 0;
  bool locked = false;
  LtcRate lockedRate = LtcRate::FromSignal;  // the rate the lock runs at
  std::uint64_t lastValid = 0;
  // Locked across an overrun: the first frame after it cannot be checked against the one before.
  bool bridging = false;

 private:
  double rate_;
  LTCDecoder* decoder_;
  ltc_off_t total_ = 0;
  double origin_ = 0;
  bool haveOrigin_ = false;
};

}  // namespace

LtcReader::LtcReader() = default;
LtcReader::~LtcReader() { stop(); }

bool LtcReader::start() { return thread_.startThread([this] { run(); }); }

// The request comes first because run() tests it once per pass; the wait then covers a read or
// sleep in progress.
void LtcReader::stop() {
  thread_.requestStop();
  thread_.waitForThread(std::chrono::milliseconds(3000));
}

void LtcReader::configure(const LtcSettings& settings) {
  std::lock_guard lock(settingsMutex_);
  // Equal settings leave the generation alone, so applying them again does not interrupt a running
  // capture.
  if (settings == settings_) return;
  settings_ = settings;
  // Raised after the settings are stored. run() takes the generation before the settings, so a
  // change between the two costs one extra reopening but is never missed.
  settingsGeneration_.fetch_add(1);
}

LtcSettings LtcReader::settings() const {
  std::lock_guard lock(settingsMutex_);
  return settings_;
}

LtcStatus LtcReader::status() const {
  LtcStatus s;
  // settings() takes its own mutex and releases it before published_ is taken, so the two are
  // never held together here.
  s.configured = !settings().device.empty();
  std::lock_guard lock(published_);
  // Read with the mutex held, hence after the stamp in lastValidMicros was taken; an earlier
  // reading could make the unsigned difference below wrap.
  const std::uint64_t now = elapsedMicros();
  s.open = state_.open;
  s.signal = state_.haveLabel && state_.lastValidMicros != 0 && now - state_.lastValidMicros < kLostMicros;
  s.locked = state_.locked && s.signal;
  s.rate = state_.rateChoice;
  s.levelDbfs = state_.levelDbfs;
  if (state_.haveLabel) formatTimecodeLabel(state_.label, state_.rate.dropFrame, s.timecode);
  s.error = state_.error;
  return s;
}

void PublishedLtcTiming::store(const Value& value) {
  const unsigned next = 1 - published_.load(std::memory_order_relaxed);
  Slot& slot = slots_[next];
  const std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  // Keeps the odd sequence ahead of the words: a reader that picks up any new word then also sees
  // the changed sequence and rejects the slot.
  std::atomic_thread_fence(std::memory_order_release);
  // Numerator in bits 32 to 63, denominator in 16 to 31, labelFps in 8 to 15, dropFrame in bit 1
  // and locked in bit 0. load() must unpack the same layout.
  const std::uint64_t packed = (std::uint64_t{static_cast<std::uint32_t>(value.numerator)} << 32) |
                               (std::uint64_t{static_cast<std::uint16_t>(value.denominator)} << 16) |
                               (std::uint64_t{static_cast<std::uint8_t>(value.labelFps)} << 8) |
                               (value.dropFrame ? 2u : 0u) | (value.locked ? 1u : 0u);
  slot.words[0].store(packed, std::memory_order_relaxed);
  slot.words[1].store(static_cast<std::uint64_t>(value.frameCount), std::memory_order_relaxed);
  slot.words[2].store(value.frameStartMicros, std::memory_order_relaxed);
  slot.words[3].store(value.lastValidMicros, std::memory_order_relaxed);
  slot.sequence.store(sequence + 2, std::memory_order_release);
  published_.store(next, std::memory_order_release);
}

PublishedLtcTiming::Value PublishedLtcTiming::load() const {
  std::uint64_t words[4];
  bool whole = false;
  for (int attempt = 0; attempt < kReadTries && !whole; ++attempt) {
    // The index is read again on each try, so a retry moves to the newest slot.
    const Slot& slot = slots_[published_.load(std::memory_order_acquire)];
    const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
    for (int i = 0; i < 4; ++i) words[i] = slot.words[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // With 6 read before the words, only another 6 accepts them: 7 means a write has begun, 8 that
    // one has finished in between.
    whole = (before & 1) == 0 && slot.sequence.load(std::memory_order_relaxed) == before;
  }
  Value value;
  if (!whole) return value;  // not locked for this look
  value.locked = (words[0] & 1) != 0;
  value.dropFrame = (words[0] & 2) != 0;
  value.labelFps = static_cast<int>((words[0] >> 8) & 0xFF);
  value.denominator = static_cast<std::int32_t>((words[0] >> 16) & 0xFFFF);
  value.numerator = static_cast<std::int32_t>(words[0] >> 32);
  value.frameCount = static_cast<std::int64_t>(words[1]);
  value.frameStartMicros = words[2];
  value.lastValidMicros = words[3];
  return value;
}

// Needed after every change of state_.locked or the frame timing, as the worker sees nothing of
// state_ itself.
void LtcReader::publishTiming() {
  PublishedLtcTiming::Value value;
  value.locked = state_.locked;
  value.frameCount = state_.frameCount;
  value.frameStartMicros = state_.frameStartMicros;
  value.lastValidMicros = state_.lastValidMicros;
  value.numerator = state_.rate.numerator;
  value.denominator = state_.rate.denominator;
  value.labelFps = state_.rate.labelFps;
  value.dropFrame = state_.rate.dropFrame;
  timing_.store(value);
}

bool LtcReader::locked() const {
  const PublishedLtcTiming::Value timing = timing_.load();
  // The age is tested here as well as in run(), so the lock expires on time even while the capture
  // thread is held up.
  return timing.locked && elapsedMicros() - timing.lastValidMicros < kLostMicros;
}

bool LtcReader::timecodeAt(std::uint64_t micros, ReferenceTimecode& out) const {
  const PublishedLtcTiming::Value timing = timing_.load();
  if (!timing.locked || timing.denominator == 0 || elapsedMicros() - timing.lastValidMicros >= kLostMicros) return false;
  std::int64_t count = timing.frameCount;
  // Signed, because the time asked for may lie before the frame's start.
  const auto since = static_cast<std::int64_t>(micros) - static_cast<std::int64_t>(timing.frameStartMicros);
  // Whole frames since the frame began, rounded down (also before it, for a tick just ahead of it).
  const std::int64_t scaled = since * timing.numerator;
  const std::int64_t unit = std::int64_t{timing.denominator} * 1000000;
  // Plain division rounds towards zero, so negative spans are handled apart. At 25/1 the unit is
  // 1000000: 100000 microseconds after the start gives 2500000 / 1000000 = 2 frames, 10000 before
  // it gives -1. labelOfFrameCount() wraps the sum at midnight.
  count += scaled >= 0 ? scaled / unit : -((-scaled + unit - 1) / unit);
  formatTimecodeLabel(labelOfFrameCount(count, timing.labelFps, timing.dropFrame), timing.dropFrame, out.text);
  out.rateNumerator = timing.numerator;
  out.rateDenominator = timing.denominator;
  out.dropFrame = timing.dropFrame;
  return true;
}

// Also called with an empty text to clear the error. Either way it marks the device closed and
// unlocked, and it takes published_ itself, so the caller must not hold it.
void LtcReader::setError(const std::string& text) {
  {
    std::lock_guard lock(published_);
    state_.error = text;
    state_.open = false;
    state_.locked = false;
    publishTiming();
  }
  if (!text.empty() && text != lastLoggedError_) {
    logWarning(kModule, text + "; trying again every second");
    lastLoggedError_ = text;
  }
}

void LtcReader::run() {
  // Above normal threads, so a busy machine hands the audio over in time (below the worker).
  if (!raiseThisThreadPriority(ThreadPriority::Capture))
    logNotice(kModule, "The capture thread keeps its normal priority: " + lastPlatformErrorText());
  AudioCapture capture;
  std::vector<std::int16_t> samples(kReadFrames);
  std::unique_ptr<Session> session;
  LtcSettings settings;
  // Differs from the counter's initial 0, so the first pass loads the settings.
  std::uint64_t generation = ~std::uint64_t{0};
  std::uint64_t overruns = 0;
  std::uint64_t nextTry = 0;

  // Takes published_ itself, after the device is closed, so status() is not kept waiting by the
  // close. Clearing haveLabel also removes the signal and timecode from the status.
  auto closeDevice = [&] {
    capture.close();
    session.reset();
    std::lock_guard lock(published_);
    state_.open = false;
    state_.locked = false;
    state_.haveLabel = false;
    publishTiming();
  };

  while (thread_.shouldRun()) {
    if (settingsGeneration_.load() != generation) {
      generation = settingsGeneration_.load();
      settings = this->settings();
      closeDevice();
      lastLoggedError_.clear();
      setError("");
      nextTry = 0;
    }
    if (settings.device.empty()) {
      sleepForMicros(50000);
      continue;
    }
    if (!capture.isOpen()) {
      if (elapsedMicros() < nextTry) {
        sleepForMicros(50000);
        continue;
      }
      // Counted from the start of the attempt. A device that fails after running for longer than
      // kRetryMillis is therefore tried again at once.
      nextTry = elapsedMicros() + std::uint64_t{kRetryMillis} * 1000;
      if (!capture.open(settings.device, settings.channel)) {
        setError(lastPlatformErrorText());
        continue;
      }
      logNotice(kModule, "Reading LTC from \"" + settings.device + "\" channel " + std::to_string(settings.channel) +
                             " at " + std::to_string(capture.sampleRate()) + " Hz");
      lastLoggedError_.clear();
      setError("");
      {
        std::lock_guard lock(published_);
        // Must follow setError(""), which sets open to false.
        state_.open = true;
      }
      session = std::make_unique<Session>(capture.sampleRate());
      overruns = 0;
    }

    const long got = capture.read(samples.data(), samples.size(), kReadTimeoutMillis);
    if (got < 0) {
      // Saved before closeDevice(), as closing may replace the last error text.
      const std::string why = lastPlatformErrorText();
      closeDevice();
      setError(why);
      continue;
    }
    if (capture.overruns() != overruns) {
      // Samples were lost: positions before and after do not line up, so the decoding starts afresh.
      // The signal itself ran on: the lock and the rate found so far are kept, and the lock ends only
      // as it always does, after kLostMicros without a valid frame.
      overruns = capture.overruns();
      logNotice(kModule, "Audio capture overrun; LTC decoding restarts");
      // The previous label and its start are not carried over: that start belongs to the old
      // sample numbering. The block just read is dropped too.
      auto fresh = std::make_unique<Session>(capture.sampleRate());
      fresh->finder = session->finder;
      fresh->finder.restartSpacing();
      fresh->locked = session->locked;
      fresh->lockedRate = session->lockedRate;
      fresh->lastValid = session->lastValid;
      fresh->bridging = session->locked;
      session = std::move(fresh);
      continue;
    }
    Session& s = *session;
    if (got > 0) s.addSamples(samples.data(), got, capture.lastReadEndMicros());

    LTCFrameExt frame;
    while (s.nextFrame(frame)) {
      SMPTETimecode time;
      ltc_frame_to_time(&time, &frame.ltc, 0);
      // Such a frame does not renew lastValid, so a signal running backwards loses the lock after
      // kLostMicros.
      if (!plausible(time) || frame.reverse) {
        s.consecutive = 0;
        continue;
      }
      const TimecodeLabel label{time.hours, time.mins, time.secs, time.frame};
      const double spacing = s.havePrevious ? static_cast<double>(frame.off_start - s.previousStart) : 0.0;
      s.finder.add(label, frame.ltc.dfbit != 0, static_cast<double>(frame.off_start), s.rate());
      const LtcRate choice = settings.rate != LtcRate::FromSignal ? settings.rate : s.finder.rate();
      const LtcRateInfo& info = ltcRateInfo(choice);
      bool follows = false;
      if (choice != LtcRate::FromSignal && s.havePrevious) {
        // Samples per frame: 1920 at 48 kHz and 25 fps. A spacing of 3840 gives step 2, one frame
        // missed, and the label must then be two ahead of the previous one.
        const double perFrame = s.rate() * info.denominator / info.numerator;
        const auto step = static_cast<std::int64_t>(std::llround(spacing / perFrame));
        follows = step >= 1 && step <= 10 && advanceLabel(s.previous, step, info.labelFps, info.dropFrame) == label;
      }
      // A frame that does not follow starts a new run and counts as its first.
      s.consecutive = follows ? s.consecutive + 1 : 1;
      s.havePrevious = true;
      s.previous = label;
      s.previousStart = frame.off_start;
      const std::uint64_t now = elapsedMicros();
      s.lastValid = now;
      const bool nowLocked = choice != LtcRate::FromSignal && s.consecutive >= kFramesToLock;
      if (nowLocked && !s.locked)
        logNotice(kModule, std::string("Locked to LTC at ") + info.name + " fps");
      else if (s.locked && choice != s.lockedRate && choice != LtcRate::FromSignal)
        logNotice(kModule, std::string("LTC rate found: ") + info.name + " fps (was " + ltcRateInfo(s.lockedRate).name + ")");
      if ((nowLocked || s.locked) && choice != LtcRate::FromSignal) s.lockedRate = choice;
      // A held lock survives a frame that follows, or the first one after an overrun. A label jump
      // otherwise ends it at once, and the third frame of the new run brings it back.
      s.locked = nowLocked || (s.locked && (follows || s.bridging));
      s.bridging = false;
      std::lock_guard lock(published_);
      state_.haveLabel = true;
      state_.label = label;
      state_.levelDbfs = frame.volume;
      state_.lastValidMicros = now;
      state_.rateChoice = choice;
      // Without a rate a label cannot be turned into a frame count, so the earlier timing stays as
      // it was.
      if (choice != LtcRate::FromSignal) {
        state_.rate = info;
        state_.frameCount = frameCountOfLabel(label, info.labelFps, info.dropFrame);
        state_.frameStartMicros = s.microsOfSample(frame.off_start);
      }
      state_.locked = s.locked;
      publishTiming();
    }
    // Reached after empty reads too, so silence is noticed. The finder is reset because the next
    // signal may run at another rate; haveLabel stays, so the status still shows the last
    // timecode.
    if (s.locked && elapsedMicros() - s.lastValid >= kLostMicros) {
      logNotice(kModule, "No valid LTC frame for " + std::to_string(kLostMicros / 1000) + " ms");
      s.locked = false;
      s.consecutive = 0;
      s.havePrevious = false;
      s.finder.reset();
      std::lock_guard lock(published_);
      state_.locked = false;
      publishTiming();
    }
  }
  closeDevice();
}

// The first state that applies wins. The error comes before the open test because a failed device
// is also not open.
std::string ltcStatusText(const LtcStatus& status) {
  if (!status.configured) return "Off";
  if (!status.error.empty()) return status.error;
  if (!status.open) return "Opening the device";
  if (!status.signal) return "No signal";
  char level[32];
  std::snprintf(level, sizeof level, "%.0f dBFS", status.levelDbfs);
  if (!status.locked) return std::string("Signal, not locked yet, ") + level;
  return std::string("Locked ") + ltcRateInfo(status.rate).name + " fps, " + level;
}

}  // namespace tarvo
