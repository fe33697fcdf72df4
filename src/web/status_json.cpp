/*
 * Turns an application snapshot into the JSON documents and the status event that the web API
 * sends. The functions read only the snapshot passed to them and keep no state, so they need no
 * lock of their own. The key functions also give the router its words for outputs and axes, so
 * changing a string here changes the request paths as well as the answers.
 */
#include "web/status_json.h"

#include <filesystem>

#include "platform/utf8.h"
#include "platform/utf8_path.h"

namespace tarvo::web {
namespace {

using nlohmann::json;

// json::dump() throws on a string that is not valid UTF-8, so one bad name would cost the whole
// document; such a value is passed through validUtf8() and a valid one is kept as it is.
json text(const std::string& value) { return isValidUtf8(value) ? json(value) : json(validUtf8(value)); }

// Clients get null for "nothing assigned", whether the snapshot holds an empty string or the word
// "None".
json nameOrNull(const std::string& value) { return value.empty() || value == "None" ? json(nullptr) : text(value); }

// FreeRun leaves the switch and shares the final return with any value outside the enumeration, so
// the result is never null.
const char* timecodeSourceKey(TimecodeSourceKind source) {
  switch (source) {
    case TimecodeSourceKind::Device: return "device";
    case TimecodeSourceKind::Ltc: return "ltc";
    case TimecodeSourceKind::FreeRun: break;
  }
  return "free-run";
}

std::string fileNameOf(const std::string& path) {
  return pathToUtf8(pathFromUtf8(path).filename());
}

}  // namespace

// These words are matched exactly in /api/outputs/{output}/... and are the keys of "outputs" in
// the status.
const char* outputKey(OutputKind kind) {
  switch (kind) {
    case OutputKind::Osc: return "osc";
    case OutputKind::OpenTrackIO: return "opentrackio";
    case OutputKind::FreeD: return "freed";
    case OutputKind::Tarvo2: break;
  }
  return "tarvo2";
}

// Used both as the key of a camera's channel in the status and as the axis segment of a request
// path.
const char* axisKey(LensAxis axis) {
  switch (axis) {
    case LensAxis::Iris: return "iris";
    case LensAxis::Zoom: return "zoom";
    case LensAxis::Focus: break;
  }
  return "focus";
}

// The unit of a mapped value; statusJson() sends it only together with such a value, never beside
// a raw reading alone.
const char* axisUnit(LensAxis axis) {
  switch (axis) {
    case LensAxis::Iris: return "f-stop";
    case LensAxis::Zoom: return "mm";
    case LensAxis::Focus: break;
  }
  return "cm";
}

json statusJson(const AppSnapshot& view) {
  const EngineSnapshot& engine = view.engine;
  json status;
  status["version"] = view.version;
  status["uptimeSeconds"] = view.uptimeSeconds;
  // The delay is held in seconds as a float and shown in milliseconds, so it can differ slightly
  // from what was set: 40 ms is stored as 0.04 and shown as about 39.999999.
  status["ticks"] = {{"perSecond", view.health.ticks().perSecond()},
                     {"missed", view.health.missedTicks().perSecond()},
                     {"outputRate", view.settings.outputRate.value},
                     {"delayMs", static_cast<double>(view.settings.outputDelay.value) * 1000.0}};
  status["timecode"] = {{"text", engine.currentTimecode},
                        {"source", timecodeSourceKey(engine.timecodeSource)},
                        {"frameRate", {{"num", engine.frameRateNumerator}, {"denom", engine.frameRateDenominator}}},
                        {"dropFrame", engine.dropFrame}};
  json cameras = json::array();
  for (const CameraView& camera : engine.cameras) {
    json row;
    row["name"] = text(camera.name);
    for (LensAxis axis : kLensAxes) {
      // The axis's numeric value indexes the camera's per-axis arrays, so the enumeration and
      // those arrays must keep the same order.
      const auto i = static_cast<std::size_t>(axis);
      // Starts with null for the readings, so a client finds the same four keys whatever is known
      // about the axis.
      json channel = {{"encoder", nameOrNull(camera.encoderNames[i])}, {"raw", nullptr}, {"value", nullptr}, {"unit", nullptr}};
      // Fills the channel in stages. With a position count of 0 everything but the encoder stays
      // null; with 1 and no mapping, raw is set while value and unit stay null; with a mapping all
      // are set.
      if (camera.positions[i] > 0) {
        channel["raw"] = camera.raw[i];
        if (camera.mapped[i]) {
          channel["value"] = camera.value[i];
          channel["unit"] = axisUnit(axis);
        }
      }
      row[axisKey(axis)] = std::move(channel);
    }
    row["lensFile"] = nameOrNull(camera.lensFileName);
    cameras.push_back(std::move(row));
  }
  status["cameras"] = std::move(cameras);
  json encoders = json::array();
  // Entry 0 is left out, to match encoderExists() in the router. Comparing i with size() instead
  // of subtracting 1 keeps an empty list from wrapping round.
  for (std::size_t i = 1; i < engine.encoders.size(); ++i) {
    const EncoderView& encoder = engine.encoders[i];
    encoders.push_back({{"name", text(encoder.name)},
                        {"family", encoder.family},
                        {"raw", encoder.rawValue},
                        {"valuesPerSecond", view.health.valuesPerSecond(encoder.name)},
                        {"lensMap", nameOrNull(encoder.lensMapName)}});
  }
  status["encoders"] = std::move(encoders);
  json outputs = json::object();
  // An output without destinations still appears, with an empty array, so clients can rely on the
  // key being there.
  for (OutputKind kind : kOutputKinds) {
    const OutputView& output = view.outputs.output(kind);
    json destinations = json::array();
    for (const std::string& destination : output.destinations) destinations.push_back(text(destination));
    outputs[outputKey(kind)] = {{"datagramsPerSecond", output.health.sent.perSecond()},
                                       {"dropped", output.health.dropped.perSecond()},
                                       {"sendErrors", output.health.errors.perSecond()},
                                       {"destinations", std::move(destinations)}};
  }
  status["outputs"] = std::move(outputs);
  // Loading is tested before playing, so a take that is both shows as "loading". The "playing"
  // member is the name of the played take or null, not a flag.
  status["take"] = {{"recording", view.take.recording},
                    {"name", view.take.takeName.empty() ? json(nullptr) : text(view.take.takeName)},
                    {"elapsedSeconds", view.take.elapsedSeconds},
                    {"error", view.take.lastError.empty() ? json(nullptr) : text(view.take.lastError)},
                    {"playback", view.take.loading ? "loading" : view.take.playing ? "playing" : "idle"},
                    {"playing", view.take.playName.empty() ? json(nullptr) : text(view.take.playName)},
                    {"playError", view.take.playError.empty() ? json(nullptr) : text(view.take.playError)}};
  status["slowestFrameMs"] = view.slowestFrameMillis;
  return status;
}

json lensMapsJson(const AppSnapshot& view) {
  json names = json::array();
  // Skips entry 0, so the list holds exactly the names that a lens map assignment accepts.
  for (std::size_t i = 1; i < view.engine.lensMapNames.size(); ++i) names.push_back(text(view.engine.lensMapNames[i]));
  return {{"lensMaps", std::move(names)}};
}

json lensFilesJson(const AppSnapshot& view) {
  json files = json::array();
  // Runs from the first entry and includes unusable files, each with its problem; for a usable
  // file the problem is null whatever text the snapshot holds.
  for (const LensFileView& file : view.engine.lensFiles) {
    json columns = json::array();
    for (const std::string& column : file.columns) columns.push_back(column);
    files.push_back({{"name", text(file.name)},
                     {"usable", file.usable},
                     {"problem", file.usable ? json(nullptr) : text(file.problem)},
                     {"zooms", file.zoomCount},
                     {"focuses", file.focusCount},
                     {"make", nameOrNull(file.make)},
                     {"model", nameOrNull(file.model)},
                     {"serialNumber", nameOrNull(file.serialNumber)},
                     {"columns", std::move(columns)}});
  }
  return {{"lensFiles", std::move(files)}};
}

json takesJson(const AppSnapshot& view) {
  json takes = json::array();
  for (const TakeListEntry& take : view.take.takes) {
    json cameras = json::array();
    for (const std::string& camera : take.cameras) cameras.push_back(text(camera));
    json files = json::array();
    // Sends the bare file name and not the server's path. It is also the name that GET
    // /api/takes/{file} looks up, so the two must be derived in the same way.
    for (const std::string& file : take.files) files.push_back(text(fileNameOf(file)));
    takes.push_back({{"name", text(take.name)},
                     {"lengthSeconds", take.seconds},
                     {"cameras", std::move(cameras)},
                     {"files", std::move(files)}});
  }
  return {{"takes", std::move(takes)}};
}

// One server-sent event, ended by the blank line. The JSON must stay on the single data line:
// dump() without an indent adds no line breaks and escapes those inside strings.
std::string statusEvent(const AppSnapshot& view) {
  return "event: status\ndata: " + statusJson(view).dump() + "\n\n";
}

}  // namespace tarvo::web
