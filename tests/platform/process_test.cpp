// Child processes: started without a shell with their arguments and nothing but the standard
// streams, ended by a termination request or, when that is ignored, by a kill; never left a zombie.
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "common/temp_files.h"
#include "platform/platform_error.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kPython = "/usr/bin/python3";
const std::filesystem::path kSleep = "/bin/sleep";

// Neither running nor a zombie: the pid is no child of ours any more.
void expectCollected(long pid) {
  ASSERT_GT(pid, 0);
  errno = 0;
  EXPECT_EQ(waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, TerminateRequestEndsItAndItsExitIsCollected) {
  ChildProcess child;
  ASSERT_TRUE(child.start(kSleep, {"30"})) << lastPlatformErrorText();
  const long pid = child.processId();
  EXPECT_TRUE(child.running());
  EXPECT_TRUE(child.stop(2000ms, 1000ms));
  EXPECT_EQ(child.exitStatus(), -SIGTERM);
  EXPECT_EQ(child.processId(), 0);
  expectCollected(pid);
}

TEST(ChildProcess, IgnoredTerminateRequestEndsWithAKill) {
  test::TempFolder folder;
  const auto ready = folder.path() / "ready";
  ChildProcess child;
  ASSERT_TRUE(child.start(kPython, {"-c",
                                    "import signal, sys, time\n"
                                    "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                    "open(sys.argv[1], 'w').close()\n"
                                    "time.sleep(30)\n",
                                    ready.string()}));
  const long pid = child.processId();
  // Only once it ignores the request does the request prove anything.
  for (int i = 0; i < 2000 && !std::filesystem::exists(ready); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(std::filesystem::exists(ready));
  child.requestTerminate();
  EXPECT_FALSE(child.waitForExit(200ms));
  EXPECT_TRUE(child.kill(2000ms));
  EXPECT_EQ(child.exitStatus(), -SIGKILL);
  expectCollected(pid);
}

TEST(ChildProcess, ArgumentsArriveAndAnEndByItselfIsCollected) {
  ChildProcess child;
  ASSERT_TRUE(child.start(kPython, {"-c", "import sys; sys.exit(len(sys.argv[1]))", "a b;c$(x)"}));
  const long pid = child.processId();
  EXPECT_TRUE(child.waitForExit(10000ms));
  EXPECT_EQ(child.exitStatus(), 9);  // one argument, exactly as given: no shell saw it
  EXPECT_FALSE(child.running());
  expectCollected(pid);
}

TEST(ChildProcess, OnlyTheStandardStreamsAreHandedDown) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // without close-on-exec, as a careless open would leave it
  ChildProcess child;
  ASSERT_TRUE(child.start(kPython, {"-c",
                                    "import os, sys\n"
                                    "try:\n    os.fstat(int(sys.argv[1])); sys.exit(1)\n"
                                    "except OSError:\n    sys.exit(0)\n",
                                    std::to_string(fds[1])}));
  EXPECT_TRUE(child.waitForExit(10000ms));
  EXPECT_EQ(child.exitStatus(), 0);
  close(fds[0]);
  close(fds[1]);
}

TEST(ChildProcess, StartFailuresSayWhy) {
  test::TempFolder folder;
  const auto notExecutable = folder.path() / "plain.txt";
  test::writeFile(notExecutable, "not a program\n");
  struct Case {
    std::filesystem::path program;
    int code;
  } cases[] = {{folder.path() / "missing", ENOENT}, {notExecutable, EACCES}};
  for (const Case& c : cases) {
    ChildProcess child;
    EXPECT_FALSE(child.start(c.program)) << c.program;
    EXPECT_EQ(lastPlatformError(), c.code) << c.program;
    EXPECT_EQ(lastPlatformErrorText(), c.program.string() + ": " + std::generic_category().message(c.code));
    EXPECT_EQ(child.processId(), 0);
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(child.stop(10ms, 10ms));
  }
}

TEST(ChildProcess, DestructionEndsARunningChild) {
  long pid = 0;
  {
    ChildProcess child;
    ASSERT_TRUE(child.start(kSleep, {"30"}));
    pid = child.processId();
  }
  expectCollected(pid);
}

}  // namespace
}  // namespace tarvo
