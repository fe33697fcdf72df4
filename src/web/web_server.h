// The web page and its API, served from inside the program (the window build and --headless alike): a
// face of the application beside the window (app/application.h, Face). It reads the latest snapshot
// and posts commands; it never touches the engine, a link or an output, and never runs on the worker.
//
// Access: every /api/ request carries the token of the data folder's "web-token" file (made at the
// first start, readable by its owner only) as "Authorization: Bearer TOKEN" or as the cookie that
// "GET /?token=TOKEN" sets; a Host header that does not name this machine gets 421, a changing request
// from another origin 403, a body over 64 KiB 413. The token never appears in the log.
//
// Threads: the HTTP server's own pool (kThreads), started by start() and joined by stop(); each event
// stream holds one of them while it runs (at most kMaxWatchers).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "platform/thread.h"

namespace httplib {
class Server;
}

namespace tarvo::web {

struct WebOptions {
  bool enabled = true;                 // --no-web: false
  std::optional<std::string> address;  // --web ADDRESS:PORT, for this run only
  std::optional<std::int32_t> port;
};

// "ADDRESS:PORT" ("[::1]:8470" for IPv6) as the --web option takes it; nothing when malformed.
std::optional<std::pair<std::string, std::int32_t>> parseListenOption(std::string_view text);

class WebServer : public Face {
 public:
  static constexpr int kMaxWatchers = 32;
  static constexpr int kThreads = 64;
  static constexpr std::size_t kMaxBodyBytes = 64 * 1024;
  static constexpr int kEventsPerSecond = 10;

  explicit WebServer(WebOptions options = {});
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  void start(Application& app) override;
  void stop() override;

  // While serving: the port it listens on (the one asked for, or the system's choice for port 0).
  int port() const { return port_; }
  int watchers() const { return watchers_.load(); }

 private:
  struct Watcher;
  void route();
  bool stopping() const { return stopping_.load(); }
  // The status event for the latest snapshot, made once per snapshot for every watcher.
  std::string statusEvent();
  std::vector<std::string> ownNames() const;

  WebOptions options_;
  Application* app_ = nullptr;
  std::unique_ptr<httplib::Server> server_;
  Thread thread_{"tarvo-web"};
  std::string token_;
  std::string listenAddress_;
  std::string machineName_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> watchers_{0};
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  std::mutex eventMutex_;
  std::uint64_t eventSequence_ = 0;
  std::string event_;
};

}  // namespace tarvo::web
