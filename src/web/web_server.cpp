/*
 * Runs an HTTP server on its own thread and connects it to the application through snapshots and
 * posted commands. start() settles address and token, registers the handlers, binds, and only then
 * starts the listening thread; each outcome is published with setWebPage(). Every request first
 * passes the pre-routing handler, which checks host, token and origin before a route sees it.
 * Event streams share one cached event text and sleep on a condition variable that stop() signals.
 * The token and the names are set before the thread starts, so handlers read them without a lock.
 */
#include "web/web_server.h"

#include <httplib.h>

#include <charconv>
#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/listen_socket.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform_error.h"
#include "platform/secret.h"
#include "platform/socket.h"
#include "platform/utf8_path.h"
#include "web/api_router.h"
#include "web/page_files.h"
#include "web/status_json.h"
#include "web/web_access.h"

namespace tarvo::web {
namespace {

constexpr const char* kModule = "Web";
constexpr auto kCommandTimeout = std::chrono::seconds(3);

void answerError(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(nlohmann::json{{"error", why}}.dump(), "application/json");
}

bool changing(const std::string& method) { return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH"; }

// The token of the data folder's file, made there when missing or unusable; "" (logged) when neither.
std::string loadOrMakeToken(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) {
    // 512 bytes hold the longest token accepted, 256 digits, with room for blanks around it;
    // gcount() then cuts the text to what was really read.
    std::ifstream in(file, std::ios::binary);
    std::string text(512, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (std::optional<std::string> token = tokenFromFileText(text)) {
      // A failure here is only logged: the token stays in use.
      if (!restrictToOwner(file))
        logWarning(kModule, "Cannot make " + pathToUtf8(file) + " private: " + lastPlatformErrorText());
      return *token;
    }
    logWarning(kModule, pathToUtf8(file) + " holds no token: a new one is made");
  }
  std::string token = newToken();
  if (token.empty()) {
    logError(kModule, "No random token: " + lastPlatformErrorText());
    return {};
  }
  // The line end is trimmed off again by tokenFromFileText(). When the write fails the new token
  // is dropped, and start() then serves nothing.
  if (!writeOwnerOnlyFile(file, token + "\n")) {
    logError(kModule, "Cannot write the web token to " + pathToUtf8(file) + ": " + lastPlatformErrorText());
    return {};
  }
  logNotice(kModule, "New web token written to " + pathToUtf8(file));
  return token;
}

std::string pageAddress(const std::string& host, int port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

}  // namespace

std::optional<std::pair<std::string, std::int32_t>> parseListenOption(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find("]:");
    if (close == std::string_view::npos) return {};
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return {};
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return {};
  }
  std::int32_t number = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
  // from_chars() stops at the first character that is no digit, so the end check refuses "80x"; an
  // empty port fails through ec. Port 0 passes and lets the system choose.
  if (host.empty() || ec != std::errc{} || end != port.data() + port.size() || number < 0 || number > 65535) return {};
  return std::make_pair(std::string(host), number);
}

// Holds one place among the event streams. The place is taken by the fetch_add() in the
// /api/events handler and given back here, however the stream ends.
struct WebServer::Watcher {
  explicit Watcher(WebServer& server) : server(server) {}
  ~Watcher() { server.watchers_.fetch_sub(1); }
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  WebServer& server;
};

WebServer::WebServer(WebOptions options) : options_(std::move(options)) {}

WebServer::~WebServer() { stop(); }

// Built anew for each request, so a change in the machine's addresses counts from the next
// snapshot on.
std::vector<std::string> WebServer::ownNames() const {
  std::vector<std::string> names{listenAddress_};
  if (!machineName_.empty()) {
    names.push_back(machineName_);
    names.push_back(machineName_ + ".local");
  }
  // Held while its lists are read: the next publication may drop the application's own reference.
  const std::shared_ptr<const AppSnapshot> view = app_->snapshot();
  for (const std::string& address : view->network.addresses)
    if (address != "ANY") names.push_back(address);
  return names;
}

std::string WebServer::statusEvent() {
  const std::shared_ptr<const AppSnapshot> view = app_->snapshot();
  std::lock_guard lock(eventMutex_);
  // The empty test covers the first call, when a snapshot with sequence 0 would otherwise look
  // already made.
  if (view->sequence != eventSequence_ || event_.empty()) {
    event_ = tarvo::web::statusEvent(*view);
    eventSequence_ = view->sequence;
  }
  return event_;
}

// Each early return publishes a page that is not serving, with the reason in its problem text
// where there is one; the application runs on without the web page.
void WebServer::start(Application& app) {
  app_ = &app;
  if (!options_.enabled) {
    logNotice(kModule, "Web page off (--no-web)");
    app.setWebPage({false, {}, {}, {}, {}});
    return;
  }
  // The command line wins over the stored settings, separately for address and port.
  listenAddress_ = options_.address.value_or(app.webSettings.address);
  const int wantedPort = options_.port.value_or(app.webSettings.port);
  const std::filesystem::path tokenFile = webTokenFile();
  token_ = loadOrMakeToken(tokenFile);
  WebPageView page{false, pageAddress(listenAddress_, wantedPort), pathToUtf8(tokenFile), {}, {}};
  if (token_.empty()) {
    page.problem = "no token (see the log)";
    app.setWebPage(page);
    return;
  }
  localHostName(machineName_);
  // stop() leaves this true, so a later start() has to clear it or every event stream would end at
  // once.
  stopping_ = false;
  server_ = std::make_unique<httplib::Server>();
  // The library takes ownership of the pool. With 32 streams at most, 32 of the 64 threads remain
  // for other requests.
  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server_->set_payload_max_length(kMaxBodyBytes);
  server_->set_keep_alive_timeout(5);
  // The library's own options let a second program listen on the same port and share its connections.
  server_->set_socket_options([](auto socket) {
    if (!makeListeningSocketExclusive(static_cast<std::intptr_t>(socket)))
      logWarning(kModule, lastPlatformErrorText());
  });
  server_->set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"},
                                {"Cache-Control", "no-store"},
                                {"Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' data:; style-src 'self'; script-src 'self'; "
                                 "connect-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'"}});
  // Handlers must be in place before the thread starts, as they are read without a lock from then
  // on.
  route();
  if (wantedPort == 0) {
    port_ = server_->bind_to_any_port(listenAddress_);
  } else {
    // Binding happens here and not on the new thread, so a port in use is known before the page is
    // announced. -1 matches what bind_to_any_port() returns on failure.
    port_ = server_->bind_to_port(listenAddress_, wantedPort) ? wantedPort : -1;
  }
  if (port_ <= 0) {
    page.problem = "cannot listen on " + listenAddress_ + ":" + std::to_string(wantedPort) +
                   " (in use, or not an address of this machine)";
    logError(kModule, "Web page: " + page.problem + "; the server runs on without it");
    server_.reset();
    app.setWebPage(page);
    return;
  }
  if (!thread_.startThread([this] { server_->listen_after_bind(); })) {
    page.problem = "no thread: " + lastPlatformErrorText();
    logError(kModule, "Web page: " + page.problem);
    server_.reset();
    app.setWebPage(page);
    return;
  }
  std::string shownHost = listenAddress_;
  // A wildcard address is for listening, not for opening in a browser, so the second address of
  // the snapshot is shown, else the machine's name, else loopback.
  if (shownHost == "0.0.0.0" || shownHost == "::") {
    const std::shared_ptr<const AppSnapshot> view = app.snapshot();
    const std::vector<std::string>& addresses = view->network.addresses;
    shownHost = addresses.size() > 1 ? addresses[1] : (machineName_.empty() ? "127.0.0.1" : machineName_);
  }
  page.serving = true;
  page.address = pageAddress(shownHost, port_);
  // The token goes into the page view only once the server is really serving.
  page.token = token_;
  app.setWebPage(page);
  logNotice(kModule, "Web page at " + page.address + " (listening on " + listenAddress_ + ":" + std::to_string(port_) +
                         "; the token is in " + pathToUtf8(tokenFile) + ")");
}

