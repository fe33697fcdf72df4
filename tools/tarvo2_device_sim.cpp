// Test peer: a TARVO 2 device on the network. Announces itself on 236.12.12.12:60607 from 127.0.0.1, checks that the
// protocol definition that comes back is byte for byte the expected one, then reports one encoder
// reading with a running timecode at a fixed rate, until its run time is over. The timecode can be
// frozen after a while (the device goes on reporting the same text), or the device can fall silent:
// two ways a timecode source stalls.
//
// Runs only where nothing sent can leave the machine (a private network namespace, loopback only).
// Prints "protocol definition: ok" (or what was wrong), "timecode frozen at <text>" and "silent after
// <last text sent>"; exits 0
// when the definition was right, 1 when not, 2 on bad options.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/base64.h"
#include "net/udp_channel.h"
#include "platform/socket.h"

namespace {

using namespace std::chrono;

constexpr const char* kUsage =
    "Usage: tarvo2-device-sim [options]\n"
    "  --name TEXT            DeviceName of the readings (default \"Lens A\")\n"
    "  --value N              raw count reported (default 5120)\n"
    "  --mode vpos|report     vpos_encoder messages, or device_report with a ZEFRA entry (default vpos)\n"
    "  --fps N                readings (and timecode frames) per second, 1..100 (default 25)\n"
    "  --timecode HH:MM:SS:FF first timecode, or \"free\" for \"Free Run\" (default 10:00:00:00)\n"
    "  --freeze-after S       the timecode stops advancing after S seconds (default: never)\n"
    "  --silent-after S       the device stops reporting after S seconds (default: never)\n"
    "  --seconds S            run time, 1..600 (default 30)\n"
    "  --wait-definition S    how long to wait for the protocol definition (default 5)\n";

// The definition the server must send, written out here rather than taken from the server's code.
const std::string kExpectedDefinition =
    "{\"EOF\":\"Cg==\",\"HostApplication\":\"TARVO Server\",\"PollPacket\":\"JGcK\",\"ProtocolName\":\"ZEFRA "
    "Encoder\",\"ProtocolType\":\"rs232\",\"ProtocolVersion\":\"2.0.0\",\"SendCondition\":0,\"StartPacket\":"
    "\"JGcK\",\"type\":\"protocol_definition\"}";

struct Options {
  std::string name = "Lens A";
  long value = 5120;
  bool report = false;
  int fps = 25;
  bool freeRun = false;
  long startFrame = 10L * 3600 * 25;
  double freezeAfter = -1;
  double silentAfter = -1;
  double seconds = 30;
  double waitDefinition = 5;
};

bool parseTimecode(const std::string& text, int fps, long& frame) {
  int h, m, s, f;
  if (std::sscanf(text.c_str(), "%d:%d:%d:%d", &h, &m, &s, &f) != 4) return false;
  frame = ((h * 60L + m) * 60L + s) * fps + f;
  return true;
}

std::string timecodeText(long frame, int fps) {
  char text[32];
  long seconds = frame / fps;
  std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld:%02ld", (seconds / 3600) % 24, (seconds / 60) % 60, seconds % 60,
                frame % fps);
  return text;
}

bool parse(int argc, char** argv, Options& o) {
  std::string timecode = "10:00:00:00";
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return false;
    std::string v = argv[++i];
    if (a == "--name") o.name = v;
    else if (a == "--value") o.value = std::strtol(v.c_str(), nullptr, 10);
    else if (a == "--mode") o.report = v == "report";
    else if (a == "--fps") o.fps = std::atoi(v.c_str());
    else if (a == "--timecode") timecode = v;
    else if (a == "--freeze-after") o.freezeAfter = std::atof(v.c_str());
    else if (a == "--silent-after") o.silentAfter = std::atof(v.c_str());
    else if (a == "--seconds") o.seconds = std::atof(v.c_str());
    else if (a == "--wait-definition") o.waitDefinition = std::atof(v.c_str());
    else return false;
  }
  if (o.fps < 1 || o.fps > 100 || o.seconds < 1 || o.seconds > 600 || o.waitDefinition < 0 || o.waitDefinition > 60)
    return false;
  o.freeRun = timecode == "free";
  return o.freeRun || parseTimecode(timecode, o.fps, o.startFrame);
}

