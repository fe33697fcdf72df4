// Child processes: start a program with arguments (no shell), ask it to end, wait a bounded time,
// kill it, and always collect its exit so it never lingers as a zombie.
//
// The child gets the program's environment and working directory and its standard input, output and
// error; no other open file or socket is handed down. It starts with the default signal dispositions
// and an empty signal mask, so a termination request reaches it.
//
// Threads: one ChildProcess is used by one thread at a time. Times are milliseconds.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo {

class ChildProcess {
 public:
  ChildProcess() = default;
  // A child still running is ended as by stop() with short waits.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with argv[0] = the program's path and `arguments` after it. False when it could
  // not be started (missing file, no rights, a child already running), with the reason kept
  // (platform_error.h: the code, and a text that begins with the program's path).
  bool start(const std::filesystem::path& program, const std::vector<std::string>& arguments = {});

  // True while a started child has not been seen to end. Collects the exit of a child that has ended.
  bool running();
  // Asks the child to end (SIGTERM on POSIX). Does nothing when none runs.
  void requestTerminate();
  // Waits at most `limit` for the child to end and collects its exit; true when it has ended.
  bool waitForExit(std::chrono::milliseconds limit);
  // Ends the child at once (SIGKILL) and waits at most `limit` for it; true when it has ended.
  bool kill(std::chrono::milliseconds limit);
  // requestTerminate, waitForExit(terminateWait), then kill(killWait) if it is still there. True
  // when no child is left running.
  bool stop(std::chrono::milliseconds terminateWait, std::chrono::milliseconds killWait);

  // The process id while a child runs, else 0.
  long processId() const { return pid_; }
  // After the child ended: its exit status (0..255), or -signal number when a signal ended it.
  int exitStatus() const { return exitStatus_; }

 private:
  long pid_ = 0;
  int exitStatus_ = 0;
};

}  // namespace tarvo
