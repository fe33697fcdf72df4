// Live health for the operator: how many values per second each encoder receives (every kind of
// input: the engine's Parameter counts each set of an encoder's raw value), how many datagrams per
// second each output sends, how many a slow destination could not take (dropped) and how many sends
// failed in the last second, and the tick rate the
// worker achieves. Read from the engine's running totals once a frame (rate_meter.h).
//
// Threads: the GUI thread. The encoders' totals come from the frame's copy of the engine; the output
// and tick totals are atomics read without any lock.
#pragma once

#include <string>
#include <unordered_map>

#include "ui/rate_meter.h"

namespace tarvo {
class Application;
class EncoderManager;
struct EngineSnapshot;
class SampleOutput;
}  // namespace tarvo

namespace tarvo::ui {

struct OutputHealth {
  RateMeter sent;     // datagrams handed to the network
  RateMeter dropped;  // datagrams a full send buffer turned away
  RateMeter errors;   // sends that failed
};

class LiveHealth {
 public:
  // Once a frame, `now` in seconds on the elapsed clock.
  void update(Application& app, const EngineSnapshot& view, double now);
  // The same for the engine alone (tests): ticks and encoders.
  void updateEngine(const EncoderManager& manager, const EngineSnapshot& view, double now);
  void updateOutput(const SampleOutput& output, double now);

  const RateMeter& ticks() const { return ticks_; }
  // Measures for one output; a fresh, unmeasured one before the output is first seen.
  const OutputHealth& output(const SampleOutput& output) const;
  // Values per second received by the encoder of that name; 0 for one not measured yet.
  double valuesPerSecond(const std::string& encoderName) const;

 private:
  RateMeter ticks_;
  std::unordered_map<const SampleOutput*, OutputHealth> outputs_;
  // Keyed by the encoder's name; meters of encoders no longer in the list are dropped.
  std::unordered_map<std::string, RateMeter> encoders_;
};

// "Sent 500 datagrams/s, 3 dropped, 0 send errors in the last second".
std::string outputHealthText(const OutputHealth& health);
// "1000 ticks/s"; "-- ticks/s" before the first second was measured.
std::string tickRateText(const RateMeter& ticks);
// "100/s" for an encoder's values.
std::string valuesPerSecondText(double perSecond);

// One line under an output's section: the health text in the heading colour, or in the waiting
// colour while datagrams are dropped or sends fail.
void drawOutputHealth(const OutputHealth& health);

}  // namespace tarvo::ui
