/*
 * Turns one channel of interleaved PCM or float frames into signed 16-bit samples.
 * sampleLayoutOf() admits only formats the converter can read, and the sample size derived from
 * that layout then sets both the channel's offset and the step between frames.
 */
#include "platform/audio_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarvo {

unsigned SampleLayout::bytesPerSample() const {
  switch (encoding) {
    case SampleEncoding::Float32: return 4;
    case SampleEncoding::Int16: return 2;
    case SampleEncoding::Int24: return 3;
    case SampleEncoding::Int32: return 4;
  }
  return 2;
}

std::optional<SampleLayout> sampleLayoutOf(bool isFloat, unsigned containerBits, unsigned channels) {
  if (channels == 0) return std::nullopt;
  if (isFloat) {
    if (containerBits != 32) return std::nullopt;
    return SampleLayout{SampleEncoding::Float32, channels};
  }
  switch (containerBits) {
    case 16: return SampleLayout{SampleEncoding::Int16, channels};
    case 24: return SampleLayout{SampleEncoding::Int24, channels};
    case 32: return SampleLayout{SampleEncoding::Int32, channels};
    default: return std::nullopt;
  }
}

namespace {

// Scales by 32767 on both sides, so -1.0 gives -32767 and 0.5 gives 16384. NaN is caught first
// because clamping lets it through and its conversion to an integer is undefined.
std::int16_t fromFloat(float value) {
  if (!(value == value)) return 0;  // NaN
  const float scaled = std::round(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
  return static_cast<std::int16_t>(scaled);
}

}  // namespace

std::size_t channelToInt16(const std::uint8_t* bytes, std::size_t byteCount, const SampleLayout& layout,
                           unsigned channel, std::int16_t* out, std::size_t maxFrames) {
  // Zero channels would make the frame size 0 and the division below fail.
  if (layout.channels == 0 || channel >= layout.channels) return 0;
  const std::size_t frameBytes = layout.bytesPerFrame();
  const std::size_t frames = std::min(byteCount / frameBytes, maxFrames);
  const std::uint8_t* at = bytes + std::size_t{channel} * layout.bytesPerSample();
  for (std::size_t i = 0; i < frames; ++i, at += frameBytes) {
    switch (layout.encoding) {
      case SampleEncoding::Float32: {
        float value;
        // Copied bytewise, since a sample in a byte buffer need not be aligned for a float.
        std::memcpy(&value, at, sizeof value);
        out[i] = fromFloat(value);
        break;
      }
      case SampleEncoding::Int16:
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
        break;
      case SampleEncoding::Int24:  // the high 16 of 24 bits
      case SampleEncoding::Int32:  // the high 16 of 32 bits
      {
        // Index of the upper two bytes: 1 for Int24, 2 for Int32. Bytes 56 34 12 (hex) give
        // 0x1234; the lower bits are dropped, not rounded.
        const std::size_t high = layout.bytesPerSample() - 2;
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[high] | (at[high + 1] << 8)));
        break;
      }
    }
  }
  return frames;
}

}  // namespace tarvo
