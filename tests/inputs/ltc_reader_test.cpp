// The LTC reader on real audio without a sound card: tools/ltc-peer writes LTC at real-time pace into
// a named pipe, and the ALSA plugin tools/ltc_pipe_pcm serves it as a capture device behind "plug",
// named in an .asoundrc in a temporary HOME (set once, before ALSA first reads its configuration).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "common/temp_files.h"
#include "inputs/ltc_reader.h"
#include "inputs/wait_for.h"
#include "platform/clock.h"
#include "platform/platform_error.h"
#include "platform/priority.h"
#include "platform/process.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

fs::path executableDir() { return fs::read_symlink("/proc/self/exe").parent_path(); }
// The test programs live in build/tests; the peer and the plugin in build/ and build/tools.
fs::path buildDir() { return executableDir().parent_path(); }

double monotonicSeconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct PeerFrame {
  double at;  // monotonic seconds of its first sample
  std::string label;
  bool audible;
};

std::vector<PeerFrame> readPeerLog(const fs::path& path) {
  std::vector<PeerFrame> frames;
  std::ifstream in(path);
  PeerFrame f;
  int audible = 0;
  while (in >> f.at >> f.label >> audible) {
    f.audible = audible != 0;
    frames.push_back(f);
  }
  return frames;
}

class LtcReaderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new test::TempFolder;
    const char* old = std::getenv("HOME");
    oldHome_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    const fs::path plugin = buildDir() / "tools" / "libasound_module_pcm_tarvopipe.so";
    std::ostringstream rc;
    rc << "pcm_type.tarvopipe { lib \"" << plugin.string() << "\" }\n";
    for (const char* name : {"mono", "stereo"}) {
      rc << "pcm.tarvo_raw_" << name << " { type tarvopipe file \"" << (home_->path() / name).string() << ".fifo\" channels "
         << (std::string(name) == "mono" ? 1 : 2) << " rate 48000 }\n";
      rc << "pcm.tarvo_ltc_" << name << " { type plug slave.pcm \"tarvo_raw_" << name << "\" }\n";
    }
    rc << "pcm.tarvo_raw_late { type tarvopipe file \"" << (home_->path() / "late.fifo").string() << "\" }\n";
    rc << "pcm.tarvo_ltc_late { type plug slave.pcm \"tarvo_raw_late\" }\n";
    // A pipe nobody ever makes.
    rc << "pcm.tarvo_raw_absent { type tarvopipe file \"" << (home_->path() / "absent.fifo").string() << "\" }\n";
    rc << "pcm.tarvo_ltc_absent { type plug slave.pcm \"tarvo_raw_absent\" }\n";
    test::writeFile(home_->path() / ".asoundrc", rc.str());
    mkfifo((home_->path() / "mono.fifo").c_str(), 0600);
    mkfifo((home_->path() / "stereo.fifo").c_str(), 0600);
    setenv("HOME", home_->path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (oldHome_) setenv("HOME", oldHome_->c_str(), 1);
    delete home_;
  }

  bool startPeer(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"--log", peerLog().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return peer_.start(buildDir() / "ltc-peer", all);
  }
  fs::path peerLog() const { return home_->path() / "peer.log"; }
  fs::path fifo(const char* name) const { return home_->path() / (std::string(name) + ".fifo"); }

  // The label the peer had written for the moment the engine clock reads `micros`.
  std::string peerLabelAt(std::uint64_t micros, double monotonicNow, std::uint64_t elapsedNow) {
    const double at = monotonicNow - (static_cast<double>(elapsedNow) - static_cast<double>(micros)) / 1e6;
    std::string label;
    for (const PeerFrame& f : readPeerLog(peerLog())) {
      if (f.at <= at) label = f.label;
    }
    return label;
  }

  void TearDown() override {
    reader_.stop();
    peer_.stop(std::chrono::milliseconds(2000), std::chrono::milliseconds(2000));
  }

  static test::TempFolder* home_;
  static std::optional<std::string> oldHome_;
  ChildProcess peer_;
  LtcReader reader_;
};

test::TempFolder* LtcReaderTest::home_ = nullptr;
std::optional<std::string> LtcReaderTest::oldHome_;

