// Live health for the operator: how many values per second each encoder receives (every kind of
// input: the engine's Parameter counts each set of an encoder's raw value), how many datagrams per
// second each output sends, how many a slow destination could not take (dropped) and how many sends
// failed in the last second, and the tick rate the worker achieves. Read from the engine's running
// totals once a frame of the window, or once a pass of the headless loop (rate_meter.h).
//
// Threads: the main thread (Application::update); a copy goes out with each AppSnapshot. The encoders'
// totals come from a copy of the engine (snapshot()); the output and tick totals are atomics read
// without any lock.
#pragma once

#include <string>
#include <unordered_map>

#include "app/rate_meter.h"

namespace tarvo {
class Application;
class EncoderManager;
struct AppSnapshot;
struct EngineSnapshot;
class SampleOutput;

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
  // Ticks whose samples never left: free-run grid points skipped by a stall longer than the worker
  // makes up, and held ticks dropped overdue (after a lower delay, or a stall).
  const RateMeter& missedTicks() const { return missedTicks_; }
  // Measures for one output; a fresh, unmeasured one before the output is first seen.
  const OutputHealth& output(const SampleOutput& output) const;
  // Values per second received by the encoder of that name; 0 for one not measured yet.
  double valuesPerSecond(const std::string& encoderName) const;

 private:
  RateMeter ticks_;
  RateMeter missedTicks_;
  std::unordered_map<const SampleOutput*, OutputHealth> outputs_;
  // Keyed by the encoder's name; meters of encoders no longer in the list are dropped.
  std::unordered_map<std::string, RateMeter> encoders_;
};

// "Sent 500 datagrams/s, 3 dropped, 0 send errors in the last second".
std::string outputHealthText(const OutputHealth& health);
// "1000 ticks/s"; "-- ticks/s" before the first second was measured; "994 ticks/s, 6 missed" when
// ticks were skipped or dropped in the last second.
std::string tickRateText(const RateMeter& ticks, const RateMeter& missed = RateMeter());
std::string tickRateText(const LiveHealth& health);
// "100/s" for an encoder's values.
std::string valuesPerSecondText(double perSecond);

// True while the output drops datagrams or its sends fail (the window shows it in the warning colour).
bool outputTroubled(const OutputHealth& health);

// The headless status line (--status), printed every 2 s: ticks/s; per output datagrams/s, with the
// drops and errors of the last second when there are any; every encoder with its value and values/s;
// the timecode, with "(LTC)" after it while LTC stamps the samples. "500 ticks/s | TARVO 2 500/s | OSC 0/s | OpenTrackIO 500/s | FreeD 0/s |
// encoders: USB CDC COM3 5120 (100/s) | TC 10:00:07:12"
std::string statusLine(const AppSnapshot& view);

}  // namespace tarvo
