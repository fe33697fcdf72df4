/*
 * Captures through ALSA in interleaved frames and hands out one channel together with a capture
 * time. open() negotiates on a local handle and fills the shared State only once the stream is
 * running, so a failed open leaves the object closed. read() waits, fetches whole frames into
 * State's buffer, dates the last of them and then picks the channel out. It divides by the rate
 * and channel count that open() stored, which are 0 while closed, so its handle check comes first.
 */
#include "platform/audio_capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/platform_error.h"

namespace tarvo {
namespace {

constexpr unsigned kPeriodMicros = 10000;
constexpr unsigned kPeriods = 4;

std::string alsaText(const std::string& what, int code) { return what + ": " + snd_strerror(code); }

// Keeps the ALSA error (a negative errno) with our text; -1 for read(), see openFailed for open().
int failAlsa(int code, const std::string& what) {
  // ALSA codes are negative: -EINVAL is kept as EINVAL, while the text is looked up with the code
  // as ALSA gave it.
  return failWithText(code < 0 ? -code : code, alsaText(what, code));
}
bool openFailed(int code, const std::string& what) {
  failAlsa(code, what);
  return false;
}

}  // namespace

struct AudioCapture::State {
  snd_pcm_t* pcm = nullptr;
  unsigned rate = 0;
  unsigned channels = 0;
  unsigned channel = 0;  // from 0
  std::vector<std::int16_t> interleaved;
  std::uint64_t lastEnd = 0;
  std::uint64_t overruns = 0;
};

AudioCapture::AudioCapture() : state_(std::make_unique<State>()) {}
AudioCapture::~AudioCapture() { close(); }

bool AudioCapture::isOpen() const { return state_->pcm != nullptr; }
unsigned AudioCapture::sampleRate() const { return state_->rate; }
unsigned AudioCapture::channelCount() const { return state_->channels; }
std::uint64_t AudioCapture::lastReadEndMicros() const { return state_->lastEnd; }
std::uint64_t AudioCapture::overruns() const { return state_->overruns; }

// Does no harm when already closed. lastEnd and overruns stay readable until the next successful
// open() resets them.
void AudioCapture::close() {
  if (state_->pcm != nullptr) {
    snd_pcm_close(state_->pcm);
    state_->pcm = nullptr;
  }
  state_->rate = 0;
  state_->channels = 0;
}

bool AudioCapture::open(const std::string& device, int channel, unsigned sampleRate) {
  close();
  if (channel < 1) return openFailed(-EINVAL, "channel " + std::to_string(channel));
  snd_pcm_t* pcm = nullptr;
  // Non-blocking: a busy device answers at once instead of holding the thread; reads wait in read().
  int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (rc < 0) return openFailed(rc, "cannot open audio device \"" + device + "\"");

  // Until the end of open() the handle belongs to this function alone, so each failure from here
  // on has to close it.
  auto fail = [&](int code, const std::string& what) {
    snd_pcm_close(pcm);
    return openFailed(code, "audio device \"" + device + "\": " + what);
  };
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  if ((rc = snd_pcm_hw_params_any(pcm, hw)) < 0) return fail(rc, "no configuration");
  if ((rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) < 0)
    return fail(rc, "interleaved access refused");
  if ((rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16)) < 0)
    return fail(rc, "16-bit samples refused");
  // At least two: behind "plug" a stereo source asked for one channel would be mixed down to it.
  unsigned channels = static_cast<unsigned>(std::max(channel, 2));
  // The call overwrites `channels` with the count granted, which may be lower than asked; hence
  // the check that follows.
  if ((rc = snd_pcm_hw_params_set_channels_near(pcm, hw, &channels)) < 0) return fail(rc, "channel count refused");
  if (channels < static_cast<unsigned>(channel)) {
    snd_pcm_close(pcm);
    failWithText(EINVAL, "audio device \"" + device + "\" has " + std::to_string(channels) + " channel(s), not " +
                             std::to_string(channel));
    return false;
  }
  unsigned rate = sampleRate;
  if ((rc = snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr)) < 0) return fail(rc, "sample rate refused");
  unsigned periodTime = kPeriodMicros;
  int dir = 0;
  if ((rc = snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodTime, &dir)) < 0)
    return fail(rc, "period refused");
  unsigned periods = kPeriods;
  dir = 0;
  if ((rc = snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, &dir)) < 0) return fail(rc, "periods refused");
  if ((rc = snd_pcm_hw_params(pcm, hw)) < 0) return fail(rc, "configuration refused");
  snd_pcm_uframes_t bufferFrames = 0;
  snd_pcm_hw_params_get_buffer_size(hw, &bufferFrames);
  // read() waits before it reads, so the stream must already be running for samples to arrive
  // during the first wait.
  if ((rc = snd_pcm_start(pcm)) < 0) return fail(rc, "cannot start capturing");

  state_->pcm = pcm;
  state_->rate = rate;
  state_->channels = channels;
  state_->channel = static_cast<unsigned>(channel - 1);
  // Room for the device's whole buffer, 64 frames at least. With 1920 frames (40 ms at 48 kHz) and
  // 2 channels that is 3840 samples, from which read() gets its limit back as 3840 / 2 = 1920
  // frames.
  state_->interleaved.assign(std::max<std::size_t>(bufferFrames, 64) * channels, 0);
  state_->overruns = 0;
  state_->lastEnd = 0;
  return true;
}