// Distinct labels the reader gives at ticks every 2 ms for `seconds`, with the engine-clock time each
// was first seen.
struct SeenLabel {
  std::string text;
  std::uint64_t at;
};
std::vector<SeenLabel> labelsOverTime(const LtcReader& reader, double seconds, ReferenceTimecode& out) {
  std::vector<SeenLabel> labels;
  const std::uint64_t end = elapsedMicros() + static_cast<std::uint64_t>(seconds * 1e6);
  while (elapsedMicros() < end) {
    const std::uint64_t now = elapsedMicros();
    if (reader.timecodeAt(now, out) && (labels.empty() || labels.back().text != out.text)) labels.push_back({out.text, now});
    sleepForMicros(2000);
  }
  return labels;
}

TimecodeLabel parseLabel(const std::string& text) {
  return {std::stoi(text.substr(0, 2)), std::stoi(text.substr(3, 2)), std::stoi(text.substr(6, 2)),
          std::stoi(text.substr(9, 2))};
}

struct SignalCase {
  const char* fps;
  const char* start;
  LtcRate rate;
  std::int32_t numerator;
  std::int32_t denominator;
  LtcRate pinned = LtcRate::FromSignal;
};

TEST_F(LtcReaderTest, LocksAtEachRateAndRunsFrameByFrameWithThePeer) {
  const SignalCase cases[] = {
      {"25", "10:00:00:00", LtcRate::Fps25, 25, 1},
      // Crosses a minute that drops ;00 and ;01.
      {"29.97df", "01:08:58;20", LtcRate::Fps2997Drop, 30000, 1001},
      {"30", "23:59:58:00", LtcRate::Fps30, 30, 1},
      {"24", "00:59:59:00", LtcRate::Fps24, 24, 1},
      // The labels of 24 and of 30, 0.1 % slower: told apart by the frames' spacing.
      {"23.976", "10:00:00:00", LtcRate::Fps23976, 24000, 1001},
      {"29.97", "10:00:00:00", LtcRate::Fps2997, 30000, 1001},
      // Or pinned by the operator.
      {"29.97", "10:00:00:00", LtcRate::Fps2997, 30000, 1001, LtcRate::Fps2997},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.fps);
    ASSERT_TRUE(startPeer({"--pipe", fifo("mono").string(), "--fps", c.fps, "--start", c.start}));
    reader_.configure({"tarvo_ltc_mono", 1, c.pinned});
    ASSERT_TRUE(reader_.start());
    ASSERT_TRUE(test::waitFor([&] { return reader_.locked(); })) << ltcStatusText(reader_.status());
    // For the record (not checked: the machine may be busy): the lock's delay after the first frame.
    const std::vector<PeerFrame> played = readPeerLog(peerLog());
    if (!played.empty())
      std::printf("[ LTC      ] %s%s: locked %.2f s after the signal began\n", c.fps, c.pinned != LtcRate::FromSignal ? " pinned" : "",
                  monotonicSeconds() - played.front().at);

    ReferenceTimecode out;
    const std::vector<SeenLabel> labels = labelsOverTime(reader_, 2.5, out);
    ASSERT_GT(labels.size(), 40u);
    EXPECT_EQ(out.rateNumerator, c.numerator);
    EXPECT_EQ(out.rateDenominator, c.denominator);
    EXPECT_EQ(out.dropFrame, c.rate == LtcRate::Fps2997Drop);
    // One frame after another, the drop-frame skip included: each label is the one before advanced by
    // the frames that passed between the two looks (a test thread the machine held up looks less often).
    const LtcRateInfo& info = ltcRateInfo(c.rate);
    const double framesPerMicro = static_cast<double>(c.numerator) / c.denominator / 1e6;
    std::size_t steps = 0;
    for (std::size_t i = 1; i < labels.size(); ++i) {
      std::int64_t advanced = frameCountOfLabel(parseLabel(labels[i].text), info.labelFps, info.dropFrame) -
                              frameCountOfLabel(parseLabel(labels[i - 1].text), info.labelFps, info.dropFrame);
      if (advanced < 0) advanced += frameCountOfLabel({24, 0, 0, 0}, info.labelFps, info.dropFrame);  // past midnight
      const double passed = static_cast<double>(labels[i].at - labels[i - 1].at) * framesPerMicro;
      if (advanced == 1) ++steps;
      EXPECT_TRUE(advanced >= 1 && std::abs(static_cast<double>(advanced) - passed) <= 1.0)
          << labels[i - 1].text << " -> " << labels[i].text << " over " << passed << " frames";
    }
    EXPECT_GT(steps, labels.size() * 9 / 10);  // mostly frame by frame
    std::vector<std::string> texts;
    for (const SeenLabel& label : labels) texts.push_back(label.text);
    if (c.rate == LtcRate::Fps2997Drop) {
      EXPECT_NE(std::find(texts.begin(), texts.end(), "01:09:00;02"), texts.end());
      EXPECT_EQ(std::find(texts.begin(), texts.end(), "01:09:00;00"), texts.end());
    }
    // The reader's label for now is the peer's for now (within a frame: both round down).
    const double monoNow = monotonicSeconds();
    const std::uint64_t now = elapsedMicros();
    ASSERT_TRUE(reader_.timecodeAt(now, out));
    const std::string peer = peerLabelAt(now, monoNow, now);
    const std::int64_t apart = frameCountOfLabel(parseLabel(out.text), info.labelFps, info.dropFrame) -
                               frameCountOfLabel(parseLabel(peer), info.labelFps, info.dropFrame);
    EXPECT_LE(std::llabs(apart), 1) << out.text << " vs the peer's " << peer;
    const LtcStatus status = reader_.status();
    EXPECT_EQ(status.rate, c.rate);
    EXPECT_LT(status.levelDbfs, 0.0);
    EXPECT_EQ(ltcStatusText(status).rfind(std::string("Locked ") + info.name + " fps, ", 0), 0u) << ltcStatusText(status);
    TearDown();
  }
}

