/*
 * Matches a request's decoded path and method to a handler, checks names and values against a
 * snapshot, posts commands and turns their results into JSON answers. A handler returns at the
 * first check that fails, so a rejected body posts nothing. Commands are posted in run() alone,
 * which waits for the result and then, through snapshotAfter(), for a newer snapshot. The methods
 * are const and change no member, so concurrent requests share just the three callables given to
 * the constructor. Another request can overtake a snapshot check, which is why the command's own
 * result is still read afterwards.
 */
#include "web/api_router.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/utf8.h"
#include "platform/utf8_path.h"
#include "web/status_json.h"

namespace tarvo::web {
namespace {

using nlohmann::json;

// Counts arrays and objects together: a body with 16 nested brackets passes, the 17th open one is
// refused.
constexpr int kMaxJsonDepth = 16;
// In bytes after percent-decoding, not in characters; handle() applies it to every path segment
// and postCamera() to a new name.
constexpr std::size_t kMaxNameBytes = 256;

ApiResponse jsonAnswer(int status, const json& body) { return {status, body.dump(), {}, {}}; }
// The reason can quote text from the request or the application, and json::dump() throws on a
// string that is not UTF-8, so it goes through validUtf8() first.
ApiResponse error(int status, const std::string& why) { return jsonAnswer(status, {{"error", validUtf8(why)}}); }
ApiResponse ok() { return jsonAnswer(200, json::object()); }

// The value 0 to 15 of a hex digit in either case, or -1 for another character, so a caller must
// test for a negative result before combining digits.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The body as a JSON object; a reason for 400 when it is not one.
std::optional<json> objectBody(const std::string& body, std::string& why) {
  // Runs on the raw text before the parser builds anything, so an over-deep body costs one scan
  // and no tree of values.
  if (!jsonDepthWithin(body, kMaxJsonDepth)) {
    why = "the body is not JSON (or nests deeper than " + std::to_string(kMaxJsonDepth) + " levels)";
    return {};
  }
  // The last argument turns parser exceptions off: malformed text, an empty body included, comes
  // back as a discarded value, which the next test catches.
  json value = json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    why = "the body is not a JSON object";
    return {};
  }
  return value;
}

// A name member: a string, or null when `nullable` ("" for null); a reason when neither.
std::optional<std::string> nameMember(const json& body, const char* key, bool nullable, std::string& why) {
  // A missing member is an error even when null is allowed, so a misspelt key cannot pass for a
  // request to clear the assignment.
  const auto found = body.find(key);
  if (found == body.end()) {
    why = std::string("\"") + key + "\" is missing";
    return {};
  }
  // Null and "" become the same result here; callers that allow null skip their existence check
  // for it and post an empty name.
  if (found->is_null() && nullable) return std::string();
  if (!found->is_string()) {
    why = std::string("\"") + key + (nullable ? "\" must be a text or null" : "\" must be a text");
    return {};
  }
  return found->get<std::string>();
}

// The pointer leads into the snapshot's own list, so it is valid only while the caller keeps that
// snapshot alive. The comparison is exact, and the first of equal names wins.
const CameraView* cameraNamed(const AppSnapshot& view, const std::string& name) {
  for (const CameraView& camera : view.engine.cameras)
    if (camera.name == name) return &camera;
  return nullptr;
}

bool encoderExists(const AppSnapshot& view, const std::string& name) {
  // Entry 0 is passed over, as statusJson() does when it lists the encoders, so a client can name
  // just what it was shown. With an empty list the loop does not run.
  for (std::size_t i = 1; i < view.engine.encoders.size(); ++i)
    if (view.engine.encoders[i].name == name) return true;
  return false;
}

bool lensMapExists(const AppSnapshot& view, const std::string& name) {
  // Starts at 1 for the same reason: lensMapsJson() leaves out entry 0 as well.
  for (std::size_t i = 1; i < view.engine.lensMapNames.size(); ++i)
    if (view.engine.lensMapNames[i] == name) return true;
  return false;
}

// The reverse of outputKey(), searched through that function so that paths and the status document
// share one spelling. Case matters: "OSC" finds nothing.
std::optional<OutputKind> outputNamed(const std::string& key) {
  for (OutputKind kind : kOutputKinds)
    if (key == outputKey(kind)) return kind;
  return {};
}

// The reverse of axisKey(), kept in step with it in the same way.
std::optional<LensAxis> axisNamed(const std::string& key) {
  for (LensAxis axis : kLensAxes)
    if (key == axisKey(axis)) return axis;
  return {};
}

// "host:port" with a port from 1 to 65535 and a host without spaces or slashes.
bool destinationText(const std::string& text) {
  // The last colon splits the text, so a host may itself contain colons. Both sides must be
  // non-empty: ":6000" and "cam:" are refused here.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() || text.size() > 260) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Compared as unsigned, so bytes from 0x80 up are not mistaken for control characters; they
    // are let through.
    if (c <= 0x20 || c == '/' || c == '\\' || c == 0x7F) return false;
  }
  int port = 0;
  for (std::size_t i = colon + 1; i < text.size(); ++i) {
    // i - colon is the digit's place counted from 1. In "cam:6000" the colon is at 3 and the
    // digits have places 1 to 4. A sixth digit is refused, so port never exceeds 99999 and the int
    // cannot overflow before the range test.
    if (text[i] < '0' || text[i] > '9' || i - colon > 5) return false;
    port = port * 10 + (text[i] - '0');
  }
  return port >= 1 && port <= 65535;
}

