// No allocation per sample once the engine runs steadily: ticks, sample queues, releases.
#include <gtest/gtest.h>

#include "counting_allocator.h"
#include "steady_engine.h"

namespace tarvo {
namespace {

// Takes the samples as an output does, keeping nothing.
struct SinkOutput : SampleOutput {
  void send(const CameraSample& sample) override { bytes += sample.cameraName.size() + sample.timecode.size(); }
  std::uint64_t bytes = 0;
  std::uint64_t samples = 0;
  void sendBatch(std::span<const CameraSample> batch) override {
    samples += batch.size();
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
  EXPECT_EQ(allocations, 0u);
}

TEST(SteadyState, TheCounterSeesAnAllocation) {
  const std::uint64_t before = test::allocationsOnThisThread;
  auto* value = new std::string(100, 'x');
  EXPECT_EQ(test::allocationsOnThisThread - before, 2u);  // the object and its text
  delete value;
}

}  // namespace
}  // namespace tarvo
