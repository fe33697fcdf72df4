// No allocation per sample once the engine runs steadily: ticks, sample queues, releases.
#include <gtest/gtest.h>

#include <thread>


#include "common/temp_files.h"
#include "counting_allocator.h"
#include "steady_engine.h"
#include "steady_take.h"
#include "takes/take_player.h"

namespace tarvo {
namespace {

// Takes the samples as an output does, keeping nothing.
struct SinkOutput : SampleOutput {
  void send(const CameraSample& sample) override { bytes += sample.cameraName.size() + sample.timecode.size(); }
  std::uint64_t bytes = 0;
  std::uint64_t samples = 0;
  std::uint64_t withLensFile = 0;  // samples that carry a lens file's values
  void sendBatch(std::span<const CameraSample> batch) override {
    samples += batch.size();
    for (const CameraSample& sample : batch) withLensFile += sample.lens.has(kLensFocalLength) ? 1 : 0;
    SampleOutput::sendBatch(batch);
  }
};

TEST(SteadyState, EngineAllocatesNothingPerSampleAfterWarmUp) {
  test::SteadyEngine engine;
  SinkOutput sink;
  engine.manager.addOutput(&sink);
  for (int i = 0; i < test::SteadyEngine::kWarmUpSteps; ++i) engine.step();  // warm-up: queues, buffers and maps reach their size
  ASSERT_GT(sink.samples, 0u);

  const std::uint64_t samplesBefore = sink.samples;
  const std::uint64_t before = test::allocationsOnThisThread;
  for (int i = 0; i < 10000; ++i) engine.step();
  const std::uint64_t allocations = test::allocationsOnThisThread - before;

  EXPECT_EQ(sink.samples - samplesBefore, 10000u * test::SteadyEngine::kCameras);
  EXPECT_EQ(sink.withLensFile, sink.samples);  // every camera's lens file was evaluated
  EXPECT_EQ(allocations, 0u);
}

// A take recording every camera costs the worker no allocation either: the recorder copies each
// sample into a queue slot whose texts keep their storage (the writer thread's allocations are its
// own).
TEST(SteadyState, RecordingATakeAllocatesNothingPerSampleOnTheWorker) {
  test::TempFolder takes;
  test::SteadyEngine engine;
  SinkOutput sink;
  TakeRecorder recorder(2048);
  engine.manager.addOutput(&sink);
  engine.manager.addOutput(&recorder);
  recorder.setFolder(takes.path());
  recorder.startOutput();
  recorder.startTake("Alloc");
  ASSERT_TRUE(recorder.waitIdle(5000));
  ASSERT_TRUE(recorder.status().recording);
  // The queue goes round more than once during the warm-up, so every slot has held a sample.
  for (int i = 0; i < test::SteadyEngine::kWarmUpSteps; ++i) test::stepKeepingUp(engine, recorder);

  const std::uint64_t before = test::allocationsOnThisThread;
  for (int i = 0; i < 2000; ++i) test::stepKeepingUp(engine, recorder);
  const std::uint64_t allocations = test::allocationsOnThisThread - before;
  recorder.finish();

  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(recorder.status().lastError.empty()) << recorder.status().lastError;
  EXPECT_GE(recorder.status().samplesWritten, 2000u * test::SteadyEngine::kCameras);
}

// A take played in place of the cameras costs the worker no allocation either: the player hands out
// samples from its queue into entries of the engine's that keep their storage (its reader thread's
// allocations are its own).
TEST(SteadyState, PlayingATakeAllocatesNothingPerSampleOnTheWorker) {
  test::SteadyEngine engine;
  SinkOutput sink;
  TakePlayer player(1024);
  engine.manager.addOutput(&sink);
  engine.manager.setSampleSource(&player);
  player.setEngineLock(&engine.manager.mutex());
  const int ticks = test::SteadyEngine::kWarmUpSteps + 4000;
  std::vector<PlayedSample> take;
  take.reserve(static_cast<std::size_t>(ticks) * test::SteadyEngine::kCameras);
  for (int t = 0; t < ticks; ++t) {
    for (int c = 0; c < test::SteadyEngine::kCameras; ++c) {
      PlayedSample& played = take.emplace_back();
      played.sample.cameraName = "Played " + std::to_string(c + 1);
      played.sample.focusAssigned = played.sample.focusFromMap = true;
      played.sample.focusRaw = t;
      played.sample.focusMapped = static_cast<float>(t);
      played.sample.timecode = "10:00:00:00";
      played.timeMicros = static_cast<std::uint64_t>(t) * test::SteadyEngine::kPeriod;
      played.frameRateNumerator = 24000;
      played.frameRateDenominator = 1001;
    }
  }
  player.play(std::move(take));
  ASSERT_TRUE(player.waitLoaded(5000));
  // The test's steps come faster than the take's pace: each waits for the reader to be ahead.
  const auto step = [&] {
    for (int wait = 0; wait < 5000 && player.queued() < 64 && !player.readToEnd(); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    engine.step();
  };
  for (int i = 0; i < test::SteadyEngine::kWarmUpSteps; ++i) step();
  ASSERT_TRUE(player.active());

  const std::uint64_t samplesBefore = sink.samples;
  const std::uint64_t before = test::allocationsOnThisThread;
  for (int i = 0; i < 2000; ++i) step();
  const std::uint64_t allocations = test::allocationsOnThisThread - before;
  player.finish();

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(sink.samples - samplesBefore, 2000u * test::SteadyEngine::kCameras);
}

TEST(SteadyState, TheCounterSeesAnAllocation) {
  const std::uint64_t before = test::allocationsOnThisThread;
  auto* value = new std::string(100, 'x');
  EXPECT_EQ(test::allocationsOnThisThread - before, 2u);  // the object and its text
  delete value;
}

}  // namespace
}  // namespace tarvo
