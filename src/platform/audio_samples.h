// Captured audio as the LTC reader takes it: one channel of signed 16-bit samples, picked out of the
// interleaved frames a sound system delivers in its own format (Windows' shared-mode mix format is
// most often 32-bit float; PCM devices give 16, 24 or 32 bits). For audio_capture_<os>.cpp; plain
// code, tested on every system.
//
// Threads: pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tarvo {

enum class SampleEncoding {
  Float32,  // -1.0 .. 1.0
  Int16,
  Int24,    // packed, 3 bytes
  Int32,    // also 24 or 20 valid bits in a 32-bit container: those are the high bits
};

struct SampleLayout {
  SampleEncoding encoding = SampleEncoding::Int16;
  unsigned channels = 0;
  unsigned bytesPerSample() const;
  unsigned bytesPerFrame() const { return bytesPerSample() * channels; }
};

// The layout of a format as Windows describes it (WAVEFORMATEX, with WAVEFORMATEXTENSIBLE's sub-format
// already resolved to `isFloat`): the container's bits per sample and the channel count. Nothing for
// what the reader cannot take (8-bit, 64-bit float, no channels).
std::optional<SampleLayout> sampleLayoutOf(bool isFloat, unsigned containerBits, unsigned channels);

// Converts the whole frames of `bytes` (interleaved, little-endian), at most `maxFrames` of them, taking
// channel `channel` (from 0) into `out`; returns the frames converted. A trailing part of a frame is
// not converted. Float beyond full scale is clipped; NaN gives 0.
std::size_t channelToInt16(const std::uint8_t* bytes, std::size_t byteCount, const SampleLayout& layout,
                           unsigned channel, std::int16_t* out, std::size_t maxFrames);

}  // namespace tarvo
