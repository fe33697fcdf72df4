/*
 * Drives the API router with plain method, path and body values, without a network, and checks the
 * status codes, the JSON and the commands that come out. The fixture plays the application: it
 * hands out a snapshot, keeps the commands posted to it and answers them at once with a prepared
 * result. A request therefore goes from call() through the router to the fixture's two callbacks
 * and back as a response. Tests choose the result before a call and clear the kept commands
 * between calls, since both outlive a single request. The status JSON and the path splitting are
 * also tested directly.
 */
#include "web/api_router.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <memory>
#include <vector>

#include "web/status_json.h"

namespace tarvo::web {
namespace {

using nlohmann::json;

// A snapshot with two cameras, two encoders and one lens map; commands are kept and answered at once.
struct RouterFixture : ::testing::Test {
  RouterFixture() {
    AppSnapshot view;
    view.sequence = 7;
    view.version = "4.0.0";
    // Only the fields that the tests read back are set; the rest keep their defaults.
    const auto encoder = [](const char* name, std::int32_t raw, const char* lensMap, const char* family) {
      EncoderView row;
      row.name = name;
      row.status = "OK";
      row.rawValue = raw;
      row.lensMapName = lensMap;
      row.family = family;
      return row;
    };
    // Camera positions are indexes into this list, with "None" at 0: position 1 is USB CDC ttyACM0
    // and position 2 is Corvane 1.
    view.engine.encoders = {encoder("None", 0, "", "device"), encoder("USB CDC ttyACM0", 5120, "Focus 50.csv", "serial"),
                            encoder("Corvane 1", 300, "", "hid")};
    CameraView camera;
    // The ids 11 and 12 differ from the cameras' places in the list, 0 and 1, so a command that
    // carried the index by mistake would be noticed.
    camera.id = 11;
    camera.name = "Camera 1";
    camera.encoderNames = {"USB CDC ttyACM0", "", ""};
    camera.positions = {1, 0, 0};
    camera.raw = {5120, 0, 0};
    camera.value = {250.0, 0, 0};
    camera.mapped = {true, false, false};
    camera.lensFileName = "Zoom 24-200.csv";
    view.engine.cameras.push_back(camera);
    // push_back() has copied the first camera, so the same object is now turned into the second.
    // Fields not set again, such as value, carry over, which is why mapped must be reset.
    camera.lensFileName.clear();
    camera.id = 12;
    camera.name = "Kamera Ø";
    camera.encoderNames = {"", "", "Corvane 1"};
    camera.positions = {0, 0, 2};
    camera.raw = {0, 0, 300};
    camera.mapped = {false, false, false};
    view.engine.cameras.push_back(camera);
    view.engine.lensMapNames = {"None", "Focus 50.csv"};
    // One file with a problem and one that can be used, so that both forms appear in the listing.
    // Empty lens texts are given on purpose, to be reported as null.
    view.engine.lensFiles = {LensFileView{"Broken.csv", false, "line 3: \"x\" is not a finite number", 0, 0, "", "", "", {}},
                             LensFileView{"Zoom 24-200.csv", true, "", 3, 3, "Ardent", "Zoom 24-200", "", {"focal_length_mm", "k1"}}};
    // Each setting is a name, a value and its smallest and largest value. The delay is in seconds,
    // while requests give milliseconds: 5000 ms is 5 s and exceeds the limit of 2 s.
    view.settings.outputRate = {"Output Rate", 500, 1, 1000};
    view.settings.outputDelay = {"Output Delay", 0.0f, 0.0f, 2.0f};
    view.outputs.openTrackIOSourceNumber = {"Source Number", 1, 1, 200};
    // Only the OSC output gets a destination, so deleting the same address from another output has
    // to end in 404.
    view.outputs.outputs[1].kind = OutputKind::Osc;
    view.outputs.outputs[1].destinations = {"127.0.0.1:9000"};
    // Downloads are matched against the file list of this take, whose last name contains a space
    // and so arrives as %20 in a path.
    view.take.takes.push_back({"20261218_S_T001", "/data/takes/20261218_S_T001.jsonl", {"Camera 1"}, 3.0,
                               {"/data/takes/20261218_S_T001.jsonl", "/data/takes/20261218_S_T001_Camera 1.csv"}});
    snapshot = std::make_shared<const AppSnapshot>(view);
  }

