// No allocation per sample once the engine and its three network outputs run steadily: each output
// with one unicast destination on 127.0.0.1, the two groups on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/temp_files.h"
#include "steady_take.h"

#include "common/private_network.h"
#include "counting_allocator.h"
#include "net/opentrackio_sender.h"
#include "net/osc_sender.h"
#include "net/tarvo2_sender.h"
#include "steady_engine.h"

namespace tarvo {
namespace {

TEST(SteadyStateOutputs, EngineAndOutputsAllocateNothingPerSampleAfterWarmUp) {
  TARVO_REQUIRE_PRIVATE_NETWORK();
  test::SteadyEngine engine;
  Tarvo2Sender tarvo2;
  OscSender osc;
  OpenTrackIOSender openTrackIO;
  ASSERT_TRUE(tarvo2.start("ANY"));
  openTrackIO.start();
  // Ports nobody listens on: the datagrams go and are dropped by the kernel, and the connected OSC
  // socket is refused now and then, which must not allocate either.
  tarvo2.addDestination("127.0.0.1:47601");
  osc.addDestination("127.0.0.1:47602");
  openTrackIO.addDestination("127.0.0.1:47603");
  engine.manager.addOutput(&tarvo2);
  engine.manager.addOutput(&osc);
  engine.manager.addOutput(&openTrackIO);

  for (int i = 0; i < test::SteadyEngine::kWarmUpSteps; ++i) engine.step();
  const std::uint16_t sequenceBefore = openTrackIO.sequenceNumber();
  const std::uint64_t before = test::allocationsOnThisThread;
  test::trapOnAllocation = std::getenv("TARVO_TRAP_ALLOCATION") != nullptr;  // gdb: where it came from
  for (int i = 0; i < 10000; ++i) engine.step();
  const std::uint64_t allocations = test::allocationsOnThisThread - before;

  EXPECT_EQ(static_cast<std::uint16_t>(openTrackIO.sequenceNumber() - sequenceBefore),
            static_cast<std::uint16_t>(10000u * test::SteadyEngine::kCameras % 65535));
  EXPECT_EQ(osc.openTargets().size(), 1u);
  EXPECT_EQ(allocations, 0u);
}

// The same with a take recording: the recorder copies each sample and its OpenTrackIO text into queue
// slots whose texts keep their storage.
TEST(SteadyStateOutputs, ATakeRecordingTheOpenTrackIOMessagesAllocatesNothingOnTheWorker) {
  TARVO_REQUIRE_PRIVATE_NETWORK();
  test::TempFolder takes;
  test::SteadyEngine engine;
  OpenTrackIOSender openTrackIO;
  TakeRecorder recorder(2048);
  openTrackIO.start();
  openTrackIO.addDestination("127.0.0.1:47603");
  engine.manager.addOutput(&openTrackIO);
  engine.manager.addOutput(&recorder);
  recorder.attachTo(openTrackIO);
  recorder.setFolder(takes.path());
  recorder.startOutput();
  recorder.startTake("Alloc");
  ASSERT_TRUE(recorder.waitIdle(5000));
  for (int i = 0; i < test::SteadyEngine::kWarmUpSteps; ++i) test::stepKeepingUp(engine, recorder);
  const std::uint64_t before = test::allocationsOnThisThread;
  for (int i = 0; i < 2000; ++i) test::stepKeepingUp(engine, recorder);
  const std::uint64_t allocations = test::allocationsOnThisThread - before;
  recorder.finish();

  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(recorder.status().lastError.empty()) << recorder.status().lastError;
  EXPECT_GE(recorder.status().samplesWritten, 2000u * test::SteadyEngine::kCameras);
  // Every sample's message went into the take's JSONL.
  std::size_t lines = 0;
  for (const auto& entry : std::filesystem::directory_iterator(takes.path())) {
    if (entry.path().extension() != ".jsonl") continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) ++lines;
  }
  EXPECT_EQ(lines, recorder.status().samplesWritten);
}

}  // namespace
}  // namespace tarvo