// Does nothing without a server, so the destructor may call it again after an explicit stop.
void WebServer::stop() {
  if (!server_) return;
  // Set before the wake-up, so a stream that wakes sees it and gives its pool thread back;
  // otherwise the join below would wait for it.
  stopping_ = true;
  wake_.notify_all();
  server_->stop();
  if (!thread_.waitForThread(std::chrono::seconds(10))) logError(kModule, "The web server did not stop in time");
  server_.reset();
  if (app_ != nullptr) {
    // Address and token file stay in the view; only the serving flag and the token are taken back.
    WebPageView page = app_->snapshot()->web;
    page.serving = false;
    page.token.clear();
    app_->setWebPage(page);
  }
}

void WebServer::route() {
  httplib::Server& server = *server_;

  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    if (!hostAllowed(host, ownNames())) {
      answerError(res, 421, "this server does not answer for that host name");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only paths under /api/ need the token here. The page files are open to whoever passes the
    // host check, and "/" looks at the token itself.
    if (req.path.rfind("/api/", 0) == 0) {
      const std::string token = requestToken(req.get_header_value("Authorization"), req.get_header_value("Cookie"));
      if (!tokensEqual(token_, token)) {
        res.set_header("WWW-Authenticate", "Bearer");
        answerError(res, 401, "a token is needed (the web-token file of the data folder)");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    if (changing(req.method) && !originAllowed(req.get_header_value("Origin"), host)) {
      answerError(res, 403, "requests from other sites are refused");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Must be registered before the general /api/ pattern below: the library takes the first route
  // that matches, and the router would get this request instead.
  server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    // Counting before testing keeps two simultaneous requests from both taking the last place.
    // fetch_add() returns the old value, so the 33rd stream sees 32, is uncounted and gets 503.
    if (watchers_.fetch_add(1) >= kMaxWatchers) {
      watchers_.fetch_sub(1);
      answerError(res, 503, "too many event streams (at most " + std::to_string(kMaxWatchers) + ")");
      return;
    }
    // Shared because the library's callback type must be copyable and Watcher is not; the place is
    // freed when the last copy of the callback goes.
    auto watcher = std::make_shared<Watcher>(*this);
    auto next = std::chrono::steady_clock::now();
    bool first = true;
    res.set_chunked_content_provider("text/event-stream", [this, watcher, next, first](std::size_t, httplib::DataSink& sink) mutable {
      {
        std::unique_lock lock(wakeMutex_);
        // The first deadline is already reached, so the first event goes out at once. Later ones
        // wait for their turn, or less when stop() wakes them.
        wake_.wait_until(lock, next, [this] { return stopping(); });
      }
      if (stopping()) return false;
      // The retry field tells the browser to reconnect 1000 ms after a lost stream. An event goes
      // out on every turn, changed or not, so a client that has gone shows up as a failed write.
      std::string text = first ? "retry: 1000\n\n" + statusEvent() : statusEvent();
      first = false;
      if (!sink.write(text.data(), text.size())) return false;
      const auto now = std::chrono::steady_clock::now();
      next += std::chrono::milliseconds(1000 / kEventsPerSecond);
      // Turns are 100 ms apart, counted from the planned time so that small delays do not add up.
      // After a long delay the missed turns are dropped: planned for 100 and finished at 250, 200
      // is past, so the next is 350.
      if (next <= now) next = now + std::chrono::milliseconds(1000 / kEventsPerSecond);
      return true;
    });
  });

  const auto api = [this](const httplib::Request& req, httplib::Response& res) {
    const ApiRouter router([this] { return app_->snapshot(); }, [this](AppCommand c) { return app_->post(std::move(c)); },
                           kCommandTimeout, [this] { return stopping(); });
    // Taken from the raw target, not from req.path, so percent escapes reach the router undecoded;
    // the query is cut off.
    const std::string path = req.target.substr(0, req.target.find('?'));
    ApiResponse answer = router.handle({req.method, path, req.body});
    res.status = answer.status;
    // An answer either carries its JSON in the body or names a file to send.
    if (answer.file.empty()) {
      res.set_content(answer.body, "application/json");
      return;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(answer.file, ec);
    // Shared with the callback below, which reads on after this handler has returned.
    auto in = std::make_shared<std::ifstream>(answer.file, std::ios::binary);
    if (ec || !*in) {
      answerError(res, 404, "the take's file cannot be read");
      return;
    }
    res.set_header("Content-Disposition", "attachment");
    res.set_content_provider(static_cast<std::size_t>(size), answer.fileType,
                             [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               // The library calls again with the next offset until the announced
                               // size is sent: 150000 bytes go as 65536, 65536 and 18928. If the
                               // file has become shorter meanwhile, nothing is read and the
                               // transfer is broken off.
                               std::string chunk(std::min<std::size_t>(length, 64 * 1024), '\0');
                               in->seekg(static_cast<std::streamoff>(offset));
                               in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                               const auto got = static_cast<std::size_t>(in->gcount());
                               return got > 0 && sink.write(chunk.data(), got);
                             });
  };
  server.Get(R"(/api/.*)", api);
  server.Post(R"(/api/.*)", api);
  server.Put(R"(/api/.*)", api);
  server.Delete(R"(/api/.*)", api);
  server.Patch(R"(/api/.*)", api);

  server.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    const PageFile* login = pageFile("login.html");
    if (req.has_param("token")) {
      const std::string token = req.get_param_value("token");
      if (tokensEqual(token_, token)) {
        res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token +
                                         "; HttpOnly; SameSite=Strict; Path=/; Max-Age=31536000");
        // The redirect makes the browser load "/" again without the token in the address; the
        // cookie carries it from there, for 365 days.
        res.set_redirect("/", 303);
        return;
      }
      res.status = 401;
      res.set_content(std::string(login->body), std::string(login->contentType));
      return;
    }
    const std::optional<std::string> cookie = cookieValue(req.get_header_value("Cookie"), kTokenCookie);
    const PageFile* page = cookie && tokensEqual(token_, *cookie) ? pageFile("index.html") : login;
    // The login page goes out with 401, so a client can tell it from the real page without reading
    // it.
    if (page == login) res.status = 401;
    res.set_content(std::string(page->body), std::string(page->contentType));
  });
  for (const PageFile& file : pageFiles()) {
    // These two are reached only through "/", so index.html cannot be fetched by name without the
    // cookie.
    if (file.name == "index.html" || file.name == "login.html") continue;
    // The handler keeps a reference to the list's entry, so the list must outlive the server.
    server.Get("/" + std::string(file.name), [&file](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "no-cache");
      res.set_content(std::string(file.body), std::string(file.contentType));
    });
  }
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // The library calls this for answers from the handlers above as well; one that already has a
    // body keeps its own message.
    if (res.body.empty()) {
      const int status = res.status;
      answerError(res, status, status == 413 ? "the body is larger than 64 KiB" : status == 404 ? "no such page" : "the request was refused");
    }
  });
}

}  // namespace tarvo::web
