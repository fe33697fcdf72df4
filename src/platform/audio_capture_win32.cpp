// Audio capture is not built for Windows yet: every open fails with a text the LTC menu shows, and
// there are no devices to list. The LTC reader then stays without a signal; nothing else changes.
#include "platform/audio_capture.h"

#include "platform/platform_error.h"

namespace tarvo {
namespace {
constexpr int kNotSupported = 50;  // ERROR_NOT_SUPPORTED
}  // namespace

struct AudioCapture::State {};

AudioCapture::AudioCapture() : state_(std::make_unique<State>()) {}
AudioCapture::~AudioCapture() = default;

bool AudioCapture::open(const std::string&, int, unsigned) {
  failWithText(kNotSupported, "LTC audio capture is not available on this system");
  return false;
}
void AudioCapture::close() {}
bool AudioCapture::isOpen() const { return false; }
unsigned AudioCapture::sampleRate() const { return 0; }
unsigned AudioCapture::channelCount() const { return 0; }
long AudioCapture::read(std::int16_t*, std::size_t, int) {
  return failWithText(kNotSupported, "LTC audio capture is not available on this system");
}
std::uint64_t AudioCapture::lastReadEndMicros() const { return 0; }
std::uint64_t AudioCapture::overruns() const { return 0; }

std::vector<std::string> listCaptureDevices() { return {}; }

}  // namespace tarvo