std::string reading(const Options& o, const std::string& timecode) {
  nlohmann::json message;
  if (o.report) {
    nlohmann::json zefra = {{"Protocol", "ZEFRA Encoder"},
                            {"sentCommand", "JGcK"},
                            {"Data", tarvo::base64Encode(std::to_string(o.value) + "\r")}};
    message = {{"type", "device_report"},
               {"Timecode", timecode},
               {"interfaces", nlohmann::json::array({{{"Protocol", "Other"}}, zefra})}};
  } else {
    message = {{"type", "vpos_encoder"}, {"DeviceName", o.name}, {"RawValue", o.value}, {"Timecode", timecode}};
  }
  return message.dump();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (!tarvo::onlyLoopbackNetwork()) {
    std::fputs("tarvo2-device-sim sends multicast: run it in a private network namespace (scripts/netns.sh)\n", stderr);
    return 2;
  }
  // Receives on the group; sends from a socket bound to 127.0.0.1, since a multicast datagram from a
  // wildcard-bound socket leaves loopback with the source address 0.0.0.0.
  tarvo::UdpChannel channel;
  tarvo::UdpChannel sender;
  if (!channel.create() || !channel.setNonBlocking(true) || !channel.joinGroup("236.12.12.12", 60607, "127.0.0.1") ||
      !sender.create() || !sender.bind(0, "127.0.0.1") || !sender.setRemote("236.12.12.12", 60607)) {
    std::fputs("tarvo2-device-sim: the device sockets could not be set up\n", stderr);
    return 1;
  }
  const auto begin = steady_clock::now();
  const std::string announcement = "{\"type\":\"device_announcement\"}";
  sender.send(announcement.data(), announcement.size());

  std::string verdict = "none arrived";
  char buffer[2048];
  const auto definitionDeadline = begin + duration<double>(o.waitDefinition);
  while (steady_clock::now() < definitionDeadline && verdict == "none arrived") {
    int n = channel.receive(buffer, sizeof buffer);
    if (n <= 0) {
      std::this_thread::sleep_for(milliseconds{2});
      continue;
    }
    std::string got(buffer, static_cast<std::size_t>(n));
    if (got.find("protocol_definition") == std::string::npos) continue;
    verdict = got == kExpectedDefinition ? "ok" : "wrong bytes: " + got;
  }
  std::printf("protocol definition: %s\n", verdict.c_str());
  std::fflush(stdout);

  const auto period = duration_cast<steady_clock::duration>(duration<double>(1.0 / o.fps));
  const auto end = begin + duration_cast<steady_clock::duration>(duration<double>(o.seconds));
  long frame = o.startFrame;
  bool frozen = false;
  bool silent = false;
  std::string lastSent;
  for (auto next = steady_clock::now(); next < end; next += period) {
    std::this_thread::sleep_until(next);
    while (channel.receive(buffer, sizeof buffer) > 0) {
    }
    const double elapsed = duration<double>(steady_clock::now() - begin).count();
    if (!frozen && o.freezeAfter >= 0 && elapsed >= o.freezeAfter) {
      frozen = true;
      std::printf("timecode frozen at %s\n", timecodeText(frame, o.fps).c_str());
      std::fflush(stdout);
    }
    if (o.silentAfter >= 0 && elapsed >= o.silentAfter) {
      if (!silent) std::printf("silent after %s\n", lastSent.c_str());
      std::fflush(stdout);
      silent = true;
      continue;
    }
    lastSent = o.freeRun ? "Free Run" : timecodeText(frame, o.fps);
    const std::string message = reading(o, lastSent);
    sender.send(message.data(), message.size());
    if (!frozen) ++frame;
  }
  return verdict == "ok" ? 0 : 1;
}
