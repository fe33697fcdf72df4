// Audio capture through WASAPI in shared mode: the endpoint's own mix format (shared mode gives no
// other rate or format), converted to 16-bit samples of the chosen channel (audio_samples.h). Devices
// are the active capture endpoints; "default" is the system's default capture device, any other name
// is an endpoint's friendly name ("Microphone (USB Audio)") or its endpoint id, both UTF-8.
//
// The capture buffer holds 200 ms; read() takes the waiting packets in 5 ms steps (the endpoint's event
// is waited on, and the packet count asked again after each step, since a driver may not signal it)
// until the time limit. A packet larger than the caller's room is kept for the next read().
// COM is started for the calling thread in open() and in listCaptureDevices(), and ended in close().
#include <windows.h>
#include <initguid.h>
#include <audioclient.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <cstdio>
#include <deque>

#include "platform/audio_capture.h"
#include "platform/audio_samples.h"
#include "platform/clock.h"
#include "platform/platform_error.h"
#include "platform/utf16_win32.h"

namespace tarvo {
namespace {

constexpr REFERENCE_TIME kBufferDuration = 2000000;  // 100-ns units: 200 ms
constexpr DWORD kStepMillis = 5;
// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, here so that no GUID library is needed.
constexpr GUID kFloatSubFormat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

template <typename T>
void release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

std::string hresultText(HRESULT result) {
  switch (result) {
    case AUDCLNT_E_DEVICE_INVALIDATED: return "the device was removed";
    case AUDCLNT_E_DEVICE_IN_USE: return "the device is in use";
    case AUDCLNT_E_UNSUPPORTED_FORMAT: return "the device's format is not supported";
    case E_ACCESSDENIED: return "access denied (is the microphone allowed in the privacy settings?)";
    case E_NOTFOUND: return "not found";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "error 0x%08lX", static_cast<unsigned long>(result));
      return text;
    }
  }
}

bool failed(HRESULT result, const std::string& what) {
  failWithText(static_cast<int>(result), what + ": " + hresultText(result));
  return false;
}

long readFailed(HRESULT result) {
  failed(result, "audio capture failed");
  return -1;
}

// COM for this thread, ended by the destructor when this start was the one that counts.
struct ComScope {
  bool started = false;
  void start() {
    if (started) return;
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // RPC_E_CHANGED_MODE: the thread already has COM in another model, which serves as well.
    started = SUCCEEDED(result);
  }
  void end() {
    if (started) CoUninitialize();
    started = false;
  }
};

struct Endpoint {
  std::string id;    // UTF-8
  std::string name;  // the friendly name, UTF-8
};

std::string endpointId(IMMDevice* device) {
  LPWSTR id = nullptr;
  std::string text;
  if (SUCCEEDED(device->GetId(&id)) && id != nullptr) text = utf8FromUtf16(id);
  CoTaskMemFree(id);
  return text;
}

std::string friendlyName(IMMDevice* device) {
  IPropertyStore* store = nullptr;
  std::string name;
  if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal != nullptr)
      name = utf8FromUtf16(value.pwszVal);
    PropVariantClear(&value);
    store->Release();
  }
  return name;
}

std::vector<Endpoint> activeCaptureEndpoints(IMMDeviceEnumerator* enumerator) {
  std::vector<Endpoint> endpoints;
  IMMDeviceCollection* collection = nullptr;
  if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &collection))) return endpoints;
  UINT count = 0;
  collection->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    IMMDevice* device = nullptr;
    if (FAILED(collection->Item(i, &device))) continue;
    endpoints.push_back({endpointId(device), friendlyName(device)});
    device->Release();
  }
  collection->Release();
  return endpoints;
}

IMMDeviceEnumerator* makeEnumerator(HRESULT& result) {
  IMMDeviceEnumerator* enumerator = nullptr;
  result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                            reinterpret_cast<void**>(&enumerator));
  return SUCCEEDED(result) ? enumerator : nullptr;
}

}  // namespace

struct AudioCapture::State {
  ComScope com;
  IAudioClient* client = nullptr;
  IAudioCaptureClient* capture = nullptr;
  HANDLE event = nullptr;
  SampleLayout layout;
  unsigned rate = 0;
  unsigned channel = 0;  // from 0
  std::deque<std::int16_t> pending;  // converted, not yet handed out
  std::vector<std::int16_t> scratch;
  std::uint64_t lastEnd = 0;
  std::uint64_t overruns = 0;
};

AudioCapture::AudioCapture() : state_(std::make_unique<State>()) {}
AudioCapture::~AudioCapture() { close(); }

bool AudioCapture::isOpen() const { return state_->client != nullptr; }
unsigned AudioCapture::sampleRate() const { return state_->rate; }
unsigned AudioCapture::channelCount() const { return state_->layout.channels; }
std::uint64_t AudioCapture::lastReadEndMicros() const { return state_->lastEnd; }
std::uint64_t AudioCapture::overruns() const { return state_->overruns; }

void AudioCapture::close() {
  State& s = *state_;
  if (s.client != nullptr) s.client->Stop();
  release(s.capture);
  release(s.client);
  if (s.event != nullptr) CloseHandle(s.event);
  s.event = nullptr;
  s.pending.clear();
  s.rate = 0;
  s.layout = {};
  s.com.end();
}