TEST_F(LtcReaderTest, ASignalThatStopsIsLostAndComesBackWithTheLabelsRunOn) {
  ASSERT_TRUE(startPeer({"--pipe", fifo("mono").string(), "--fps", "25", "--stop-after", "2", "--resume-after", "2"}));
  reader_.configure({"tarvo_ltc_mono", 1, LtcRate::FromSignal});
  ASSERT_TRUE(reader_.start());
  ASSERT_TRUE(test::waitFor([&] { return reader_.locked(); }));
  ASSERT_TRUE(test::waitFor([&] { return !reader_.locked(); }));
  ReferenceTimecode out;
  EXPECT_FALSE(reader_.timecodeAt(elapsedMicros(), out));
  EXPECT_EQ(ltcStatusText(reader_.status()), "No signal");
  ASSERT_TRUE(test::waitFor([&] { return reader_.locked(); }));
  const double monoNow = monotonicSeconds();
  const std::uint64_t now = elapsedMicros();
  ASSERT_TRUE(reader_.timecodeAt(now, out));
  const std::string peer = peerLabelAt(now, monoNow, now);
  EXPECT_LE(std::llabs(frameCountOfLabel(parseLabel(out.text), 25, false) - frameCountOfLabel(parseLabel(peer), 25, false)), 1)
      << out.text << " vs " << peer;
  EXPECT_GE(parseLabel(out.text).seconds, 4);  // the labels ran on through the silence
}

// Audio handed over late (a busy machine): the capture buffer overruns and samples are lost. The
// signal ran on, so the lock holds through it, and the labels after it are the peer's.
TEST_F(LtcReaderTest, AnAudioOverrunKeepsTheLock) {
  test::LogCapture log;
  ASSERT_TRUE(startPeer({"--pipe", fifo("mono").string(), "--fps", "25", "--burst-at", "2.5"}));
  reader_.configure({"tarvo_ltc_mono", 1, LtcRate::FromSignal});
  ASSERT_TRUE(reader_.start());
  ASSERT_TRUE(test::waitFor([&] { return reader_.locked(); }));
  const std::uint64_t lockedAt = elapsedMicros();
  // Watched every millisecond until a second past the overrun.
  std::uint64_t unlockedMicros = 0;
  std::uint64_t overrunAt = 0;
  while (elapsedMicros() - lockedAt < 8000000 && (overrunAt == 0 || elapsedMicros() - overrunAt < 1000000)) {
    if (!reader_.locked()) unlockedMicros += 1000;
    if (overrunAt == 0 && log.count(LogLevel::Notice, "LTC", "Audio capture overrun") > 0) overrunAt = elapsedMicros();
    sleepForMicros(1000);
  }
  ASSERT_NE(overrunAt, 0u) << "the burst made no overrun";
  EXPECT_EQ(unlockedMicros, 0u);
  const double monoNow = monotonicSeconds();
  const std::uint64_t now = elapsedMicros();
  ReferenceTimecode out;
  ASSERT_TRUE(reader_.timecodeAt(now, out));
  const std::string peer = peerLabelAt(now, monoNow, now);
  EXPECT_LE(std::llabs(frameCountOfLabel(parseLabel(out.text), 25, false) - frameCountOfLabel(parseLabel(peer), 25, false)), 1)
      << out.text << " vs " << peer;
}

