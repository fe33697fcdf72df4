// The companion link with a real companion: the stand-in companion from tools/, copied to where the
// server looks for it, started and ended by the link; its encoders and the commands sent back. Runs
// in a private network namespace, where ports 3002 and 3003 are this test's own.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/log_capture.h"
#include "common/private_network.h"
#include "common/temp_files.h"
#include "inputs/veltrin1_listener.h"
#include "platform/paths.h"
#include "platform/socket.h"

namespace tarvo {
namespace {

using namespace std::chrono;
using test::LogCapture;

constexpr const char* kModule = "Veltrin1Listener";

bool processExists(long pid) { return pid > 0 && std::filesystem::exists("/proc/" + std::to_string(pid)); }

template <typename Done>
bool pollUntil(Veltrin1Listener& link, Done done, milliseconds limit = milliseconds{5000}) {
  for (auto deadline = steady_clock::now() + limit; steady_clock::now() < deadline;) {
    link.pollCompanion();
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds{1});
  }
  return false;
}

class CompanionTest : public testing::Test {
 protected:
  void SetUp() override {
    TARVO_REQUIRE_PRIVATE_NETWORK();
    const auto standin = executableDir().parent_path() / "veltrin-companion-standin";
    ASSERT_TRUE(std::filesystem::exists(standin)) << standin;
    std::filesystem::create_directories(companion.parent_path());
    std::filesystem::copy_file(standin, companion);
  }
  // The companion is started without arguments: the stand-in reads them from a file beside it.
  void writeOptions(const std::string& lines) {
    test::writeFile(companion.string() + ".options", lines + "--record\n" + record.string() + "\n");
  }
  std::string recorded() const { return test::readFile(record); }

  test::TempFolder folder;
  const std::filesystem::path companion = folder.path() / "veltriniserver-linux-x64" / "veltriniserver";
  const std::filesystem::path record = folder.path() / "commands.txt";
};

TEST_F(CompanionTest, EncodersArriveFlashCommandReachesTheCompanionAndItEndsAtStop) {
  writeOptions("--id\nE7\n--id\nF1\n--value\nE7=4242\n--value\nF1=-17\n--repeat-connect\n");
  Veltrin1Listener link(companion);
  link.startCompanion();
  const long pid = link.companionProcessId();
  ASSERT_TRUE(processExists(pid));
  ASSERT_TRUE(pollUntil(link, [&] { return link.veltrins.size() == 4 && link.veltrins[0]->rawValue.get() == 4242; }));

  EncoderList engine;
  link.adoptNewEncoders(engine);
  ASSERT_EQ(engine.size(), 2u);  // the repeated connect reports make no second engine encoder
  EXPECT_EQ(engine[0]->name, "E7");
  EXPECT_EQ(engine[1]->name, "F1");
  ASSERT_TRUE(pollUntil(link, [&] { return engine[1]->rawValue.get() == -17; }));

  engine[0]->identify.set(true);  // the encoders panel's status button
  ASSERT_TRUE(pollUntil(link, [&] { return !recorded().empty(); }));
  EXPECT_EQ(recorded(), "{\"id\":\"E7\",\"type\":\"flashLED\",\"value\":true}\n");

  link.stopCompanion();
  EXPECT_FALSE(processExists(pid));  // ended and collected, no zombie
  EXPECT_FALSE(link.socketOpen());
}

TEST_F(CompanionTest, CompanionThatIgnoresTheRequestToEndIsKilled) {
  writeOptions("--ignore-terminate\n");
  Veltrin1Listener link(companion);
  link.startCompanion();
  const long pid = link.companionProcessId();
  ASSERT_TRUE(pollUntil(link, [&] { return !link.veltrins.empty(); }));  // it runs and has set its handler
  link.stopCompanion();
  EXPECT_FALSE(processExists(pid));
}

TEST_F(CompanionTest, CompanionThatEndsByItselfIsCollectedAndItsEncodersStay) {
  writeOptions("--id\nE7\n--value\nE7=55\n--seconds\n1\n");
  Veltrin1Listener link(companion);
  LogCapture log;
  link.startCompanion();
  const long pid = link.companionProcessId();
  const std::string ended = "The companion program ended by itself (status 0)";
  ASSERT_TRUE(pollUntil(link, [&] { return log.count(LogLevel::Notice, kModule, ended) == 1; }, milliseconds{10000}));
  EXPECT_FALSE(processExists(pid));  // collected while the link runs on, not left a zombie
  ASSERT_EQ(link.veltrins.size(), 1u);
  EXPECT_EQ(link.veltrins[0]->rawValue.get(), 55);
  for (int i = 0; i < 100; ++i) link.pollCompanion();
  EXPECT_EQ(log.count(LogLevel::Notice, kModule, ended), 1u);
  link.stopCompanion();
}

TEST_F(CompanionTest, OtherSendersIgnoredAndEachPollReadsAtMostItsShare) {
  writeOptions("--id\nE7\n--no-reports\n--seconds\n30\n");
  Veltrin1Listener link(companion);
  link.startCompanion();
  ASSERT_TRUE(pollUntil(link, [&] { return link.veltrins.size() == 1; }));
  LogCapture log;

  // Another address of this machine: its datagrams are not the companion's.
  SocketHandle stranger = socketOpenUdp();
  ASSERT_EQ(socketBind(stranger, {0x7F000002, 0}), 0);  // 127.0.0.2
  const std::string connect = R"({"id":"X","type":"connectReport"})";
  socketSendTo(stranger, connect.data(), connect.size(), {0x7F000001, Veltrin1Listener::kReceivePort});
  socketClose(stranger);

  SocketHandle local = socketOpenUdp();
  const int total = 3 * Veltrin1Listener::kMaxDatagramsPerPoll;
  for (int i = 1; i <= total; ++i) {
    const std::string report = R"({"id":"E7","type":"encoderReport","value":)" + std::to_string(100000 + i) + "}";
    socketSendTo(local, report.data(), report.size(), {0x7F000001, Veltrin1Listener::kReceivePort});
  }
  socketClose(local);
  std::this_thread::sleep_for(milliseconds{100});
  link.pollCompanion();  // the stranger's datagram and kMax - 1 reports
  EXPECT_EQ(link.veltrins.size(), 1u);
  EXPECT_EQ(log.count(LogLevel::Warning, kModule, "Ignoring a datagram from a sender other than 127.0.0.1"), 1u);
  EXPECT_EQ(link.veltrins[0]->rawValue.get(), 100000 + Veltrin1Listener::kMaxDatagramsPerPoll - 1);
  ASSERT_TRUE(pollUntil(link, [&] { return link.veltrins[0]->rawValue.get() == 100000 + total; }));
  link.stopCompanion();
}

}  // namespace
}  // namespace tarvo
