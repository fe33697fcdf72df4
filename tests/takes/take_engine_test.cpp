// A take played through the real engine (tick grid, delay line, release) with the worker's iterations
// simulated: every sample of the take leaves once, in order, from its first sample on, whatever the
// phase of the tick grid, the send jitter the recording's timestamps carry, a worker held up just
// after the take starts (with and without an output delay) or just after it ends (its last samples
// still waiting out the delay), and whether the grid was running before it.
#include <gtest/gtest.h>

#include <random>

#include "engine/encoder_manager.h"
#include "takes/take_player.h"

namespace tarvo {
namespace {

struct Capture : SampleOutput {
  void setTiming(const TickTiming&) override {}
  void send(const CameraSample& s) override { raws.push_back(s.focusRaw); }
  std::vector<std::int32_t> raws;
};

TEST(TakeThroughTheEngineTest, EverySampleLeavesFromTheFirst) {
  struct Case {
    int before;           // worker iterations before the take starts (0: the grid not running yet)
    std::uint64_t stall;  // microseconds the worker is held up two iterations into the take
    float delay = 0;      // the output delay (seconds)
    bool atEnd = false;   // held up once the take has ended instead (its last ticks still held)
  };
  std::vector<Case> cases;
  for (int before : {0, 1, 20})
    for (std::uint64_t stall : {0u, 4000u, 8000u, 12000u, 30000u}) cases.push_back({before, stall});
  // Held up with samples waiting for their delay: the overdue ticks of a played take still leave.
  for (std::uint64_t stall : {12000u, 30000u}) cases.push_back({20, stall, 0.1f});
  // Held up just after the player has handed out the take's last sample, with ticks of the take still
  // waiting for their delay: they leave too, late, rather than being dropped as overdue.
  for (std::uint64_t stall : {12000u, 30000u}) cases.push_back({20, stall, 0.1f, true});
  for (const Case& c : cases)
  for (unsigned seed = 1; seed <= 50; ++seed) {
    const int before = c.before;
    const std::uint64_t stall = c.stall;
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::uint64_t> sendJitter(0, 1500), loopJitter(0, 300), phase(0, 4999);
    // Recorded at 200 samples a second: each sample's timestamp is its send time, a little after its tick.
    std::vector<PlayedSample> take(120);
    for (std::size_t i = 0; i < take.size(); ++i) {
      take[i].sample.cameraName = "Camera 1";
      take[i].sample.focusRaw = 1000 + static_cast<std::int32_t>(i);
      take[i].sample.focusAssigned = true;
      take[i].timeMicros = 1700000000000000ull + i * 5000 + sendJitter(random);
    }
    const std::uint64_t first = take[0].timeMicros;
    std::uint64_t last = 0;
    for (PlayedSample& p : take) last = p.timeMicros = std::max(p.timeMicros - std::min(p.timeMicros, first), last);

    EncoderManager m;
    Capture out;
    m.addOutput(&out);
    m.outputer.outputRate.set(200);
    m.outputDelay.set(c.delay);
    m.addCamera("Camera 1", {"", "", ""});
    TakePlayer player;
    m.setSampleSource(&player);
    std::uint64_t now = 1000000 + phase(random);
    const auto iterate = [&](int n) {
      for (int i = 0; i < n; ++i) {
        m.tickDecision(now);
        if (m.release(now + 50)) m.sendReleased();
        now += 1000 + loopJitter(random);
      }
    };
    iterate(before);  // the engine's grid is running when the take starts, or not yet
    player.play(take);
    ASSERT_TRUE(player.waitLoaded(5000));
    iterate(c.delay > 0 ? 150 : 2);  // with a delay: held up once samples wait to leave
    for (int i = 0; c.atEnd && player.active() && i < 5000; ++i) iterate(1);
    now += stall;
    iterate(1200);
    ASSERT_FALSE(player.active()) << seed;
    // The live camera's samples (raw 0) before and after the take, the take's in between.
    std::vector<std::int32_t> played;
    for (std::int32_t raw : out.raws)
      if (raw >= 1000) played.push_back(raw);
    std::vector<std::int32_t> expected(take.size());
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = 1000 + static_cast<std::int32_t>(i);
    ASSERT_EQ(played, expected) << "seed " << seed << " stall " << stall << " before " << before << " delay " << c.delay
                                << (c.atEnd ? " at the end" : "");
  }
}

}  // namespace
}  // namespace tarvo