// A generator jammed to a new time mid-signal (29.97 drop-frame, 00:00:56;20 to 00:09:56;20, the next
// seconds crossing a tenth minute): the labels that follow the jump are the peer's, within a frame,
// at every look for seconds after it.
TEST_F(LtcReaderTest, AfterAJumpInTheLabelsEveryLabelIsThePeers) {
  ASSERT_TRUE(startPeer({"--pipe", fifo("mono").string(), "--fps", "29.97df", "--start", "00:00:54;20", "--jump-at",
                         "2", "--jump-to", "00:09:56;20"}));
  reader_.configure({"tarvo_ltc_mono", 1, LtcRate::FromSignal});
  ASSERT_TRUE(reader_.start());
  ReferenceTimecode out;
  ASSERT_TRUE(test::waitFor([&] { return reader_.timecodeAt(elapsedMicros(), out) && out.text >= "00:09:56;25"; }))
      << ltcStatusText(reader_.status());
  int looks = 0;
  const std::uint64_t end = elapsedMicros() + 5500000;
  while (elapsedMicros() < end) {
    const double monoNow = monotonicSeconds();
    const std::uint64_t now = elapsedMicros();
    if (reader_.timecodeAt(now, out)) {
      const std::string peer = peerLabelAt(now, monoNow, now);
      const std::int64_t apart = frameCountOfLabel(parseLabel(out.text), 30, true) - frameCountOfLabel(parseLabel(peer), 30, true);
      EXPECT_LE(std::llabs(apart), 1) << out.text << " vs the peer's " << peer;
      ++looks;
    }
    sleepForMicros(20000);
  }
  EXPECT_GT(looks, 200);
  EXPECT_GE(out.text, std::string("00:10:01;00"));
}

struct NoLockCase {
  const char* name;
  std::vector<std::string> peer;
  LtcSettings settings;
};

TEST_F(LtcReaderTest, NoiseSilenceAndTheWrongChannelNeverLock) {
  const NoLockCase cases[] = {
      {"noise", {"--noise"}, {"tarvo_ltc_mono", 1, LtcRate::FromSignal}},
      {"silence", {"--stop-after", "0"}, {"tarvo_ltc_mono", 1, LtcRate::FromSignal}},
      {"LTC on the other channel", {"--channels", "2", "--channel", "2"}, {"tarvo_ltc_stereo", 1, LtcRate::FromSignal}},
  };
  for (const NoLockCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"--pipe", fifo(c.settings.device == "tarvo_ltc_mono" ? "mono" : "stereo").string()};
    arguments.insert(arguments.end(), c.peer.begin(), c.peer.end());
    ASSERT_TRUE(startPeer(arguments));
    reader_.configure(c.settings);
    ASSERT_TRUE(reader_.start());
    ASSERT_TRUE(test::waitFor([&] { return reader_.status().open; }));
    const std::uint64_t end = elapsedMicros() + 2000000;
    while (elapsedMicros() < end) {
      ASSERT_FALSE(reader_.locked());
      sleepForMicros(20000);
    }
    EXPECT_TRUE(reader_.status().open);
    EXPECT_EQ(ltcStatusText(reader_.status()), "No signal");
    TearDown();
  }
  // The same stereo signal read on the channel that carries it locks.
  ASSERT_TRUE(startPeer({"--pipe", fifo("stereo").string(), "--channels", "2", "--channel", "2"}));
  reader_.configure({"tarvo_ltc_stereo", 2, LtcRate::FromSignal});
  ASSERT_TRUE(reader_.start());
  EXPECT_TRUE(test::waitFor([&] { return reader_.locked(); })) << ltcStatusText(reader_.status());
}