// The extension is compared exactly, so ".CSV" falls through to the general binary type.
std::string contentTypeOf(const std::filesystem::path& file) {
  const std::string extension = pathToUtf8(file.extension());
  if (extension == ".csv") return "text/csv; charset=utf-8";
  if (extension == ".jsonl") return "application/x-ndjson; charset=utf-8";
  if (extension == ".usda") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

std::optional<std::string> decodePathSegment(std::string_view segment) {
  std::string decoded;
  decoded.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      decoded += segment[i];
      continue;
    }
    // Both digits must lie inside the segment. "%4" has size 2, and 0 + 2 >= 2 refuses it; "%41"
    // has size 3 and passes.
    if (i + 2 >= segment.size()) return {};
    const int high = hexValue(segment[i + 1]);
    const int low = hexValue(segment[i + 2]);
    if (high < 0 || low < 0) return {};
    // "%2F" gives 2 * 16 + 15 = 47, a slash. It stays in the name, because the path was split
    // before decoding.
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own step then moves past them to the next character.
    i += 2;
  }
  // Checked on the whole result, not per escape, since one character may be spread over several:
  // "%C3%A9" is valid only as a pair.
  if (!isValidUtf8(decoded)) return {};
  for (char c : decoded)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return {};
  return decoded;
}

// Splits at each slash first and decodes afterwards, so "/api/cameras/A%2FB" has three segments
// and the last is "A/B". Empty segments are kept: "/" gives one empty segment, and a trailing
// slash adds one at the end.
std::optional<std::vector<std::string>> pathSegments(std::string_view path) {
  if (path.empty() || path.front() != '/') return {};
  path.remove_prefix(1);
  std::vector<std::string> segments;
  while (true) {
    const std::size_t slash = path.find('/');
    // For the last segment slash is npos, and substr() then takes all that is left.
    std::optional<std::string> segment = decodePathSegment(path.substr(0, slash));
    if (!segment) return {};
    segments.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

// Counts brackets without checking that they match or that the text is JSON; judging that is left
// to the parser. Brackets inside strings do not count.
bool jsonDepthWithin(std::string_view text, int limit) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Skips the escaped character, so the quote in \" does not end the string and the brackets
      // after it are still taken as text.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

// A default-built Answer means "no answer", which is what run() returns on a timeout, a stop or a
// dropped command. Callers must test answered before they read result.
struct ApiRouter::Answer {
  bool answered = false;
  CommandResult result;
  std::uint64_t sequence = 0;  // of the snapshot current when the answer came
};

// None of the callables may be empty, since calling an empty std::function throws. The snapshot
// source must not return null either, because its result is dereferenced unchecked.
ApiRouter::ApiRouter(SnapshotSource snapshot, PostCommand post, std::chrono::milliseconds timeout,
                     std::function<bool()> stopping)
    : snapshot_(std::move(snapshot)), post_(std::move(post)), timeout_(timeout), stopping_(std::move(stopping)) {}

// Posts the command and waits for its result. Giving up does not withdraw the command: it is
// already posted and may still be carried out, so a 503 does not prove that nothing changed.
ApiRouter::Answer ApiRouter::run(AppCommand command) const {
  std::future<CommandResult> future = post_(std::move(command));
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  // Waits in slices of 20 ms rather than for the whole timeout, so that a stopping server is
  // noticed soon and does not hold its threads.
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (stopping_() || std::chrono::steady_clock::now() >= deadline) return {};
  }
  Answer answer;
  try {
    answer.result = future.get();
  } catch (const std::future_error&) {
    return {};  // dropped unanswered (the application went away)
  }
  answer.answered = true;
  // Read after the result has arrived. That snapshot may have been made before the change, so the
  // wait below asks for a strictly newer one: with 41 here it ends at 42 or later.
  answer.sequence = snapshot_()->sequence;
  // Answered once the change shows: a client's next request reads a snapshot that has it (a camera
  // just added can be assigned at once).
  snapshotAfter(answer.sequence);
  return answer;
}

// Polls every 5 ms and returns at once when a newer snapshot is already there. The deadline starts
// afresh with each call, apart from the one in run(). After a timeout or a stop the result may
// still be an old snapshot, and callers answer from it all the same.
std::shared_ptr<const AppSnapshot> ApiRouter::snapshotAfter(std::uint64_t sequence) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::shared_ptr<const AppSnapshot> view = snapshot_();
  while (view->sequence <= sequence && !stopping_() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    view = snapshot_();
  }
  return view;
}