bool AudioCapture::open(const std::string& device, int channel, unsigned /*sampleRate: shared mode has its own*/) {
  close();
  State& s = *state_;
  if (channel < 1) {
    failWithText(ERROR_INVALID_PARAMETER, "channel " + std::to_string(channel));
    return false;
  }
  s.com.start();
  HRESULT result = S_OK;
  IMMDeviceEnumerator* enumerator = makeEnumerator(result);
  if (enumerator == nullptr) {
    s.com.end();
    return failed(result, "no audio devices");
  }
  IMMDevice* endpoint = nullptr;
  if (device.empty() || device == "default") {
    result = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, &endpoint);
  } else {
    std::wstring id;
    for (const Endpoint& e : activeCaptureEndpoints(enumerator)) {
      if (e.id == device || e.name == device) {
        id = utf16FromUtf8(e.id);
        break;
      }
    }
    result = id.empty() ? E_NOTFOUND : enumerator->GetDevice(id.c_str(), &endpoint);
  }
  enumerator->Release();
  if (FAILED(result)) {
    s.com.end();
    return failed(result, "cannot open audio device \"" + device + "\"");
  }

  auto fail = [&](HRESULT code, const std::string& what) {
    release(s.capture);
    release(s.client);
    if (s.event != nullptr) CloseHandle(s.event);
    s.event = nullptr;
    s.com.end();
    return failed(code, "audio device \"" + device + "\": " + what);
  };
  result = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&s.client));
  endpoint->Release();
  if (FAILED(result)) return fail(result, "cannot start it");
  WAVEFORMATEX* mix = nullptr;
  if (FAILED(result = s.client->GetMixFormat(&mix))) return fail(result, "no format");
  bool isFloat = mix->wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  if (mix->wFormatTag == WAVE_FORMAT_EXTENSIBLE && mix->cbSize >= 22) {
    isFloat = reinterpret_cast<WAVEFORMATEXTENSIBLE*>(mix)->SubFormat == kFloatSubFormat;
  }
  const auto layout = sampleLayoutOf(isFloat, mix->wBitsPerSample, mix->nChannels);
  const unsigned rate = mix->nSamplesPerSec;
  if (!layout) {
    const std::string what = std::to_string(mix->wBitsPerSample) + "-bit " + (isFloat ? "float" : "integer") +
                             " samples are not supported";
    CoTaskMemFree(mix);
    return fail(AUDCLNT_E_UNSUPPORTED_FORMAT, what);
  }
  if (layout->channels < static_cast<unsigned>(channel)) {
    CoTaskMemFree(mix);
    const std::string what =
        "has " + std::to_string(layout->channels) + " channel(s), not " + std::to_string(channel);
    return fail(ERROR_INVALID_PARAMETER, what);
  }
  result = s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, kBufferDuration, 0,
                                mix, nullptr);
  CoTaskMemFree(mix);
  if (FAILED(result)) return fail(result, "format refused");
  s.event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (s.event == nullptr || FAILED(result = s.client->SetEventHandle(s.event))) return fail(result, "no capture event");
  if (FAILED(result = s.client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(&s.capture))))
    return fail(result, "no capture service");
  if (FAILED(result = s.client->Start())) return fail(result, "cannot start capturing");
  s.layout = *layout;
  s.rate = rate;
  s.channel = static_cast<unsigned>(channel - 1);
  s.overruns = 0;
  s.lastEnd = 0;
  return true;
}

long AudioCapture::read(std::int16_t* out, std::size_t maxFrames, int timeoutMillis) {
  State& s = *state_;
  if (s.client == nullptr) return failWithText(ERROR_INVALID_HANDLE, "audio device not open");
  const std::uint64_t deadline = elapsedMicros() + static_cast<std::uint64_t>(std::max(timeoutMillis, 0)) * 1000;
  // Every waiting packet into `pending`, waiting in steps while there is none.
  for (;;) {
    UINT32 packet = 0;
    HRESULT result = s.capture->GetNextPacketSize(&packet);
    if (FAILED(result)) return readFailed(result);
    if (packet == 0) {
      if (!s.pending.empty() || elapsedMicros() >= deadline) break;
      WaitForSingleObject(s.event, kStepMillis);
      continue;
    }
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    if (FAILED(result = s.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr)))
      return readFailed(result);
    // A discontinuity: the endpoint's buffer ran full before this packet (the reader fell behind).
    if ((flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0 && s.lastEnd != 0) ++s.overruns;
    s.scratch.resize(frames);
    if ((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0) {
      std::fill(s.scratch.begin(), s.scratch.end(), std::int16_t{0});
    } else {
      channelToInt16(data, std::size_t{frames} * s.layout.bytesPerFrame(), s.layout, s.channel, s.scratch.data(),
                     frames);
    }
    s.capture->ReleaseBuffer(frames);
    s.pending.insert(s.pending.end(), s.scratch.begin(), s.scratch.end());
  }
  const std::size_t n = std::min(maxFrames, s.pending.size());
  std::copy_n(s.pending.begin(), n, out);
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(n));
  if (n == 0) return 0;
  // The last sample handed out was captured before what is still held: here and in the endpoint.
  UINT32 waiting = 0;
  if (FAILED(s.client->GetCurrentPadding(&waiting))) waiting = 0;
  const std::uint64_t held = s.pending.size() + waiting;
  const std::uint64_t now = elapsedMicros();
  const std::uint64_t heldMicros = held * 1000000u / s.rate;
  s.lastEnd = now > heldMicros ? now - heldMicros : 0;
  return static_cast<long>(n);
}

std::vector<std::string> listCaptureDevices() {
  std::vector<std::string> names{"default"};
  ComScope com;
  com.start();
  HRESULT result = S_OK;
  if (IMMDeviceEnumerator* enumerator = makeEnumerator(result)) {
    for (const Endpoint& e : activeCaptureEndpoints(enumerator)) {
      // Two endpoints of one name (two of the same interface): the second is listed by its id.
      const bool taken = e.name.empty() || std::find(names.begin(), names.end(), e.name) != names.end();
      const std::string& name = taken ? e.id : e.name;
      if (!name.empty()) names.push_back(name);
    }
    enumerator->Release();
  }
  com.end();
  return names;
}

}  // namespace tarvo
