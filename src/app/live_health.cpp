/*
 * Turns running totals into per-second figures and into the texts that show them. Each update
 * passes the current totals and one shared time to the meters, which change their figures only
 * when a window ends; the text functions just read those figures and can be called at any time
 * between updates. Encoder totals come from the engine view, tick totals from the manager, and
 * output totals from each sender's counters.
 */
#include "app/live_health.h"

#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "app/app_snapshot.h"
#include "app/application.h"
#include "engine/encoder_manager.h"
#include "engine/engine_snapshot.h"
#include "model/sample_output.h"

namespace tarvo {
namespace {

std::string wholeNumber(double value) {
  char text[32];
  // Rounds first because %.0f alone may take halves to the even number: 2.5 would print as 2, not
  // 3.
  std::snprintf(text, sizeof text, "%.0f", std::round(value));
  return text;
}

}  // namespace

void LiveHealth::update(Application& app, const EngineSnapshot& view, double now) {
  updateEngine(app.manager, view, now);
  updateOutput(app.openTrackIOSender, now);
  updateOutput(app.oscSender, now);
  updateOutput(app.tarvo2Sender, now);
  updateOutput(app.freeDSender, now);
}

void LiveHealth::updateEngine(const EncoderManager& manager, const EngineSnapshot& view, double now) {
  // A total of 1000 at 10.0 s and 1510 at 11.02 s gives 510 / 1.02 = 500 ticks per second.
  ticks_.update(manager.ticksMade(), now);
  missedTicks_.update(manager.ticksMissed() + manager.ticksDropped(), now);
  std::unordered_set<std::string> seen;
  for (const EncoderView& encoder : view.encoders) {
    encoders_[encoder.name].update(encoder.valueCount, now);
    seen.insert(encoder.name);
  }
  // Without this, meters of removed or renamed encoders would pile up. An encoder that comes back
  // starts with a new meter and reads 0 until its first window ends.
  std::erase_if(encoders_, [&](const auto& entry) { return !seen.contains(entry.first); });
}

void LiveHealth::updateOutput(const SampleOutput& output, double now) {
  // The meters are keyed by the output's address and made on first use, so an output must stay at
  // one address to keep its figures.
  OutputHealth& health = outputs_[&output];
  // Relaxed loads are enough: each total is measured by itself, and no other data is read on the
  // strength of it.
  health.sent.update(output.counters.datagramsSent.load(std::memory_order_relaxed), now);
  health.dropped.update(output.counters.datagramsDropped.load(std::memory_order_relaxed), now);
  health.errors.update(output.counters.sendErrors.load(std::memory_order_relaxed), now);
}

const OutputHealth& LiveHealth::output(const SampleOutput& output) const {
  // Static, so the reference returned for an unknown output stays valid after the call.
  static const OutputHealth kUnseen;
  const auto found = outputs_.find(&output);
  return found == outputs_.end() ? kUnseen : found->second;
}

double LiveHealth::valuesPerSecond(const std::string& encoderName) const {
  const auto found = encoders_.find(encoderName);
  return found == encoders_.end() ? 0.0 : found->second.perSecond();
}

std::string outputHealthText(const OutputHealth& health) {
  // Drops and errors are shown as counts, not rates: one drop in a 2.5 s window would be 0.4 per
  // second and round to 0.
  return "Sent " + wholeNumber(health.sent.perSecond()) + " datagrams/s, " + std::to_string(health.dropped.lastCount()) +
         " dropped, " + std::to_string(health.errors.lastCount()) + " send errors in the last second";
}

std::string tickRateText(const RateMeter& ticks, const RateMeter& missed) {
  // measured() tells a rate not known yet, shown as --, from a true rate of 0.
  std::string text = (ticks.measured() ? wholeNumber(ticks.perSecond()) : std::string("--")) + " ticks/s";
  if (missed.lastCount() > 0) text += ", " + std::to_string(missed.lastCount()) + " missed";
  return text;
}

std::string tickRateText(const LiveHealth& health) { return tickRateText(health.ticks(), health.missedTicks()); }

std::string valuesPerSecondText(double perSecond) { return wholeNumber(perSecond) + "/s"; }

bool outputTroubled(const OutputHealth& health) { return health.errors.lastCount() > 0 || health.dropped.lastCount() > 0; }

std::string statusLine(const AppSnapshot& view) {
  std::string line = tickRateText(view.health);
  for (const OutputView& output : view.outputs.outputs) {
    const OutputHealth& figures = output.health;
    line += std::string(" | ") + outputTitle(output.kind) + " " + wholeNumber(figures.sent.perSecond()) + "/s";
    if (figures.dropped.lastCount() > 0) line += ", " + std::to_string(figures.dropped.lastCount()) + " dropped";
    if (figures.errors.lastCount() > 0) line += ", " + std::to_string(figures.errors.lastCount()) + " errors";
  }
  const std::vector<EncoderView>& encoders = view.engine.encoders;
  line += " | encoders:";
  // The entry at index 0 is left out of the line, so a list holding only that entry reads as none.
  if (encoders.size() <= 1) line += " none";
  for (std::size_t i = 1; i < encoders.size(); ++i) {
    const EncoderView& encoder = encoders[i];
    line += (i > 1 ? ", " : " ") + encoder.name + " " + std::to_string(encoder.rawValue) + " (" +
            valuesPerSecondText(view.health.valuesPerSecond(encoder.name)) + ")";
  }
  const std::string& timecode = view.engine.currentTimecode;
  line += " | TC " + (timecode.empty() ? std::string("--:--:--:--") : timecode);
  if (view.ltc.inUse) line += " (LTC)";
  if (view.take.loading) line += " | loading take " + view.take.playName;
  if (view.take.playing) line += " | playing take " + view.take.playName;
  line += " | slowest frame " + wholeNumber(view.slowestFrameMillis) + " ms";
  return line;
}

}  // namespace tarvo