namespace {

// Serves the routes that have nothing to report beyond success: {} with 200, or the application's
// reason with the refusal status.
ApiResponse fromResult(const CommandResult& result, int refusedStatus = 409) {
  return result.ok ? ok() : error(refusedStatus, result.error);
}

// Shared by the 503 answers, whichever way run() ended without a result.
constexpr const char* kNoAnswer = "the server did not answer in time";

}  // namespace

// Rejects unusable paths, then tries the routes from top to bottom; the first shape that fits
// decides the answer.
ApiResponse ApiRouter::handle(const ApiRequest& request) const {
  const std::optional<std::vector<std::string>> decoded = pathSegments(request.path);
  if (!decoded) return error(400, "the path is not valid percent-encoded UTF-8");
  const std::vector<std::string>& p = *decoded;
  if (p.size() < 2 || p[0] != "api") return error(404, "no such route");
  for (const std::string& segment : p)
    if (segment.size() > kMaxNameBytes) return error(404, "no such name");
  const std::string& m = request.method;
  // One snapshot serves the whole request. Holding it here keeps it alive while a handler blocks
  // in run(), so the references and camera pointers taken from it stay valid.
  const std::shared_ptr<const AppSnapshot> view = snapshot_();
  // Compares the segments after "api" with a shape in which "*" fits any text. {"cameras", "*"}
  // has 2 parts and needs p.size() == 3, so "*" is p[2]. The length test comes first and keeps
  // p[i] in range.
  const auto route = [&](std::initializer_list<const char*> shape) {
    if (shape.size() != p.size() - 1) return false;
    std::size_t i = 1;
    for (const char* part : shape) {
      if (part[0] != '*' && p[i] != part) return false;
      ++i;
    }
    return true;
  };
  // Tests the method once the path has matched, so a wrong one gives 405 instead of falling
  // through to 404. It also means that a shape can serve one method only.
  const auto only = [&](const char* method, auto&& answer) -> ApiResponse {
    if (m != method) return error(405, std::string("use ") + method + " here");
    return answer();
  };

  if (route({"status"})) return only("GET", [&] { return jsonAnswer(200, statusJson(*view)); });
  if (route({"lensmaps"})) return only("GET", [&] { return jsonAnswer(200, lensMapsJson(*view)); });
  if (route({"cameras"})) return only("POST", [&] { return postCamera(*view, request.body); });
  if (route({"cameras", "*"})) return only("DELETE", [&] { return deleteCamera(*view, p[2]); });
  if (route({"lensfiles"})) return only("GET", [&] { return jsonAnswer(200, lensFilesJson(*view)); });
  // Must stand before the {"cameras", "*", "*"} route, which would otherwise take "lensfile" for
  // an axis name and answer 404.
  if (route({"cameras", "*", "lensfile"})) return only("PUT", [&] { return putLensFile(*view, p[2], request.body); });
  if (route({"cameras", "*", "*"})) return only("PUT", [&] { return putAxis(*view, p[2], p[3], request.body); });
  if (route({"encoders", "*", "lensmap"})) return only("PUT", [&] { return putLensMap(*view, p[2], request.body); });
  if (route({"outputs", "*", "destinations"}))
    return only("POST", [&] { return postDestination(p[2], request.body); });
  if (route({"outputs", "*", "destinations", "*"}))
    return only("DELETE", [&] { return deleteDestination(*view, p[2], p[4]); });
  if (route({"settings"})) return only("PUT", [&] { return putSettings(*view, request.body); });
  if (route({"takes"})) return only("GET", [&] { return listTakes(); });
  // The fixed words "record" and "stop" must be tried before {"takes", "*"}, or they would be
  // looked up as file names.
  if (route({"takes", "record"})) return only("POST", [&] { return recordTake(request.body); });
  if (route({"takes", "stop"})) return only("POST", [&] { return stopTake(); });
  if (route({"takes", "*"})) return only("GET", [&] { return takeFile(p[2]); });
  return error(404, "no such route");
}