long AudioCapture::read(std::int16_t* out, std::size_t maxFrames, int timeoutMillis) {
  State& s = *state_;
  if (s.pcm == nullptr) return failWithText(EBADF, "audio device not open");
  const std::size_t room = s.interleaved.size() / s.channels;
  const auto want = static_cast<snd_pcm_uframes_t>(std::min(maxFrames, room));
  int rc = snd_pcm_wait(s.pcm, timeoutMillis);
  // A failed wait takes the same recovery path below as a failed read.
  snd_pcm_sframes_t got = rc < 0 ? rc : 0;
  if (rc > 0) {
    got = snd_pcm_readi(s.pcm, s.interleaved.data(), want);
    if (got == -EAGAIN) return 0;
  } else if (rc == 0) {
    // Nothing within the limit; a stopped stream (after a failed recover) is restarted here.
    if (snd_pcm_state(s.pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(s.pcm);
    return 0;
  }
  if (got < 0) {
    const int code = static_cast<int>(got);
    if (code == -EPIPE || code == -ESTRPIPE || code == -EINTR) {
      // After an overrun, recovery leaves the stream prepared but not running, so it is started
      // again. The caller sees 0, as after a timeout, and lastEnd keeps its old value.
      if ((rc = snd_pcm_recover(s.pcm, code, 1)) < 0) return failAlsa(rc, "audio capture cannot recover");
      ++s.overruns;
      snd_pcm_start(s.pcm);
      return 0;
    }
    return failAlsa(code, "audio capture failed");
  }
  snd_pcm_sframes_t delay = 0;
  if (snd_pcm_delay(s.pcm, &delay) < 0 || delay < 0) delay = 0;
  const std::uint64_t now = elapsedMicros();
  // Frames still unread in the device, as time: 480 at 48000 Hz are 10000 us, so the last sample
  // read is dated 10 ms before now. An unknown delay counts as none.
  const auto held = static_cast<std::uint64_t>(delay) * 1000000u / s.rate;
  s.lastEnd = now > held ? now - held : 0;
  const std::int16_t* from = s.interleaved.data() + s.channel;
  // Steps a whole frame at a time: channel 2 of a stereo stream takes samples 1, 3, 5 and so on.
  for (snd_pcm_sframes_t i = 0; i < got; ++i) out[i] = from[static_cast<std::size_t>(i) * s.channels];
  return static_cast<long>(got);
}

std::vector<std::string> listCaptureDevices() {
  std::vector<std::string> names{"default"};
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return names;
  for (void** hint = hints; *hint != nullptr; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* ioid = snd_device_name_get_hint(*hint, "IOID");
    // No IOID: the device does both directions.
    const bool capture = ioid == nullptr || std::string(ioid) != "Output";
    // The list starts with "default", so the search also drops the system's own entry of that
    // name.
    if (name != nullptr && capture && std::find(names.begin(), names.end(), name) == names.end())
      names.emplace_back(name);
    // ALSA hands these strings over to the caller; freeing a null one does nothing.
    free(name);
    free(ioid);
  }
  snd_device_name_free_hint(hints);
  return names;
}

}  // namespace tarvo
