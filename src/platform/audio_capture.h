// Audio capture from a sound device (ALSA on Linux, WASAPI on Windows): one chosen channel as signed
// 16-bit samples, read in periods with a time limit so that the reading thread can honour its stop
// flag, and the moment on the engine clock (clock.h, elapsedMicros) at which the last sample read
// was captured.
//
// Linux: open() asks for 48 kHz and enough channels for the chosen one, two at least (behind ALSA's
// "plug" a stereo source asked for one channel would be mixed down to it); "plug" gives whatever is
// asked, a bare hardware device its nearest. Periods of 10 ms, 4 of them in the buffer.
// Windows: shared mode at the endpoint's own rate and format (audio_capture_win32.cpp).
// An overrun (the reader fell a buffer behind) is recovered inside read() and counted: the samples
// that follow are not contiguous with those before.
//
// Errors follow platform_error.h: -1 / false with the reason kept for the calling thread.
// Threads: one object is used by one thread at a time; listCaptureDevices() from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {

class AudioCapture {
 public:
  AudioCapture();
  ~AudioCapture();
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // Opens `device` (an ALSA name such as "default", "hw:1" or "plughw:1,0"; on Windows "default", an
  // endpoint's friendly name or its id) and starts capturing.
  // `channel` counts from 1. False with the reason kept when the device cannot be opened or has fewer
  // channels than `channel`.
  bool open(const std::string& device, int channel, unsigned sampleRate = 48000);
  void close();
  bool isOpen() const;
  unsigned sampleRate() const;   // as the device gives it (0 when closed)
  unsigned channelCount() const;

  // Waits at most `timeoutMillis` for captured samples and copies up to `maxFrames` of the chosen
  // channel into `out`. Returns the number copied (0 when the time ran out), -1 when the device failed
  // (unplugged, ...) with the reason kept; the device is then to be closed and opened again.
  long read(std::int16_t* out, std::size_t maxFrames, int timeoutMillis);
  // The engine-clock moment at which the last sample returned by read() was captured: the clock at the
  // end of the read less the samples the device still holds.
  std::uint64_t lastReadEndMicros() const;
  // Overruns recovered since open().
  std::uint64_t overruns() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Names of the capture devices the system lists (UTF-8), "default" first, each once.
std::vector<std::string> listCaptureDevices();

}  // namespace tarvo
