// The Windows platform layer where it differs from the POSIX one: child processes (started without a
// shell, exit codes, ended when asked), sleeps shorter than a millisecond, truncated datagrams, files
// created exclusively, the atomic replace, serial ports that are not there, and the executable's folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/temp_files.h"
#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/platform_error.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/socket.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// This test program started again as a child, running one of the disabled tests below.
std::filesystem::path thisProgram() {
  // A null module handle asks for the running executable itself. The zeroed buffer keeps the
  // result an empty path if the call fails without writing anything.
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// The first flag is needed because the child tests carry the DISABLED_ prefix, which keeps them
// out of an ordinary run. The filter then picks exactly one of them.
std::vector<std::string> childArguments(const std::string& test) {
  return {"--gtest_also_run_disabled_tests", "--gtest_filter=WindowsChild." + test};
}

// std::exit ends the child before the test framework can return its own result, so a 7 seen by the
// parent can have come from nowhere else.
TEST(WindowsChild, DISABLED_ExitsWithSeven) { std::exit(7); }
// Sleeps far longer than the parent's test lasts, so the child is gone early only if it was ended
// from outside.
TEST(WindowsChild, DISABLED_WaitsAMinute) { std::this_thread::sleep_for(60s); }
// The expected count of 4 is the program, the two flags from childArguments and the one argument
// that ArgumentsArriveWhole appends. That literal and the one here have to stay identical.
TEST(WindowsChild, DISABLED_ChecksItsArguments) {
  // Started with arguments a shell would split or interpret; they arrive whole.
  std::exit(__argc == 4 && std::string(__argv[3]) == "a \"quoted\" arg\\ & | %PATH%" ? 0 : 9);
}

TEST(WindowsProcess, ExitCodeComesBack) {
  ChildProcess child;
  ASSERT_TRUE(child.start(thisProgram(), childArguments("DISABLED_ExitsWithSeven"))) << lastPlatformErrorText();
  EXPECT_NE(child.processId(), 0);
  // The 30 seconds are an upper bound for a slow machine, not an expected duration.
  EXPECT_TRUE(child.waitForExit(30s));
  EXPECT_EQ(child.exitStatus(), 7);
  EXPECT_FALSE(child.running());
}

TEST(WindowsProcess, ArgumentsArriveWhole) {
  ChildProcess child;
  std::vector<std::string> arguments = childArguments("DISABLED_ChecksItsArguments");
  // Holds what goes wrong easily on a Windows command line: spaces, embedded quotes, a backslash,
  // and the characters a command shell would take as operators or as a variable.
  arguments.push_back("a \"quoted\" arg\\ & | %PATH%");
  ASSERT_TRUE(child.start(thisProgram(), arguments)) << lastPlatformErrorText();
  EXPECT_TRUE(child.waitForExit(30s));
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(WindowsProcess, StopEndsAChildThatWouldRunOn) {
  ChildProcess child;
  ASSERT_TRUE(child.start(thisProgram(), childArguments("DISABLED_WaitsAMinute"))) << lastPlatformErrorText();
  // Gives the child time to start up, so that stop() meets a program that is really running.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(child.running());
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(child.stop(2000ms, 5000ms));
  // The two limits given to stop() add up to 7 s. Staying below 10 s leaves some slack and still
  // rules out that the child slept through its minute.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  EXPECT_FALSE(child.running());
  EXPECT_EQ(child.exitStatus(), 0);  // ended with exit code 0
}

TEST(WindowsProcess, AMissingProgramIsAFailureNamingIt) {
  ChildProcess child;
  test::TempFolder folder;
  const auto missing = folder.path() / "missing.exe";
  EXPECT_FALSE(child.start(missing));
  // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
  // check: the error text has to open with the path.
  EXPECT_EQ(lastPlatformErrorText().rfind(missing.string(), 0), 0u) << lastPlatformErrorText();
  EXPECT_FALSE(child.running());
}

TEST(WindowsClock, SleepsShorterThanAMillisecondWait) {
  // The C++ runtime's sleep_for returns at once below 1 ms here; the engine's sleep must not.
  for (std::uint64_t micros : {200u, 500u, 900u}) {
    const std::uint64_t start = elapsedMicros();
    sleepForMicros(micros);
    const std::uint64_t took = elapsedMicros() - start;
    EXPECT_GE(took, micros);
    // For 200 the accepted range is 200 to 50199 microseconds.
    EXPECT_LT(took, micros + 50000u);  // generous: a loaded machine
  }
}

// Winsock reports a datagram longer than the buffer as an error, where POSIX systems cut it
// silently. The platform layer has to give the POSIX result on both.
TEST(WindowsSockets, ALongDatagramArrivesCutToTheBuffer) {
  ASSERT_EQ(socketLibraryInit(), 0);
  const SocketHandle receiver = socketOpenUdp();
  const SocketHandle sender = socketOpenUdp();
  ASSERT_NE(receiver, kInvalidSocket);
  ASSERT_NE(sender, kInvalidSocket);
  // Addresses are in host byte order, so 0x7F000001 is 127.0.0.1. Port 0 lets the system choose a
  // free port, which is read back below and used as the target of the send.
  ASSERT_EQ(socketBind(receiver, {0x7F000001, 0}), 0) << lastSocketErrorText();
  Ipv4Endpoint local;
  ASSERT_EQ(socketLocalEndpoint(receiver, local), 0);
  ASSERT_EQ(socketSetNonBlocking(receiver, true), 0);
  char buffer[8];
  Ipv4Endpoint from;
  // Nothing has been sent yet. Without the non-blocking mode set just before, this call would wait
  // for a datagram that never comes.
  EXPECT_EQ(socketReceiveFrom(receiver, buffer, sizeof buffer, from), -1);
  EXPECT_TRUE(socketErrorIsWouldBlock(lastSocketError())) << lastSocketErrorText();

  const std::string text = "0123456789abcdef";
  ASSERT_EQ(socketSendTo(sender, text.data(), text.size(), {0x7F000001, local.port}), static_cast<int>(text.size()));
  int got = -1;
  // Polls up to 200 times with 5 ms pauses, about a second, since delivery need not be complete
  // when the send returns.
  for (int i = 0; i < 200 && got < 0; ++i) {
    got = socketReceiveFrom(receiver, buffer, sizeof buffer, from);
    if (got < 0) std::this_thread::sleep_for(5ms);
  }
  // 16 bytes were sent and the buffer holds 8: the first half arrives and the call counts as a
  // success.
  EXPECT_EQ(got, 8);
  EXPECT_EQ(std::string(buffer, 8), "01234567");
  EXPECT_EQ(from.address, 0x7F000001u);
  socketClose(receiver);
  socketClose(sender);
}

TEST(WindowsSockets, ErrorsHaveTexts) {
  EXPECT_NE(socketErrorText(WSAEWOULDBLOCK).find_first_not_of(' '), std::string::npos);
  // WSAEWOULDBLOCK has the value 10035; the text has to describe the error and not merely repeat
  // its number.
  EXPECT_EQ(socketErrorText(WSAEWOULDBLOCK).find("error 10035"), std::string::npos) << socketErrorText(WSAEWOULDBLOCK);
  std::vector<std::uint32_t> addresses;
  EXPECT_EQ(lookupIpv4Host("10.1.2.3", addresses), 1);
  // The first octet is the highest byte: 10, 1, 2, 3 become 0A, 01, 02, 03.
  EXPECT_EQ(addresses.front(), 0x0A010203u);
  EXPECT_EQ(formatIpv4(0xEC0C0C0C), "236.12.12.12");
}

TEST(WindowsFiles, AppendFileNeverOverwritesAnother) {
  test::TempFolder folder;
  const auto path = folder.path() / "take.csv";
  AppendFile file;
  std::string error;
  ASSERT_TRUE(file.create(path, error)) << error;
  ASSERT_TRUE(file.append("a,b\r\n", error)) << error;
  ASSERT_TRUE(file.append("1,2\n", error)) << error;
  EXPECT_TRUE(file.close());
  EXPECT_EQ(test::readFile(path), "a,b\r\n1,2\n");  // bytes as given: no text-mode translation
  // The first file is already closed, so the refusal comes from the file existing and not from its
  // being open.
  AppendFile second;
  EXPECT_FALSE(second.create(path, error));
  EXPECT_FALSE(error.empty());
}

TEST(WindowsFiles, ReplaceIsWholeAndLeavesNoTemporaryFile) {
  test::TempFolder folder;
  const auto path = folder.path() / "settings.xml";
  test::writeFile(path, "old");
  ASSERT_EQ(replaceFileContents(path, "<settings>\r\n</settings>\r\n"), 0) << lastPlatformErrorText();
  EXPECT_EQ(test::readFile(path), "<settings>\r\n</settings>\r\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "settings.xml.tmp"));
  // Into a folder that does not exist: a failure with the reason, nothing made.
  EXPECT_EQ(replaceFileContents(folder.path() / "missing" / "settings.xml", "x"), -1);
  EXPECT_NE(lastPlatformErrorText().find("cannot create"), std::string::npos) << lastPlatformErrorText();
}

TEST(WindowsSerial, APortThatIsNotThereFailsWithItsReason) {
  std::vector<SerialPortEntry> devices;
  // The list may well be empty on a test machine; what counts is that the listing itself succeeds.
  EXPECT_TRUE(listSerialDevices(devices)) << lastSerialErrorText();
  EXPECT_FALSE(serialPortPresent("COM199"));
  EXPECT_EQ(SerialPort::open("COM199"), nullptr);
  EXPECT_NE(lastSerialErrorText().find("open"), std::string::npos) << lastSerialErrorText();
}

TEST(WindowsPaths, TheExecutablesFolderAndAWritableFolder) {
  EXPECT_EQ(executableDir(), thisProgram().parent_path());
  test::TempFolder folder;
  EXPECT_TRUE(isWritableFolder(folder.path()));
  EXPECT_FALSE(isWritableFolder(folder.path() / "missing"));
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));  // the probe file is gone
}

}  // namespace
}  // namespace tarvo
