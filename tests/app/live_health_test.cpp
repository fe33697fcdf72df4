// Per-second figures from running totals: the rate meter's windows as a table of (total, time)
// readings, and the live health of an engine's encoders and an output read once a "frame".
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/encoder_manager.h"
#include "model/sample_output.h"
#include "app/live_health.h"
#include "app/rate_meter.h"

namespace tarvo {
namespace {

TEST(RateMeter, WindowsOfAtLeastASecond) {
  struct Reading {
    std::uint64_t total;
    double now;
    double perSecond;        // after this reading
    std::uint64_t lastCount; // after this reading
  };
  const std::vector<Reading> readings = {
      {500, 10.0, 0, 0},      // starts the first window
      {700, 10.5, 0, 0},      // window not over
      {1500, 11.0, 1000, 1000},
      {1500, 11.5, 1000, 1000},
      {1500, 12.25, 0, 0},    // nothing counted for 1.25 s
      {1750, 14.75, 100, 250}, // a long gap between frames: averaged over it
      {3, 15.0, 100, 250},    // the counter started again: a new window, the last figure kept
      {103, 16.0, 100, 100},
  };
  RateMeter meter;
  for (const Reading& r : readings) {
    meter.update(r.total, r.now);
    EXPECT_DOUBLE_EQ(meter.perSecond(), r.perSecond) << "at " << r.now;
    EXPECT_EQ(meter.lastCount(), r.lastCount) << "at " << r.now;
  }
  EXPECT_TRUE(meter.measured());
}

class FakeOutput : public SampleOutput {
 public:
  void send(const CameraSample&) override {}
};

// Grid points skipped by a worker stall longer than it makes up show beside the tick rate.
TEST(LiveHealth, MissedTicksShowBesideTheTickRate) {
  EncoderManager manager;
  manager.outputer.outputRate.set(1000);
  LiveHealth health;
  health.updateEngine(manager, manager.snapshot(), 1.0);
  manager.tickDecision(1000);
  manager.tickDecision(20000);  // a 19-ms stall: 18 grid points skipped, one tick
  for (std::uint64_t t = 21000; t <= 999000; t += 1000) manager.tickDecision(t);
  health.updateEngine(manager, manager.snapshot(), 2.0);
  EXPECT_EQ(tickRateText(health), "981 ticks/s, 18 missed");
  health.updateEngine(manager, manager.snapshot(), 3.0);
  EXPECT_EQ(tickRateText(health), "0 ticks/s");

  // Held ticks dropped overdue (the worker held up past the make-up limit) never left either.
  EncoderManager held;
  LiveHealth heldHealth;
  heldHealth.updateEngine(held, held.snapshot(), 1.0);
  for (std::uint64_t t : {1000u, 2000u, 3000u}) held.tick(t);
  EXPECT_TRUE(held.release(20000));  // the two older ones dropped, the newest leaves
  heldHealth.updateEngine(held, held.snapshot(), 2.0);
  EXPECT_EQ(tickRateText(heldHealth), "3 ticks/s, 2 missed");
}

TEST(LiveHealth, ValuesTicksDatagramsAndErrorsPerSecond) {
  EncoderManager manager;
  for (const char* name : {"None", "Tessaro 1", "Corvane 2"}) {
    auto encoder = std::make_unique<EncoderObject>();
    encoder->name = name;
    manager.addEncoder(std::move(encoder));
  }
  FakeOutput output;
  LiveHealth health;
  EXPECT_EQ(tickRateText(health.ticks()), "-- ticks/s");
  health.updateEngine(manager, manager.snapshot(), 1.0);
  health.updateOutput(output, 1.0);

  for (int i = 0; i < 250; ++i) manager.encoders()[1]->rawValue.set(i);
  manager.encoders()[2]->rawValue.set(7);
  for (std::uint64_t t = 1; t <= 1000; ++t) manager.tick(t);
  for (int i = 0; i < 500; ++i) output.counters.count(12);
  for (int i = 0; i < 3; ++i) output.counters.count(-1);
  output.counters.countBatch(0, 7, 0);
  health.updateEngine(manager, manager.snapshot(), 2.0);
  health.updateOutput(output, 2.0);

  EXPECT_DOUBLE_EQ(health.valuesPerSecond("Tessaro 1"), 250);
  EXPECT_DOUBLE_EQ(health.valuesPerSecond("Corvane 2"), 1);
  EXPECT_DOUBLE_EQ(health.valuesPerSecond("None"), 0);
  EXPECT_EQ(valuesPerSecondText(health.valuesPerSecond("Tessaro 1")), "250/s");
  EXPECT_EQ(tickRateText(health), "1000 ticks/s");
  EXPECT_EQ(outputHealthText(health.output(output)), "Sent 500 datagrams/s, 7 dropped, 3 send errors in the last second");

  // A quiet second: the errors of the second before are no longer "in the last second".
  health.updateEngine(manager, manager.snapshot(), 3.0);
  health.updateOutput(output, 3.0);
  EXPECT_EQ(outputHealthText(health.output(output)), "Sent 0 datagrams/s, 0 dropped, 0 send errors in the last second");

  // A removed encoder's meter goes; an output not seen yet reads as unmeasured.
  manager.retireEncoder(manager.encoders().back().get());
  health.updateEngine(manager, manager.snapshot(), 4.0);
  FakeOutput other;
  EXPECT_FALSE(health.output(other).sent.measured());
}

}  // namespace
}  // namespace tarvo
