// LTC generator for the tests: writes linear timecode as signed 16-bit 48 kHz audio into a named pipe
// at real-time pace, as a sound card's input would receive it (read by tools/ltc_pipe_pcm).
//
//   ltc-peer --pipe PATH [--fps 23.976|24|25|29.97|29.97df|30] [--start HH:MM:SS:FF] [--channels N]
//            [--channel K] [--stop-after S] [--resume-after S] [--burst-at S] [--jump-at S --jump-to LABEL]
//            [--noise] [--seconds T] [--log FILE]
//
// Audio goes out in 5-ms blocks, each written when its last sample is due (t0 + samples / 48000 on
// the monotonic clock). LTC is on channel K (from 1) of N; the other channels are silent.
// --stop-after S: silence after S seconds of signal; --resume-after S: the signal comes back S
// seconds later, its labels as if it had run on. --burst-at S: after S seconds, 150 ms of audio held
// back and then written at once, as a busy machine hands a capture device's data late (the reader
// overruns its buffer). --jump-at S --jump-to LABEL: after S seconds the labels go on from LABEL, the
// audio unbroken (a generator jammed to a new time). --noise: white noise at about -12 dBFS instead of LTC.
// --seconds T: end after T seconds (default: run until terminated). --log FILE: one line per frame,
// "<monotonic seconds of its first sample> HH:MM:SS:FF <1 when audible, 0 when silent>".
// A pipe nobody reads fills up; what does not fit is dropped, as a signal nobody listens to.
#include <fcntl.h>
#include <ltc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 240;
constexpr double kBurstSeconds = 0.15;  // --burst-at: how long the audio is held back

double monotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void sleepUntil(double seconds) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds);
  t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
  }
}

