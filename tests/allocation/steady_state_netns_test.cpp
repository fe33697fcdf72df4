// No allocation per sample once the engine and its three network outputs run steadily: each output
// with one unicast destination on 127.0.0.1, the two groups on loopback.
#include <gtest/gtest.h>

#include <cstdlib>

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

}  // namespace
}  // namespace tarvo