ApiResponse ApiRouter::putAxis(const AppSnapshot& view, const std::string& camera, const std::string& axis,
                               const std::string& body) const {
  const CameraView* found = cameraNamed(view, camera);
  if (found == nullptr) return error(404, "no camera \"" + camera + "\"");
  const std::optional<LensAxis> lensAxis = axisNamed(axis);
  if (!lensAxis) return error(404, "no axis \"" + axis + "\" (focus, iris or zoom)");
  std::string why;
  const std::optional<json> object = objectBody(body, why);
  if (!object) return error(400, why);
  const std::optional<std::string> encoder = nameMember(*object, "encoder", true, why);
  if (!encoder) return error(400, why);
  // An empty name, which is also what null becomes, skips the look-up and is posted as it is.
  if (!encoder->empty() && !encoderExists(view, *encoder)) return error(404, "no encoder \"" + *encoder + "\"");
  // The command carries the camera's id from the snapshot; the name in the path served only to
  // find it.
  const Answer answer = run(command::AssignEncoder{found->id, *lensAxis, *encoder});
  return answer.answered ? fromResult(answer.result) : error(503, kNoAnswer);
}

ApiResponse ApiRouter::putLensMap(const AppSnapshot& view, const std::string& encoder, const std::string& body) const {
  // The encoder in the path is checked before the body is read, so an unknown encoder gives 404
  // even when the body is malformed too.
  if (!encoderExists(view, encoder)) return error(404, "no encoder \"" + encoder + "\"");
  std::string why;
  const std::optional<json> object = objectBody(body, why);
  if (!object) return error(400, why);
  const std::optional<std::string> lensMap = nameMember(*object, "lensMap", true, why);
  if (!lensMap) return error(400, why);
  if (!lensMap->empty() && !lensMapExists(view, *lensMap)) return error(404, "no lens map \"" + *lensMap + "\"");
  const Answer answer = run(command::SetLensMap{encoder, *lensMap});
  return answer.answered ? fromResult(answer.result) : error(503, kNoAnswer);
}

ApiResponse ApiRouter::putLensFile(const AppSnapshot& view, const std::string& camera, const std::string& body) const {
  const CameraView* found = cameraNamed(view, camera);
  if (found == nullptr) return error(404, "no camera \"" + camera + "\"");
  std::string why;
  const std::optional<json> object = objectBody(body, why);
  if (!object) return error(400, why);
  const std::optional<std::string> lensFile = nameMember(*object, "lensFile", true, why);
  if (!lensFile) return error(400, why);
  const auto& files = view.engine.lensFiles;
  // Looks at names alone, from the first entry on. A listed file that is not marked usable passes
  // here, and the application's result decides.
  if (!lensFile->empty() &&
      std::none_of(files.begin(), files.end(), [&](const LensFileView& file) { return file.name == *lensFile; }))
    return error(404, "no lens file \"" + *lensFile + "\"");
  const Answer answer = run(command::SetLensFile{found->id, *lensFile});
  return answer.answered ? fromResult(answer.result) : error(503, kNoAnswer);
}

ApiResponse ApiRouter::postCamera(const AppSnapshot& view, const std::string& body) const {
  std::string why;
  const std::optional<json> object = objectBody(body, why);
  if (!object) return error(400, why);
  const std::optional<std::string> name = nameMember(*object, "name", false, why);
  if (!name) return error(400, why);
  if (name->empty() || name->size() > kMaxNameBytes || !decodePathSegment(*name))
    return error(400, "a camera name is 1 to 256 bytes of text without control characters");
  // Gives an early, clear answer from the snapshot. A camera added since then is not seen here, so
  // the command's result is checked as well.
  if (cameraNamed(view, *name) != nullptr) return error(409, "a camera named \"" + *name + "\" exists");
  const Answer answer = run(command::AddCamera{*name});
  if (!answer.answered) return error(503, kNoAnswer);
  if (!answer.result.ok) return error(409, answer.result.error);
  return jsonAnswer(201, {{"name", *name}});
}