int usage() {
  std::fprintf(stderr,
               "usage: ltc-peer --pipe PATH [--fps 23.976|24|25|29.97|29.97df|30] [--start HH:MM:SS:FF] [--channels N]\n"
               "                [--channel K] [--stop-after S] [--resume-after S] [--burst-at S]\n"
               "                [--jump-at S --jump-to HH:MM:SS:FF] [--noise] [--seconds T] [--log FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pipe, fpsText = "25", start = "10:00:00:00", logPath, jumpTo;
  int channels = 1, channel = 1;
  double stopAfter = -1, resumeAfter = -1, seconds = -1, burstAt = -1, jumpAt = -1;
  bool noise = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help") {
      usage();
      return 0;
    }
    if (a == "--noise") { noise = true; continue; }
    if ((v = next()) == nullptr) return usage();
    if (a == "--pipe") pipe = v;
    else if (a == "--fps") fpsText = v;
    else if (a == "--start") start = v;
    else if (a == "--channels") channels = std::atoi(v);
    else if (a == "--channel") channel = std::atoi(v);
    else if (a == "--stop-after") stopAfter = std::atof(v);
    else if (a == "--resume-after") resumeAfter = std::atof(v);
    else if (a == "--burst-at") burstAt = std::atof(v);
    else if (a == "--jump-at") jumpAt = std::atof(v);
    else if (a == "--jump-to") jumpTo = v;
    else if (a == "--seconds") seconds = std::atof(v);
    else if (a == "--log") logPath = v;
    else return usage();
  }
  if (pipe.empty() || channels < 1 || channel < 1 || channel > channels || (jumpAt >= 0) != !jumpTo.empty())
    return usage();

  double fps = 25;
  LTC_TV_STANDARD standard = LTC_TV_625_50;
  bool drop = false;
  if (fpsText == "23.976") { fps = 24000.0 / 1001.0; standard = LTC_TV_FILM_24; }
  else if (fpsText == "24") { fps = 24; standard = LTC_TV_FILM_24; }
  else if (fpsText == "25") { fps = 25; standard = LTC_TV_625_50; }
  else if (fpsText == "30") { fps = 30; standard = LTC_TV_525_60; }
  else if (fpsText == "29.97" || fpsText == "29.97df") { fps = 30000.0 / 1001.0; standard = LTC_TV_525_60; drop = fpsText == "29.97df"; }
  else return usage();

  SMPTETimecode tc{};
  std::strcpy(tc.timezone, "+0000");
  if (std::sscanf(start.c_str(), "%hhu:%hhu:%hhu%*[:;]%hhu", &tc.hours, &tc.mins, &tc.secs, &tc.frame) != 4) return usage();
  SMPTETimecode jumpTc{};
  std::strcpy(jumpTc.timezone, "+0000");
  if (!jumpTo.empty() &&
      std::sscanf(jumpTo.c_str(), "%hhu:%hhu:%hhu%*[:;]%hhu", &jumpTc.hours, &jumpTc.mins, &jumpTc.secs, &jumpTc.frame) != 4)
    return usage();

  if (mkfifo(pipe.c_str(), 0600) != 0 && errno != EEXIST) {
    std::perror("mkfifo");
    return 1;
  }
  // Read-write: opening never waits for a reader, and no reader does not mean SIGPIPE.
  const int fd = open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror("open");
    return 1;
  }
  FILE* log = logPath.empty() ? nullptr : std::fopen(logPath.c_str(), "w");
  if (log != nullptr) setvbuf(log, nullptr, _IOLBF, 0);

  LTCEncoder* encoder = ltc_encoder_create(kRate, fps, standard, 0);
  auto setLabel = [&](SMPTETimecode& label) {
    ltc_encoder_set_timecode(encoder, &label);
    LTCFrame frame;
    ltc_encoder_get_frame(encoder, &frame);
    frame.dfbit = drop ? 1 : 0;
    ltc_encoder_set_frame(encoder, &frame);
  };
  setLabel(tc);

  std::deque<std::int16_t> ltc;  // encoded samples not yet sent
  std::int64_t encodedUpTo = 0;  // sample index after the last encoded one
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> noiseSample(-8000, 8000);
  std::vector<std::int16_t> block(static_cast<std::size_t>(kBlock * channels));
  std::vector<std::int16_t> held;  // blocks waiting for the next write
  const double t0 = monotonicSeconds();
  for (std::int64_t n = 0;; ++n) {
    const std::int64_t first = n * kBlock;
    const double blockTime = static_cast<double>(first) / kRate;
    if (seconds >= 0 && blockTime >= seconds) break;
    while (static_cast<std::int64_t>(ltc.size()) < kBlock) {
      SMPTETimecode now{};
      ltc_encoder_get_timecode(encoder, &now);
      const double at = static_cast<double>(encodedUpTo) / kRate;
      if (jumpAt >= 0 && at >= jumpAt) {
        setLabel(jumpTc);
        jumpAt = -1;
        ltc_encoder_get_timecode(encoder, &now);
      }
      const bool audible = !(stopAfter >= 0 && at >= stopAfter && (resumeAfter < 0 || at < stopAfter + resumeAfter));
      if (log != nullptr)
        std::fprintf(log, "%.6f %02d:%02d:%02d%c%02d %d\n", t0 + at, now.hours, now.mins, now.secs, drop ? ';' : ':',
                     now.frame, audible ? 1 : 0);
      ltc_encoder_encode_frame(encoder);
      ltcsnd_sample_t* samples = nullptr;
      const int count = ltc_encoder_get_bufferptr(encoder, &samples, 1);
      for (int i = 0; i < count; ++i)
        ltc.push_back(audible ? static_cast<std::int16_t>((static_cast<int>(samples[i]) - 128) * 256) : std::int16_t{0});
      encodedUpTo += count;
      ltc_encoder_inc_timecode(encoder);
    }
    for (int i = 0; i < kBlock; ++i) {
      const std::int16_t value = noise ? static_cast<std::int16_t>(noiseSample(random)) : ltc.front();
      ltc.pop_front();
      for (int c = 0; c < channels; ++c) block[static_cast<std::size_t>(i * channels + c)] = c == channel - 1 ? value : 0;
    }
    const double blockEnd = static_cast<double>(first + kBlock) / kRate;
    if (burstAt >= 0 && blockEnd > burstAt && blockEnd <= burstAt + kBurstSeconds) {
      held.insert(held.end(), block.begin(), block.end());  // held back, sent with the next block
      continue;
    }
    sleepUntil(t0 + blockEnd);
    held.insert(held.end(), block.begin(), block.end());
    // At most a few kilobytes (a burst some tens): written whole or not at all.
    const ssize_t wrote = write(fd, held.data(), held.size() * sizeof(std::int16_t));
    held.clear();
    if (wrote < 0 && errno != EAGAIN) {
      std::perror("write");
      return 1;
    }
  }
  ltc_encoder_free(encoder);
  if (log != nullptr) std::fclose(log);
  close(fd);
  return 0;
}
