// Test tool: writes a take's JSONL as the recorder writes it (one OpenTrackIO message per line, the
// messages the sender makes), as long as asked, without recording it in real time: camera "Gen" with
// focus, iris and zoom values that move, timecodes counted at the take's frame rate, timestamps a
// sample period apart.
//
// Usage: take-generator FILE BYTES [--rate NUM/DEN] [--samples-per-second N] [--drop-frame]
// Prints "wrote <lines> lines, <bytes> bytes, <seconds> s of take at <rate>".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/opentrackio_message.h"

using namespace tarvo;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: take-generator FILE BYTES [--rate NUM/DEN] [--samples-per-second N] [--drop-frame]\n");
    return 2;
  }
  const char* path = argv[1];
  const unsigned long long bytes = std::strtoull(argv[2], nullptr, 10);
  long num = 25, den = 1, perSecond = 200;
  bool drop = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%ld/%ld", &num, &den) != 2 || num <= 0 || den <= 0) return 2;
    } else if (std::strcmp(argv[i], "--samples-per-second") == 0 && i + 1 < argc) {
      perSecond = std::strtol(argv[++i], nullptr, 10);
      if (perSecond <= 0) return 2;
    } else if (std::strcmp(argv[i], "--drop-frame") == 0) {
      drop = true;
    } else {
      return 2;
    }
  }
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    std::perror(path);
    return 1;
  }
  static char buffer[1 << 20];
  std::setvbuf(out, buffer, _IOFBF, sizeof buffer);
  TickTiming timing;
  timing.frameRateNumerator = static_cast<std::int32_t>(num);
  timing.frameRateDenominator = static_cast<std::int32_t>(den);
  timing.dropFrame = drop;
  timing.sampleRateNumerator = static_cast<std::int32_t>(perSecond);
  timing.sampleRateDenominator = 1;
  const long nominal = (num + den - 1) / den;
  CameraSample sample;
  sample.cameraName = "Gen";
  sample.focusAssigned = sample.focusFromMap = true;
  sample.irisAssigned = sample.irisFromMap = true;
  sample.zoomAssigned = sample.zoomFromMap = true;
  OpenTrackIOSampleCount count;
  count.hasSubFrame = perSecond * den > num;
  unsigned long long written = 0, lines = 0;
  const unsigned long long startMicros = 1700000000ull * 1000000ull;
  std::string lastTimecode;
  while (written < bytes) {
    const unsigned long long micros = lines * 1000000ull / static_cast<unsigned long long>(perSecond);
    // The frame this sample falls in at the real rate, labelled by the nominal count.
    const unsigned long long frame = micros * static_cast<unsigned long long>(num) / (1000000ull * static_cast<unsigned long long>(den));
    char timecode[16];
    std::snprintf(timecode, sizeof timecode, "%02llu:%02llu:%02llu%c%02llu", frame / (3600ull * nominal) % 24,
                  frame / (60ull * nominal) % 60, frame / nominal % 60, drop ? ';' : ':', frame % nominal);
    sample.timecode = timecode;
    sample.focusRaw = static_cast<std::int32_t>(lines % 60000);
    sample.focusMapped = 50.0f + static_cast<float>(lines % 1000) * 0.5f;
    sample.irisRaw = static_cast<std::int32_t>(lines % 4000);
    sample.irisMapped = 1.4f + static_cast<float>(lines % 100) * 0.1f;
    sample.zoomRaw = static_cast<std::int32_t>(lines % 9000);
    sample.zoomMapped = 24.0f + static_cast<float>(lines % 300) * 0.25f;
    count.subFrame = sample.timecode == lastTimecode ? count.subFrame + 1 : 0;
    lastTimecode = sample.timecode;
    const unsigned long long at = startMicros + micros;
    const std::string line = openTrackIOMessage(sample, 1, timing, {at / 1000000ull, static_cast<std::uint32_t>(at % 1000000ull * 1000ull)}, &count);
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    written += line.size() + 1;
    ++lines;
    ++count.sequenceNumber;
  }
  if (std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  std::printf("wrote %llu lines, %llu bytes, %.1f s of take at %ld/%ld\n", lines, written,
              static_cast<double>(lines) / static_cast<double>(perSecond), num, den);
  return 0;
}