ApiResponse ApiRouter::deleteCamera(const AppSnapshot& view, const std::string& camera) const {
  const CameraView* found = cameraNamed(view, camera);
  if (found == nullptr) return error(404, "no camera \"" + camera + "\"");
  const Answer answer = run(command::RemoveCamera{found->id});
  return answer.answered ? fromResult(answer.result) : error(503, kNoAnswer);
}

// Takes no snapshot: whether the destination is already listed is left to the application, whose
// refusal becomes 409.
ApiResponse ApiRouter::postDestination(const std::string& output, const std::string& body) const {
  const std::optional<OutputKind> kind = outputNamed(output);
  if (!kind) return error(404, "no output \"" + output + "\" (tarvo2, osc, opentrackio or freed)");
  std::string why;
  const std::optional<json> object = objectBody(body, why);
  if (!object) return error(400, why);
  const std::optional<std::string> destination = nameMember(*object, "destination", false, why);
  if (!destination) return error(400, why);
  if (!destinationText(*destination)) return error(400, "a destination is \"host:port\", the port from 1 to 65535");
  const Answer answer = run(command::AddDestination{*kind, *destination});
  if (!answer.answered) return error(503, kNoAnswer);
  if (!answer.result.ok) return error(409, answer.result.error);
  return jsonAnswer(201, {{"destination", *destination}});
}

ApiResponse ApiRouter::deleteDestination(const AppSnapshot& view, const std::string& output,
                                         const std::string& destination) const {
  const std::optional<OutputKind> kind = outputNamed(output);
  if (!kind) return error(404, "no output \"" + output + "\" (tarvo2, osc, opentrackio or freed)");
  const std::vector<std::string>& listed = view.outputs.output(*kind).destinations;
  // Compares the decoded path segment with the listed text as a whole, so another spelling of the
  // same destination is not found.
  if (std::find(listed.begin(), listed.end(), destination) == listed.end())
    return error(404, "no destination \"" + destination + "\" on " + output);
  const Answer answer = run(command::RemoveDestination{*kind, destination});
  if (!answer.answered) return error(503, kNoAnswer);
  // A refusal after the list check is answered 404, as for an unlisted destination, and not with
  // the usual 409.
  return answer.result.ok ? ok() : error(404, answer.result.error);
}

// Works in two passes: the first checks every member and collects commands, the second posts them.
// One bad or unknown member therefore refuses the whole body before anything changes.
ApiResponse ApiRouter::putSettings(const AppSnapshot& view, const std::string& body) const {
  std::string why;
  const std::optional<json> object = objectBody(body, why);
  if (!object) return error(400, why);
  if (object->empty()) return error(400, "give any of \"outputRate\", \"delayMs\", \"opentrackioSourceNumber\"");
  std::vector<AppCommand> commands;
  json changed = json::object();
  // The library keeps an object's members sorted by key, so the commands are posted in that order,
  // delayMs first, and not in the order of the body.
  for (const auto& [key, value] : object->items()) {
    if (!value.is_number()) return error(400, "\"" + key + "\" must be a number");
    const double number = value.get<double>();
    if (key == "outputRate" || key == "opentrackioSourceNumber") {
      const RangedValue<std::int32_t>& range =
          key == "outputRate" ? view.settings.outputRate : view.outputs.openTrackIOSourceNumber;
      // The range is tested on the double, before the cast to 32 bits, so 5000000000 is refused
      // instead of overflowing. A number written as 50.0 is a floating-point value to the parser
      // and is refused too.
      if (!value.is_number_integer() || number < range.min || number > range.max)
        return error(400, "\"" + key + "\" must be a whole number from " + std::to_string(range.min) + " to " +
                              std::to_string(range.max));
      const auto whole = static_cast<std::int32_t>(number);
      if (key == "outputRate") commands.emplace_back(command::SetOutputRate{whole});
      else commands.emplace_back(command::SetOpenTrackIOSourceNumber{whole});
      changed[key] = whole;
    } else if (key == "delayMs") {
      const RangedValue<float>& range = view.settings.outputDelay;
      // The range is held in seconds and the API speaks milliseconds: a maximum of 0.5 becomes
      // 500.0 here, and an accepted 250 is posted as 0.25.
      const double minMs = static_cast<double>(range.min) * 1000.0;
      const double maxMs = static_cast<double>(range.max) * 1000.0;
      if (!std::isfinite(number) || number < minMs || number > maxMs)
        return error(400, "\"delayMs\" must be from " + std::to_string(static_cast<int>(minMs)) + " to " +
                              std::to_string(static_cast<int>(maxMs)));
      commands.emplace_back(command::SetOutputDelay{static_cast<float>(number / 1000.0)});
      changed[key] = number;
    } else {
      return error(400, "unknown setting \"" + key + "\"");
    }
  }
  // Each command is answered before the next is posted. A refusal or timeout ends the loop, and
  // the settings already applied stay applied.
  for (AppCommand& command : commands) {
    const Answer answer = run(std::move(command));
    if (!answer.answered) return error(503, kNoAnswer);
    if (!answer.result.ok) return error(409, answer.result.error);
  }
  return jsonAnswer(200, changed);
}