TEST_F(LtcReaderTest, AMissingDeviceIsLoggedOnceAndOpensWhenItAppears) {
  test::LogCapture log;
  reader_.configure({"tarvo_ltc_late", 1, LtcRate::FromSignal});
  ASSERT_TRUE(reader_.start());
  ASSERT_TRUE(test::waitFor([&] { return !reader_.status().error.empty(); }));
  const std::string error = reader_.status().error;
  EXPECT_NE(error.find("tarvo_ltc_late"), std::string::npos) << error;
  EXPECT_EQ(ltcStatusText(reader_.status()), error);
  sleepForMicros(2500000);  // two more tries
  EXPECT_EQ(log.count(LogLevel::Warning, "LTC"), 1u);
  // Plugged in: the pipe appears with a signal on it.
  ASSERT_TRUE(startPeer({"--pipe", fifo("late").string(), "--fps", "30"}));
  ASSERT_TRUE(test::waitFor([&] { return reader_.locked(); })) << ltcStatusText(reader_.status());
  EXPECT_TRUE(reader_.status().error.empty());
  // Turned off: no device, not locked, "Off".
  reader_.configure({});
  ASSERT_TRUE(test::waitFor([&] { return !reader_.locked() && !reader_.status().open; }));
  EXPECT_EQ(ltcStatusText(reader_.status()), "Off");
}

struct DeviceErrorCase {
  LtcSettings settings;
  const char* error;  // the start of the text shown and logged
};

TEST_F(LtcReaderTest, DeviceErrorsAreShownAndLoggedOnceWhileTheReaderTriesAgain) {
  std::vector<DeviceErrorCase> cases(3);
  cases[0] = {{"tarvo_no_such_device", 1, LtcRate::FromSignal}, "cannot open audio device \"tarvo_no_such_device\": "};
  cases[1] = {{"tarvo_ltc_absent", 1, LtcRate::FromSignal}, "cannot open audio device \"tarvo_ltc_absent\": "};
  // The pipe device without "plug" has the one channel it is configured with.
  cases[2] = {{"tarvo_raw_mono", 2, LtcRate::FromSignal}, "audio device \"tarvo_raw_mono\" has 1 channel(s), not 2"};
  for (const DeviceErrorCase& c : cases) {
    SCOPED_TRACE(c.settings.device);
    test::LogCapture log;
    reader_.configure(c.settings);
    ASSERT_TRUE(reader_.start());
    ASSERT_TRUE(test::waitFor([&] { return !reader_.status().error.empty(); }));
    sleepForMicros(2500000);  // two more tries
    const LtcStatus status = reader_.status();
    EXPECT_EQ(status.error.rfind(c.error, 0), 0u) << status.error;
    EXPECT_FALSE(status.open);
    EXPECT_FALSE(reader_.locked());
    EXPECT_EQ(log.count(LogLevel::Warning, "LTC", c.error), 1u);
    TearDown();
  }
}

