// The web API's parsing of what a client sends: the request's path (percent-decoded names), its JSON
// body, and the headers the access checks read. Input: method, path, header and body separated by
// newlines; every route answers with a status and valid JSON, never crashing.
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "web/api_router.h"
#include "web/web_access.h"

namespace {

// Fills the lists with at least one entry each, so a generated path or body that happens to name
// "Camera 1" or id 1 has something to match.
std::shared_ptr<const tarvo::AppSnapshot> makeSnapshot() {
  tarvo::AppSnapshot view;
  view.engine.encoders = {tarvo::EncoderView{"None"}, tarvo::EncoderView{"USB CDC ttyACM0"}, tarvo::EncoderView{"Corvane 1"}};
  tarvo::CameraView camera;
  camera.id = 1;
  camera.name = "Camera 1";
  view.engine.cameras.push_back(camera);
  view.engine.lensMapNames = {"None", "Focus.csv"};
  view.settings.outputRate = {"Output Rate", 500, 1, 1000};
  view.settings.outputDelay = {"Output Delay", 0.0f, 0.0f, 2.0f};
  view.outputs.openTrackIOSourceNumber = {"Source Number", 1, 1, 200};
  // The slot is the numeric value of an OutputKind, the same indexing Application::makeSnapshot
  // uses.
  view.outputs.outputs[1].destinations = {"127.0.0.1:9000"};
  view.take.takes.push_back({"T", "/nowhere/T.jsonl", {"Camera 1"}, 1.0, {"/nowhere/T.jsonl"}});
  return std::make_shared<const tarvo::AppSnapshot>(view);
}

// Cuts the text up to the next newline and moves the caller's view past it. Without a newline the
// whole rest is the line and the view ends up empty, so "GET\nx" gives "GET", "x", then empty
// lines. The result points into the caller's bytes.
std::string_view nextLine(std::string_view& text) {
  const std::size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<const tarvo::AppSnapshot> snapshot = makeSnapshot();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string method(nextLine(input));
  const std::string path(nextLine(input));
  const std::string header(nextLine(input));
  // Whatever follows the third newline, further newlines included.
  const std::string body(input);

  // The answers are dropped: these calls only have to return for any text.
  tarvo::web::hostAllowed(header, {"studio", "192.168.1.2"});
  tarvo::web::originAllowed(header, path);
  tarvo::web::requestToken(header, header);
  tarvo::web::tokensEqual(path, header);

  const tarvo::web::ApiRouter router([] { return snapshot; },
                                     [](tarvo::AppCommand) {
                                       // The promise is fulfilled before its future is returned,
                                       // so each command looks applied at once, with ok and no
                                       // value.
                                       std::promise<tarvo::CommandResult> answer;
                                       answer.set_value({});
                                       return answer.get_future();
                                     },
                                     std::chrono::milliseconds(0));
  const tarvo::web::ApiResponse response = router.handle({method, path, body});
  FUZZ_CHECK(response.status >= 200 && response.status < 600);
  // The non-throwing parse yields a discarded value on bad JSON. An empty body counts as bad too,
  // so a response without a file must carry some JSON.
  if (response.file.empty()) FUZZ_CHECK(!nlohmann::json::parse(response.body, nullptr, false).is_discarded());
  return 0;
}