ApiResponse ApiRouter::recordTake(const std::string& body) const {
  // Used when the body is empty or has no "slate" member; a "slate" of null is an error, because
  // null is not allowed for it.
  std::string slate = "Slate";
  if (!body.empty()) {
    std::string why;
    const std::optional<json> object = objectBody(body, why);
    if (!object) return error(400, why);
    if (object->contains("slate")) {
      const std::optional<std::string> given = nameMember(*object, "slate", false, why);
      if (!given) return error(400, why);
      if (given->empty() || given->size() > 64 || !decodePathSegment(*given))
        return error(400, "a slate is 1 to 64 bytes of text without control characters");
      slate = *given;
    }
  }
  const Answer answer = run(command::StartTake{slate});
  if (!answer.answered) return error(503, kNoAnswer);
  if (!answer.result.ok) return error(409, answer.result.error);
  // Returns the take name that the application reported in the result, which need not equal the
  // slate.
  return jsonAnswer(201, {{"name", validUtf8(answer.result.value)}});
}

// The result's value carries the take's name and separates the failures: a refusal without a name
// is 409, while one with a name means that a take was stopped and a newer snapshot chooses between
// 202 and 500.
ApiResponse ApiRouter::stopTake() const {
  const Answer answer = run(command::StopTake{});
  if (!answer.answered) return error(503, kNoAnswer);
  const json name = validUtf8(answer.result.value);
  if (answer.result.ok) return jsonAnswer(200, {{"name", name}});
  if (answer.result.value.empty()) return error(409, answer.result.error);  // no take was running
  // Stopped, but not closed when the answer came: the status tells how it ends.
  if (snapshotAfter(answer.sequence)->take.recording) return jsonAnswer(202, {{"name", name}});
  // Stopped and closed, but a file of it could not be written.
  return jsonAnswer(500, {{"error", validUtf8(answer.result.error)}, {"name", name}});
}

ApiResponse ApiRouter::listTakes() const {
  // The refresh is posted first and the list is then read from a snapshot newer than its answer,
  // not from the one handle() started with.
  const Answer answer = run(command::RefreshTakes{});
  if (!answer.answered) return error(503, kNoAnswer);
  return jsonAnswer(200, takesJson(*snapshotAfter(answer.sequence)));
}

ApiResponse ApiRouter::takeFile(const std::string& file) const {
  // Only a file of a listed take: the name is looked up in the list, never joined to a folder.
  const Answer answer = run(command::RefreshTakes{});
  if (!answer.answered) return error(503, kNoAnswer);
  const std::shared_ptr<const AppSnapshot> view = snapshotAfter(answer.sequence);
  for (const TakeListEntry& take : view->take.takes) {
    for (const std::string& path : take.files) {
      const std::filesystem::path listed = pathFromUtf8(path);
      // Compares with the last part of the listed path only, so a request that contains a
      // separator matches nothing. If two takes list the same file name, the first is sent.
      if (pathToUtf8(listed.filename()) != file) continue;
      ApiResponse response;
      // The body stays empty; a set file tells the server to send that file instead.
      response.file = listed;
      response.fileType = contentTypeOf(listed);
      return response;
    }
  }
  return error(404, "no take file \"" + file + "\"");
}

}  // namespace tarvo::web