  // Builds a new router for each request, so whatever lasts between calls lives in the fixture.
  // The callbacks capture this and run inside handle(). The last argument limits the wait for an
  // answer to 200 ms.
  ApiResponse call(const std::string& method, const std::string& path, const std::string& body = "") {
    ApiRouter router([this] { return publishAfterAnswer(); },
                     [this](AppCommand command) {
                       posted.push_back(command);
                       std::promise<CommandResult> answer;
                       // The result is stored before the future is handed back, so waiting on it
                       // ends at once. The future keeps the shared result after the local promise
                       // is destroyed.
                       answer.set_value(next);
                       return answer.get_future();
                     },
                     std::chrono::milliseconds(200));
    return router.handle({method, path, body});
  }

  // Each read after a post shows a later publication, as Application::update() makes one.
  std::shared_ptr<const AppSnapshot> publishAfterAnswer() {
    // Counts up from the starting sequence 7 by one for each read, to at most two more than 7 for
    // a single command: 7, 8, 9. Before a command is posted, reads return the snapshot unchanged.
    if (!posted.empty() && snapshot->sequence < 7 + posted.size() + 1) {
      // A copy is published instead of changing the current snapshot, so a reader that still holds
      // the earlier pointer keeps a consistent view.
      auto fresh = std::make_shared<AppSnapshot>(*snapshot);
      fresh->sequence += 1;
      snapshot = fresh;
    }
    return snapshot;
  }

