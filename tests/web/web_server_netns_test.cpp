// The web server inside the real application (hence in the network namespace), on a port the system
// chooses, with a thread standing in for the window's loop that calls update(): requests from other
// threads reach the application through its face, an event stream delivers, and stopping ends open
// streams at once. A workload for the ThreadSanitizer build as well.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/application.h"
#include "common/temp_files.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "web/web_server.h"

namespace tarvo::web {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// True once `holds` does, checked every 10 ms for at most 3 s (the loop publishes every 10 ms).
template <typename Predicate>
bool eventually(Predicate holds) {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!holds() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Checks once more, so a condition that became true during the last sleep still counts.
  return holds();
}

// Runs a whole application for each test, with its own data folder, server and update loop. Tests
// talk to it over HTTP and read its snapshots, while the loop thread alone calls update().
class WebServerTest : public testing::Test {
 public:
  WebServerTest() {
    fs::create_directories(folder.path() / "lensmaps");
    // Must come before setup(), because the token file read below is looked up through the data
    // folder.
    setDataDir(folder.path());
    app.addFace(&web);
    app.setup();
    {
      // The inner scope releases the manager's mutex before the loop thread starts.
      std::lock_guard lock(app.manager.mutex());
      auto encoder = std::make_unique<EncoderObject>();
      encoder->name = "Lens A";
      encoder->rawValue.set(5000);
      app.manager.addEncoder(std::move(encoder));
    }
    // Started only after setup() has finished, so update() never meets a half-prepared
    // application.
    loop = std::thread([this] {
      while (!stopLoop) {
        app.update(elapsedMillis());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    // setup() has left the token file in place by now. Reading with >> stops at white space, so a
    // final newline does not get into the header.
    std::ifstream in(webTokenFile());
    in >> token;
  }
  ~WebServerTest() override {
    // The loop is stopped and joined before exit(), so update() cannot run during or after it. A
    // thread that is still joinable when destroyed would end the program. The data folder is reset
    // last, as exit() may still need it.
    stopLoop = true;
    loop.join();
    app.exit();
    setDataDir({});
  }

  // Each caller gets a client of its own, so the watcher thread does not share a connection with
  // the test.
  httplib::Client client() {
    httplib::Client c("127.0.0.1", web.port());
    c.set_read_timeout(5, 0);
    return c;
  }
  httplib::Headers withToken() const { return {{"Authorization", "Bearer " + token}}; }

  test::TempFolder folder;
  // Port 0 lets the system choose a free one, which web.port() then reports. The server is
  // declared before the application, so it is destroyed after the application that was given its
  // address.
  WebServer web{WebOptions{true, std::string("127.0.0.1"), 0}};
  Application app;
  std::atomic<bool> stopLoop{false};
  std::thread loop;
  std::string token;
};

TEST_F(WebServerTest, RequestsReachTheApplicationThroughItsFace) {
  ASSERT_GT(web.port(), 0);
  ASSERT_EQ(token.size(), 64u);
  // The serving flag reaches the snapshot through the loop, so it is waited for and not read just
  // once.
  EXPECT_TRUE(eventually([&] { return app.snapshot()->web.serving; }));

  httplib::Client c = client();
  auto refused = c.Get("/api/status");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  auto status = c.Get("/api/status", withToken());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->status, 200);
  const json body = json::parse(status->body);
  ASSERT_EQ(body["encoders"].size(), 1u);
  EXPECT_EQ(body["encoders"][0]["name"], "Lens A");
  EXPECT_EQ(body["encoders"][0]["raw"], 5000);

  auto changed = c.Put("/api/settings", withToken(), R"({"outputRate": 123})", "application/json");
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200) << changed->body;
  EXPECT_TRUE(eventually([&] { return app.snapshot()->settings.outputRate.value == 123; }));

  auto added = c.Post("/api/cameras", withToken(), R"({"name": "Crane"})", "application/json");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 201) << added->body;
  auto assigned = c.Put("/api/cameras/Crane/zoom", withToken(), R"({"encoder": "Lens A"})", "application/json");
  ASSERT_TRUE(assigned);
  EXPECT_EQ(assigned->status, 200) << assigned->body;
  EXPECT_TRUE(eventually([&] {
    const std::shared_ptr<const AppSnapshot> view = app.snapshot();
    // The application starts with one camera, so the new one is at index 1; encoder name 2 is the
    // zoom axis.
    return view->engine.cameras.size() == 2 && view->engine.cameras[1].encoderNames[2] == "Lens A";
  }));
}

TEST_F(WebServerTest, EventStreamDeliversAndStoppingEndsIt) {
  std::atomic<int> events{0};
  std::atomic<bool> ended{false};
  // Get() blocks until the stream ends, so it needs a thread of its own.
  std::thread watcher([&] {
    httplib::Client c = client();
    c.Get("/api/events", withToken(), [&](const char* data, std::size_t size) {
      // One chunk may hold several events, so each match is counted and the view then moves one
      // character past its start. An event line split between two chunks is missed, so the count
      // can be too low but not too high.
      for (std::string_view text(data, size); text.find("event: status\n") != std::string_view::npos;) {
        ++events;
        text.remove_prefix(text.find("event: status\n") + 1);
      }
      // Returning true keeps the stream open, so its end has to come from the server.
      return true;
    });
    ended = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (events < 5 && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GE(events.load(), 5);
  EXPECT_EQ(web.watchers(), 1);

  const auto stopping = std::chrono::steady_clock::now();
  // The loop is still running here, so the server stops while the application goes on publishing.
  // The time measured includes join(), that is, until the client has seen the end. The 3 s limit
  // is shorter than the client's read timeout of 5 s, so a stream that merely timed out would not
  // pass.
  web.stop();
  watcher.join();
  EXPECT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
  EXPECT_EQ(web.watchers(), 0);
  EXPECT_TRUE(eventually([&] { return !app.snapshot()->web.serving; }));
}

}  // namespace
}  // namespace tarvo::web
