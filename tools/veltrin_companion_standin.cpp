// Test peer: stands in for the Veltrin companion program. Sends a "connectReport" for each encoder id
// to 127.0.0.1:3002, then an "encoderReport" with each id's value at a fixed interval, and appends
// every command datagram that arrives on 127.0.0.1:3003 to a record file, one per line.
//
// The server starts its companion without arguments; the stand-in then reads its options from the
// file "<its own path>.options" (one option or value per line) when that exists.
//
// Ends after its run time, or at SIGTERM (unless told to ignore it, to test the server's kill).
// Exit status 0, or 2 on bad options.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "platform/socket.h"

namespace {

using namespace std::chrono;

constexpr const char* kUsage =
    "Usage: veltrin-companion-standin [options]\n"
    "  --id ID             an encoder id to announce (repeatable; default E7)\n"
    "  --value ID=N        the value reported for ID (default 1000 + position of the id)\n"
    "  --interval-ms N     time between reports, 1..1000 (default 20)\n"
    "  --repeat-connect    announce every id twice\n"
    "  --no-reports        send no encoder reports (only the connect reports)\n"
    "  --record PATH       append each received command as a line to PATH\n"
    "  --pid-file PATH     write the process id to PATH at start\n"
    "  --seconds S         run time, 1..600 (default 60)\n"
    "  --ignore-terminate  keep running at SIGTERM (only SIGKILL ends it)\n";

volatile sig_atomic_t gTerminate = 0;
void onTerminate(int) { gTerminate = 1; }

struct Options {
  std::vector<std::pair<std::string, long>> ids;
  int intervalMs = 20;
  bool repeatConnect = false;
  bool reports = true;
  std::string record;
  std::string pidFile;
  double seconds = 60;
  bool ignoreTerminate = false;
};

bool parse(const std::vector<std::string>& args, Options& o) {
  std::vector<std::pair<std::string, long>> values;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--repeat-connect") { o.repeatConnect = true; continue; }
    if (a == "--ignore-terminate") { o.ignoreTerminate = true; continue; }
    if (a == "--no-reports") { o.reports = false; continue; }
    if (i + 1 >= args.size()) return false;
    const std::string& v = args[++i];
    if (a == "--id") o.ids.emplace_back(v, 1000 + static_cast<long>(o.ids.size()));
    else if (a == "--value") {
      auto eq = v.rfind('=');
      if (eq == std::string::npos) return false;
      values.emplace_back(v.substr(0, eq), std::strtol(v.c_str() + eq + 1, nullptr, 10));
    } else if (a == "--interval-ms") o.intervalMs = std::atoi(v.c_str());
    else if (a == "--record") o.record = v;
    else if (a == "--pid-file") o.pidFile = v;
    else if (a == "--seconds") o.seconds = std::atof(v.c_str());
    else return false;
  }
  if (o.ids.empty()) o.ids.emplace_back("E7", 1000);
  for (auto& [id, value] : values)
    for (auto& entry : o.ids)
      if (entry.first == id) entry.second = value;
  return o.intervalMs >= 1 && o.intervalMs <= 1000 && o.seconds >= 1 && o.seconds <= 600;
}

std::vector<std::string> optionsFromFile(const std::string& path) {
  std::vector<std::string> args;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line) && args.size() < 256;) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) args.push_back(line);
  }
  return args;
}

// JSON string of plain ids (the tests use letters and digits).
std::string jsonString(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) args = optionsFromFile(tarvo::executableDir().string() + "/" +
                                           std::string(argv[0]).substr(std::string(argv[0]).rfind('/') + 1) + ".options");
  Options o;
  if (!parse(args, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  signal(SIGTERM, o.ignoreTerminate ? SIG_IGN : onTerminate);
  signal(SIGINT, onTerminate);
  if (!o.pidFile.empty()) std::ofstream(o.pidFile) << getpid() << "\n";

  tarvo::SocketHandle socket = tarvo::socketOpenUdp();
  const std::uint32_t loopback = 0x7F000001;
  if (socket == tarvo::kInvalidSocket || tarvo::socketSetReuseAddress(socket, true) != 0 ||
      tarvo::socketBind(socket, {loopback, 3003}) != 0 || tarvo::socketSetNonBlocking(socket, true) != 0) {
    std::fprintf(stderr, "veltrin-companion-standin: 127.0.0.1:3003: %s\n", tarvo::lastSocketErrorText().c_str());
    return 1;
  }
  const tarvo::Ipv4Endpoint server{loopback, 3002};
  auto send = [&](const std::string& text) { tarvo::socketSendTo(socket, text.data(), text.size(), server); };
  for (int round = 0; round < (o.repeatConnect ? 2 : 1); ++round)
    for (auto& [id, value] : o.ids) send("{\"id\":" + jsonString(id) + ",\"type\":\"connectReport\"}");

  const auto end = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(o.seconds));
  char buffer[2048];
  for (auto next = steady_clock::now(); next < end && !gTerminate; next += milliseconds{o.intervalMs}) {
    std::this_thread::sleep_until(next);
    for (auto& [id, value] : o.ids)
      if (o.reports) send("{\"id\":" + jsonString(id) + ",\"type\":\"encoderReport\",\"value\":" + std::to_string(value) + "}");
    tarvo::Ipv4Endpoint from;
    int n;
    while ((n = tarvo::socketReceiveFrom(socket, buffer, sizeof buffer, from)) >= 0) {
      if (o.record.empty()) continue;
      std::ofstream(o.record, std::ios::app) << std::string(buffer, static_cast<std::size_t>(n)) << "\n";
    }
  }
  tarvo::socketClose(socket);
  return 0;
}
