// The web API's routes, apart from the event stream (web_server.h): each request is read against the
// latest AppSnapshot, turned into AppCommands posted to the application, and answered from their
// results; nothing here touches the engine, a link or an output. Requests arrive here already let in
// (token, Host and Origin checked, body within its limit: web_server.h).
//
// Paths carry names percent-encoded ("/api/cameras/Camera%201/focus"); they are decoded as UTF-8 and
// matched exactly. Answers are JSON; errors are {"error": "..."} with 400 (a body that is not the JSON
// the route expects, a value out of range), 404 (an unknown route or name), 405 (a known route with
// another method), 409 (the application refused: a take already running, ...), 500 (a take stopped,
// but a file of it could not be written; the take's "name" beside the error) or 503 (no answer in
// time). A stop is answered once the take is closed: 200, or 202 when it was still being closed.
//
// A change is answered once the application has applied it and published a snapshot that shows it, so a
// client's next request sees it.
//
// Threads: any thread (the web server's); handle() blocks until the commands are answered, at most the
// timeout each.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_command.h"
#include "app/app_snapshot.h"

namespace tarvo::web {

struct ApiRequest {
  std::string method;  // "GET", "POST", "PUT", "DELETE", ...
  std::string path;    // as sent, percent-encoded, without the query
  std::string body;
};

struct ApiResponse {
  int status = 200;
  std::string body;  // JSON
  // A take's file to send as the body instead (GET /api/takes/{file}), with its content type.
  std::filesystem::path file;
  std::string fileType;
};

// Percent-decodes one path segment; nothing when an escape is malformed, the result is not valid UTF-8
// or holds a control character.
std::optional<std::string> decodePathSegment(std::string_view segment);
// The path's segments after the leading "/", each decoded; nothing when one cannot be.
std::optional<std::vector<std::string>> pathSegments(std::string_view path);
// True when JSON text nests arrays and objects no deeper than `limit`.
bool jsonDepthWithin(std::string_view text, int limit);

class ApiRouter {
 public:
  using SnapshotSource = std::function<std::shared_ptr<const AppSnapshot>()>;
  // `stopping`: true once the server stops, which ends every wait at once.
  ApiRouter(SnapshotSource snapshot, PostCommand post, std::chrono::milliseconds timeout,
            std::function<bool()> stopping = [] { return false; });

  ApiResponse handle(const ApiRequest& request) const;

 private:
  struct Answer;
  Answer run(AppCommand command) const;
  // The first snapshot published after `sequence`, or the latest when none comes in time.
  std::shared_ptr<const AppSnapshot> snapshotAfter(std::uint64_t sequence) const;

  ApiResponse putAxis(const AppSnapshot& view, const std::string& camera, const std::string& axis, const std::string& body) const;
  ApiResponse putLensMap(const AppSnapshot& view, const std::string& encoder, const std::string& body) const;
  ApiResponse putLensFile(const AppSnapshot& view, const std::string& camera, const std::string& body) const;
  ApiResponse postCamera(const AppSnapshot& view, const std::string& body) const;
  ApiResponse deleteCamera(const AppSnapshot& view, const std::string& camera) const;
  ApiResponse postDestination(const std::string& output, const std::string& body) const;
  ApiResponse deleteDestination(const AppSnapshot& view, const std::string& output, const std::string& destination) const;
  ApiResponse putSettings(const AppSnapshot& view, const std::string& body) const;
  ApiResponse recordTake(const std::string& body) const;
  ApiResponse stopTake() const;
  ApiResponse listTakes() const;
  ApiResponse takeFile(const std::string& file) const;

  SnapshotSource snapshot_;
  PostCommand post_;
  std::chrono::milliseconds timeout_;
  std::function<bool()> stopping_;
};

}  // namespace tarvo::web
