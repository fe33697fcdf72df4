/*
 * Starts a child with posix_spawn, then follows it by polling waitpid without blocking. pid_ is
 * the whole state: non-zero means a child not yet collected, and running() is the one place that
 * collects it and clears the id. The signalling methods therefore ask running() first.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform_error.h"
#include "platform/process.h"

extern char** environ;

namespace tarvo {
namespace {

// Exit code 3 gives 3; death by SIGKILL gives -9.
int statusFrom(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return -WTERMSIG(waitStatus);
  return 0;
}

}  // namespace

bool ChildProcess::start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::string path = program.string();
  // running() also collects a child that has already ended, so the object can be started again.
  if (running()) return failedCall(EBUSY, path + " (a child process is already running)");
  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(path);
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // These pointers refer into `texts`, which must stay unchanged until the spawn returns.
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Only standard input, output and error go to the child: our sockets and files stay ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Ignored signals would stay ignored across exec, so these are reset to their defaults.
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int result = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (result != 0) return failedCall(result, path);
  pid_ = pid;
  exitStatus_ = 0;
  return true;
}

bool ChildProcess::running() {
  if (pid_ == 0) return false;
  int status = 0;
  pid_t got = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (got == 0) return true;
  // When waitpid fails the status is unknown, and exitStatus_ keeps the 0 set by start().
  if (got == static_cast<pid_t>(pid_)) exitStatus_ = statusFrom(status);
  // Ended (or, with got < 0, no longer our child): its pid must never be signalled again.
  pid_ = 0;
  return false;
}

void ChildProcess::requestTerminate() {
  // An uncollected child keeps its pid reserved, so the signal cannot reach an unrelated process.
  if (running()) ::kill(static_cast<pid_t>(pid_), SIGTERM);
}

bool ChildProcess::kill(std::chrono::milliseconds limit) {
  if (running()) ::kill(static_cast<pid_t>(pid_), SIGKILL);
  // SIGKILL does not collect the child; the polling in waitForExit does.
  return waitForExit(limit);
}

}  // namespace tarvo