#ifdef __linux__
// The worker reads the LTC timing at each tick while the capture thread writes it, the worker at the
// higher real-time priority. On one core the worker can wake in the middle of a write, and the writer
// cannot run again before the worker goes back to sleep: the worker must never wait for that write to
// end. Both threads pinned to one CPU at their real priorities; the writer publishes without pause (so
// nearly every wake lands in a write), the reader looks every millisecond as the worker's ticks do.
// This thread watches from another CPU, and frees a reader that got stuck.
TEST(PublishedLtcTiming, TheWorkerNeverWaitsForAWriteItPreemptedOnItsCore) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two CPUs: one for the two threads under test, one to watch them";
  int pairCpu = -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &allowed)) pairCpu = cpu;
  cpu_set_t pair;
  CPU_ZERO(&pair);
  CPU_SET(pairCpu, &pair);
  cpu_set_t others = allowed;
  CPU_CLR(pairCpu, &others);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof others, &others), 0);
  struct RestoreAffinity {
    cpu_set_t set;
    ~RestoreAffinity() { pthread_setaffinity_np(pthread_self(), sizeof set, &set); }
  } restore{allowed};

  constexpr int kTicks = 300;
  PublishedLtcTiming timing;
  std::atomic<bool> go{false}, stop{false}, written{false};
  std::atomic<int> ready{0}, ticks{0}, notLocked{0}, torn{0};
  std::string writerRefused, readerRefused;  // each written by its thread before `ready`
  // Pinned and raised, or the reason why not.
  auto prepare = [&](ThreadPriority priority, std::string& refused) {
    if (pthread_setaffinity_np(pthread_self(), sizeof pair, &pair) != 0) refused = "cannot pin a thread to one CPU";
    else if (!raiseThisThreadPriority(priority)) refused = lastPlatformErrorText();
    ready.fetch_add(1);
    while (!go.load() && !stop.load()) sleepForMicros(1000);
    return refused.empty() && !stop.load();
  };
  std::thread writer([&] {
    if (!prepare(ThreadPriority::Capture, writerRefused)) return;
    for (std::int64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
      PublishedLtcTiming::Value value;
      value.locked = true;
      value.frameCount = n;
      value.frameStartMicros = static_cast<std::uint64_t>(n) * 3;
      value.lastValidMicros = static_cast<std::uint64_t>(n) * 5;
      timing.store(value);
      written.store(true, std::memory_order_relaxed);
    }
  });
  std::thread reader([&] {
    if (!prepare(ThreadPriority::Worker, readerRefused)) return;
    while (!written.load() && !stop.load()) sleepForMicros(1000);
    while (ticks.load() < kTicks && !stop.load()) {
      sleepForMicros(1000);
      const PublishedLtcTiming::Value value = timing.load();
      if (!value.locked) notLocked.fetch_add(1);
      else if (value.frameStartMicros != static_cast<std::uint64_t>(value.frameCount) * 3 ||
               value.lastValidMicros != static_cast<std::uint64_t>(value.frameCount) * 5)
        torn.fetch_add(1);
      ticks.fetch_add(1);
    }
  });
  ASSERT_TRUE(test::waitFor([&] { return ready.load() == 2; }));
  if (!writerRefused.empty() || !readerRefused.empty()) {
    stop = true;
    writer.join();
    reader.join();
    GTEST_SKIP() << "real-time scheduling on one pinned CPU is not allowed here: "
                 << (writerRefused.empty() ? readerRefused : writerRefused);
  }
  go = true;
  const bool finished = test::waitFor([&] { return ticks.load() == kTicks; }, 5000000);
  const int ticksDone = ticks.load();
  stop = true;
  if (!finished) {
    // The reader spins at the top priority of its CPU: lowered, it lets the writer end its write.
    sched_param normal{};
    pthread_setschedparam(reader.native_handle(), SCHED_OTHER, &normal);
  }
  writer.join();
  reader.join();
  ASSERT_TRUE(finished) << "the reader waited for the preempted writer: stuck after " << ticksDone << " of " << kTicks
                        << " looks";
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(notLocked.load(), 0) << "looks that found no whole value";
}
#endif

struct StatusCase {
  LtcStatus status;
  const char* text;
};

TEST(LtcStatusText, SaysWhatTheOperatorNeedsToKnow) {
  std::vector<StatusCase> cases(6);
  cases[0].text = "Off";
  cases[1].status.configured = true;
  cases[1].status.error = "cannot open audio device \"hw:9\": No such file or directory";
  cases[1].text = "cannot open audio device \"hw:9\": No such file or directory";
  cases[2].status.configured = true;
  cases[2].text = "Opening the device";
  cases[3].status.configured = cases[3].status.open = true;
  cases[3].text = "No signal";
  cases[4].status.configured = cases[4].status.open = cases[4].status.signal = true;
  cases[4].status.levelDbfs = -20.4;
  cases[4].text = "Signal, not locked yet, -20 dBFS";
  cases[5].status.configured = cases[5].status.open = cases[5].status.signal = cases[5].status.locked = true;
  cases[5].status.rate = LtcRate::Fps2997Drop;
  cases[5].status.levelDbfs = -12.2;
  cases[5].text = "Locked 29.97 DF fps, -12 dBFS";
  for (const StatusCase& c : cases) EXPECT_EQ(ltcStatusText(c.status), c.text);
}

}  // namespace
}  // namespace tarvo