  std::shared_ptr<const AppSnapshot> snapshot;
  // Holds the commands in the order they were posted, until a test clears them.
  std::vector<AppCommand> posted;
  // The answer given to each command. Left at its default it counts as success, as the 200 and 201
  // rows rely on.
  CommandResult next;
};

TEST_F(RouterFixture, StatusCodesOfEveryRoute) {
  struct Case {
    const char* method;
    const char* path;
    const char* body;
    int status;
    // Tells whether a command reached the application, whatever the status. The name
    // ..%2Fsettings.xml is one path segment, so it posts a command and then ends in 404, while a
    // plain ../settings.xml has one segment too many for the route and posts nothing.
    bool posts;
  };
  // Names that are not in the snapshot give 404, a known path with the wrong method 405, and
  // malformed JSON, wrong types, bad escapes or values out of range 400. A camera name already in
  // use gives 409. An encoder or lens file of null clears the assignment and is a valid request. A
  // destination may be written with %3A or a plain colon, since both decode to the same text.
  // Listing the takes posts a command although it is a GET.
  const Case cases[] = {
      {"GET", "/api/status", "", 200, false},
      {"POST", "/api/status", "", 405, false},
      {"GET", "/api/lensmaps", "", 200, false},
      {"GET", "/api/nothing", "", 404, false},
      {"GET", "/api", "", 404, false},
      {"PUT", "/api/cameras/Camera%201/zoom", R"({"encoder": "Corvane 1"})", 200, true},
      {"PUT", "/api/cameras/Camera%201/zoom", R"({"encoder": null})", 200, true},
      {"PUT", "/api/cameras/Kamera%20%C3%98/focus", R"({"encoder": "USB CDC ttyACM0"})", 200, true},
      {"PUT", "/api/cameras/Camera%201/zoom", R"({"encoder": "Nobody"})", 404, false},
      {"PUT", "/api/cameras/Camera%202/zoom", R"({"encoder": null})", 404, false},
      {"PUT", "/api/cameras/Camera%201/pan", R"({"encoder": null})", 404, false},
      {"PUT", "/api/cameras/Camera%201/zoom", R"({"encoder": 3})", 400, false},
      {"PUT", "/api/cameras/Camera%201/zoom", R"({"encoder": )", 400, false},
      {"PUT", "/api/cameras/Camera%201/zoom", R"([1])", 400, false},
      {"PUT", "/api/cameras/Camera%201/zoom", R"({})", 400, false},
      {"PUT", "/api/cameras/Camera%201/zoom", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", 400, false},
      {"PUT", "/api/cameras/Camera%2/zoom", R"({"encoder": null})", 400, false},
      {"PUT", "/api/cameras/%FF/zoom", R"({"encoder": null})", 400, false},
      {"PUT", "/api/encoders/Corvane%201/lensmap", R"({"lensMap": "Focus 50.csv"})", 200, true},
      {"PUT", "/api/encoders/Corvane%201/lensmap", R"({"lensMap": "Other.csv"})", 404, false},
      {"PUT", "/api/encoders/Corvane%202/lensmap", R"({"lensMap": null})", 404, false},
      {"GET", "/api/lensfiles", "", 200, false},
      {"PUT", "/api/cameras/Kamera%20%C3%98/lensfile", R"({"lensFile": "Zoom 24-200.csv"})", 200, true},
      {"PUT", "/api/cameras/Camera%201/lensfile", R"({"lensFile": null})", 200, true},
      {"PUT", "/api/cameras/Camera%201/lensfile", R"({"lensFile": "Broken.csv"})", 200, true},
      {"PUT", "/api/cameras/Camera%201/lensfile", R"({"lensFile": "Other.csv"})", 404, false},
      {"PUT", "/api/cameras/Camera%202/lensfile", R"({"lensFile": null})", 404, false},
      {"PUT", "/api/cameras/Camera%201/lensfile", R"({"lensFile": 3})", 400, false},
      {"GET", "/api/cameras/Camera%201/lensfile", "", 405, false},
      {"POST", "/api/cameras", R"({"name": "Crane"})", 201, true},
      {"POST", "/api/cameras", R"({"name": "Camera 1"})", 409, false},
      {"POST", "/api/cameras", R"({"name": ""})", 400, false},
      {"POST", "/api/cameras", R"({"name": "a\u0001b"})", 400, false},
      {"DELETE", "/api/cameras/Camera%201", "", 200, true},
      {"DELETE", "/api/cameras/Camera", "", 404, false},
      {"POST", "/api/outputs/osc/destinations", R"({"destination": "10.0.0.5:9000"})", 201, true},
      {"POST", "/api/outputs/osc/destinations", R"({"destination": "10.0.0.5"})", 400, false},
      {"POST", "/api/outputs/osc/destinations", R"({"destination": "10.0.0.5:70000"})", 400, false},
      {"POST", "/api/outputs/midi/destinations", R"({"destination": "10.0.0.5:9000"})", 404, false},
      {"DELETE", "/api/outputs/osc/destinations/127.0.0.1%3A9000", "", 200, true},
      {"DELETE", "/api/outputs/osc/destinations/127.0.0.1:9000", "", 200, true},
      {"DELETE", "/api/outputs/freed/destinations/127.0.0.1:9000", "", 404, false},
      {"PUT", "/api/settings", R"({"outputRate": 250, "delayMs": 40, "opentrackioSourceNumber": 3})", 200, true},
      {"PUT", "/api/settings", R"({"outputRate": 0})", 400, false},
      {"PUT", "/api/settings", R"({"outputRate": 2.5})", 400, false},
      {"PUT", "/api/settings", R"({"delayMs": 5000})", 400, false},
      {"PUT", "/api/settings", R"({"colour": 1})", 400, false},
      {"PUT", "/api/settings", R"({})", 400, false},
      {"POST", "/api/takes/record", R"({"slate": "Scene 4"})", 201, true},
      {"POST", "/api/takes/record", "", 201, true},
      {"POST", "/api/takes/record", R"({"slate": 4})", 400, false},
      {"POST", "/api/takes/stop", "", 200, true},
      {"GET", "/api/takes", "", 200, true},
      {"GET", "/api/takes/20261218_S_T001_Camera%201.csv", "", 200, true},
      {"GET", "/api/takes/..%2Fsettings.xml", "", 404, true},
      {"GET", "/api/takes/../settings.xml", "", 404, false},
      {"GET", "/api/takes/settings.xml", "", 404, true},
  };
  for (const Case& c : cases) {
    // Without this, a command from an earlier row would make the posts check pass or fail wrongly.
    posted.clear();
    const ApiResponse response = call(c.method, c.path, c.body);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path << " " << c.body << " -> " << response.body;
    EXPECT_EQ(!posted.empty(), c.posts) << c.method << " " << c.path;
    // A download names a file instead of carrying JSON, so only the other responses are parsed.
    // With false as its last argument, parse() returns a discarded value on bad input instead of
    // throwing.
    if (response.file.empty()) {
      const json body = json::parse(response.body, nullptr, false);
      EXPECT_FALSE(body.is_discarded()) << c.path;
      if (response.status >= 400) {
        EXPECT_TRUE(body.contains("error")) << c.path;
      }
    }
  }
}

// Follows requests down to the command's fields: names in the path are decoded and turned into
// ids, and units are converted.
TEST_F(RouterFixture, CommandsNameWhatTheyChange) {
  call("PUT", "/api/cameras/Kamera%20%C3%98/focus", R"({"encoder": "USB CDC ttyACM0"})");
  ASSERT_EQ(posted.size(), 1u);
  // std::get throws when the command is of another kind, so this line checks the type as well.
  const auto& assign = std::get<command::AssignEncoder>(posted[0]);
  // The path decodes to "Kamera Ø", whose id is 12.
  EXPECT_EQ(assign.camera, 12u);
  EXPECT_EQ(assign.axis, LensAxis::Focus);
  EXPECT_EQ(assign.encoder, "USB CDC ttyACM0");

  posted.clear();
  call("PUT", "/api/cameras/Kamera%20%C3%98/lensfile", R"({"lensFile": "Zoom 24-200.csv"})");
  ASSERT_EQ(posted.size(), 1u);
  const auto& lensFile = std::get<command::SetLensFile>(posted[0]);
  EXPECT_EQ(lensFile.camera, 12u);
  EXPECT_EQ(lensFile.lensFile, "Zoom 24-200.csv");

  posted.clear();
  call("PUT", "/api/settings", R"({"delayMs": 40})");
  ASSERT_EQ(posted.size(), 1u);
  // 40 ms become 40 / 1000 = 0.04 s.
  EXPECT_FLOAT_EQ(std::get<command::SetOutputDelay>(posted[0]).seconds, 0.04f);

  posted.clear();
  const ApiResponse file = call("GET", "/api/takes/20261218_S_T001_Camera%201.csv");
  // The decoded name leads to the path stored with the take, and the content type follows from its
  // ending, .csv.
  EXPECT_EQ(file.file.filename().string(), "20261218_S_T001_Camera 1.csv");
  EXPECT_EQ(file.fileType, "text/csv; charset=utf-8");
}

TEST_F(RouterFixture, RefusalsAndSilenceBecomeStatusCodes) {
  // A failed result without a value is a refusal: its text becomes the "error" of a 409.
  next = CommandResult::failed("a take is already being recorded");
  const ApiResponse refused = call("POST", "/api/takes/record", R"({"slate": "S"})");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(json::parse(refused.body)["error"], "a take is already being recorded");

  // Uses its own router, as call() would answer every command.
  ApiRouter silent([this] { return snapshot; }, [](AppCommand) { return std::promise<CommandResult>().get_future(); },
                   std::chrono::milliseconds(50));
  // The promise is gone without an answer: a broken future counts as no answer as well.
  EXPECT_EQ(silent.handle({"POST", "/api/cameras", R"({"name": "X"})"}).status, 503);
}

// A stop answers with the take's name once the take is closed: a take whose files could not all be
// written is a server error that says why, one still being closed when the answer came is accepted
// (its status tells the rest), and no take at all is a refusal.
TEST_F(RouterFixture, AStopAnswersWithHowTheTakeEnded) {
  struct Case {
    const char* name;
    CommandResult answer;
    // Tells a take that is still closing from one that failed, since both answers are failures
    // that carry a name.
    bool stillRecording;  // the snapshot after the answer
    int status;
    const char* error;  // the answer's "error", or none
  };
  // Success gives 200. A failure with a take name gives 500 when recording is over and 202 while
  // it goes on. A failure without a name gives 409.
  const Case cases[] = {
      {"ended well", {true, "", "T001"}, false, 200, nullptr},
      {"a USD that could not be written", {false, "cannot write T001_A.usda (Is a directory)", "T001"}, false, 500,
       "cannot write T001_A.usda (Is a directory)"},
      {"still being closed", {false, "the take T001 is still being closed", "T001"}, true, 202, nullptr},
      {"no take", CommandResult::failed("no take is being recorded"), false, 409, "no take is being recorded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = std::make_shared<AppSnapshot>(*snapshot);
    // An earlier case may have moved the sequence up to its limit of 9; back at 7,
    // publishAfterAnswer() can show later publications again.
    view->sequence = 7;
    view->take.recording = c.stillRecording;
    snapshot = view;
    next = c.answer;
    posted.clear();
    const ApiResponse response = call("POST", "/api/takes/stop");
    EXPECT_EQ(response.status, c.status) << response.body;
    const json body = json::parse(response.body);
    // The take's name travels in the result's value, so it is expected in the body exactly when
    // that value is not empty, failures included.
    if (c.answer.value.empty()) {
      EXPECT_FALSE(body.contains("name")) << response.body;
    } else {
      EXPECT_EQ(body.value("name", ""), c.answer.value) << response.body;
    }
    // The 202 case has text in its result but none expected here: a take still being closed is not
    // reported as an error.
    if (c.error != nullptr) {
      EXPECT_EQ(body.value("error", ""), c.error) << response.body;
    } else {
      EXPECT_FALSE(body.contains("error")) << response.body;
    }
  }
}

// Calls statusJson() on the fixture's snapshot directly, so neither a request nor a command is
// involved.
TEST_F(RouterFixture, StatusCarriesLiveLensValuesAndNulls) {
  const json status = statusJson(*snapshot);
  const json& first = status["cameras"][0];
  EXPECT_EQ(first["name"], "Camera 1");
  EXPECT_EQ(first["focus"]["encoder"], "USB CDC ttyACM0");
  EXPECT_EQ(first["focus"]["raw"], 5120);
  EXPECT_DOUBLE_EQ(first["focus"]["value"].get<double>(), 250.0);
  EXPECT_EQ(first["focus"]["unit"], "cm");
  // An axis without an encoder is reported as null, not as the 0 held in the snapshot, so a page
  // can tell "no encoder" from a real reading of 0.
  EXPECT_TRUE(first["iris"]["encoder"].is_null());
  EXPECT_TRUE(first["iris"]["raw"].is_null());
  const json& second = status["cameras"][1];
  EXPECT_EQ(second["name"], "Kamera Ø");
  EXPECT_EQ(second["zoom"]["raw"], 300);
  EXPECT_TRUE(second["zoom"]["value"].is_null());  // no lens map
  // The "None" entry is left out of the JSON, so index 0 here is index 1 in the snapshot.
  EXPECT_EQ(status["encoders"][0]["family"], "serial");
  EXPECT_EQ(status["encoders"][0]["lensMap"], "Focus 50.csv");
  EXPECT_TRUE(status["encoders"][1]["lensMap"].is_null());
  for (const char* output : {"tarvo2", "osc", "opentrackio", "freed"}) EXPECT_TRUE(status["outputs"].contains(output));
  EXPECT_EQ(status["outputs"]["osc"]["destinations"][0], "127.0.0.1:9000");
  EXPECT_EQ(status["timecode"]["source"], "free-run");
  // rfind() with position 0 matches only at the very start, so this is a "starts with" check. The
  // text is a server-sent event: a line with the event's name, then its data.
  EXPECT_EQ(statusEvent(*snapshot).rfind("event: status\ndata: {", 0), 0u);
  EXPECT_EQ(first["lensFile"], "Zoom 24-200.csv");
  EXPECT_TRUE(second["lensFile"].is_null());
}

TEST_F(RouterFixture, LensFilesAreListedWithTheirGridLensAndWhyNotUsed) {
  const json files = json::parse(call("GET", "/api/lensfiles").body)["lensFiles"];
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0]["name"], "Broken.csv");
  EXPECT_FALSE(files[0]["usable"]);
  EXPECT_EQ(files[0]["problem"], "line 3: \"x\" is not a finite number");
  EXPECT_EQ(files[1]["usable"], true);
  // Empty text in the snapshot becomes null, here for the problem and below for the serial number.
  EXPECT_TRUE(files[1]["problem"].is_null());
  EXPECT_EQ(files[1]["zooms"], 3);
  EXPECT_EQ(files[1]["make"], "Ardent");
  EXPECT_TRUE(files[1]["serialNumber"].is_null());
  EXPECT_EQ(files[1]["columns"], json({"focal_length_mm", "k1"}));
}

TEST(PathSegments, DecodedExactly) {
  // The path is split before it is decoded, so an encoded slash stays inside its segment and a
  // name may contain one.
  EXPECT_EQ(pathSegments("/api/cameras/A%2FB"), (std::vector<std::string>{"api", "cameras", "A/B"}));
  // A plus sign stays a plus; reading it as a space belongs to form data, not to paths.
  EXPECT_EQ(pathSegments("/api/cameras/A+B"), (std::vector<std::string>{"api", "cameras", "A+B"}));
  EXPECT_EQ(pathSegments("/a/%E6%97%A5%E6%9C%AC"), (std::vector<std::string>{"a", "日本"}));
  // The whole path is refused, with no segments returned, for a cut-off escape, digits that are
  // not hex, a zero byte, bytes that are not complete UTF-8, or a missing leading slash.
  EXPECT_FALSE(pathSegments("/a/%"));
  EXPECT_FALSE(pathSegments("/a/%2"));
  EXPECT_FALSE(pathSegments("/a/%zz"));
  EXPECT_FALSE(pathSegments("/a/%00"));
  EXPECT_FALSE(pathSegments("/a/%C3"));
  EXPECT_FALSE(pathSegments("a"));
}

}  // namespace
}  // namespace tarvo::web
