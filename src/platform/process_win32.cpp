// Child processes on Windows: CreateProcessW with a command line quoted by the C runtime's rules (no
// shell), only the standard handles inherited, and the child put in a job object that ends it should
// this process end without stopping it (a crash). Asking a console program to end has no reliable
// form on Windows (a Ctrl+Break event reaches only a child with its own process group and console, and
// not at all under some compatibility layers), so requestTerminate() asks the child's windows to close,
// ends a child without windows at once, and kill() ends it with TerminateProcess; both with exit code 0.
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/platform_error.h"
#include "platform/process.h"
#include "platform/utf16_win32.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

struct ChildHandles {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

// The handles of each running child, by process id (the header keeps only the id).
std::mutex gHandlesMutex;
std::vector<std::pair<long, ChildHandles>> gHandles;

ChildHandles handlesOf(long pid) {
  std::lock_guard lock(gHandlesMutex);
  for (auto& [id, handles] : gHandles)
    if (id == pid) return handles;
  return {};
}

void forget(long pid) {
  std::lock_guard lock(gHandlesMutex);
  for (auto it = gHandles.begin(); it != gHandles.end(); ++it) {
    if (it->first != pid) continue;
    if (it->second.process != nullptr) CloseHandle(it->second.process);
    if (it->second.job != nullptr) CloseHandle(it->second.job);
    gHandles.erase(it);
    return;
  }
}

// One argument as the C runtime's command-line parser reads it back.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  if (!line.empty()) line += L' ';
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += argument[i];
  }
  line += L'"';
}

struct CloseRequest {
  DWORD pid = 0;
  int windows = 0;
};

BOOL CALLBACK closeWindowOf(HWND window, LPARAM data) {
  auto* request = reinterpret_cast<CloseRequest*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == request->pid && PostMessageW(window, WM_CLOSE, 0, 0)) ++request->windows;
  return TRUE;
}

}  // namespace

bool ChildProcess::start(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  const std::string path = pathToUtf8(program);
  if (running()) return failedCall(ERROR_BUSY, path + " (a child process is already running)");
  std::wstring commandLine;
  appendQuoted(commandLine, program.wstring());
  for (const std::string& argument : arguments) appendQuoted(commandLine, utf16FromUtf8(argument));

  // Only the standard handles go to the child: our sockets and files stay ours.
  std::vector<HANDLE> inherit;
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (GetFileType(handle) == FILE_TYPE_UNKNOWN) continue;
    bool seen = false;
    for (HANDLE h : inherit) seen = seen || h == handle;
    if (seen || !SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) continue;
    inherit.push_back(handle);
  }
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  std::vector<unsigned char> attributeStorage;
  if (!inherit.empty()) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeStorage.resize(size);
    info.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStorage.data());
    if (!InitializeProcThreadAttributeList(info.lpAttributeList, 1, 0, &size) ||
        !UpdateProcThreadAttribute(info.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                   inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return failedCall(static_cast<int>(GetLastError()), path + " (handle list)");
    }
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    info.StartupInfo.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    info.StartupInfo.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  // A console child (the companion) gets no console window of its own: closing such a window would end
  // it. Its standard handles, when we have them, are ours; a window program ignores the flag.
  const DWORD flags = CREATE_NO_WINDOW | (inherit.empty() ? 0 : EXTENDED_STARTUPINFO_PRESENT);
  const BOOL created = CreateProcessW(program.wstring().c_str(), commandLine.data(), nullptr, nullptr,
                                      inherit.empty() ? FALSE : TRUE, flags, nullptr, nullptr,
                                      &info.StartupInfo, &process);
  const DWORD error = GetLastError();
  if (info.lpAttributeList != nullptr) DeleteProcThreadAttributeList(info.lpAttributeList);
  if (!created) return failedCall(static_cast<int>(error), path);
  CloseHandle(process.hThread);

  // A job that ends the child when its last handle closes: when this process ends, however it ends.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, process.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  {
    std::lock_guard lock(gHandlesMutex);
    gHandles.push_back({static_cast<long>(process.dwProcessId), ChildHandles{process.hProcess, job}});
  }
  pid_ = static_cast<long>(process.dwProcessId);
  exitStatus_ = 0;
  return true;
}

bool ChildProcess::running() {
  if (pid_ == 0) return false;
  const ChildHandles handles = handlesOf(pid_);
  if (handles.process != nullptr && WaitForSingleObject(handles.process, 0) == WAIT_TIMEOUT) return true;
  DWORD code = 0;
  if (handles.process != nullptr && GetExitCodeProcess(handles.process, &code)) exitStatus_ = static_cast<int>(code & 0xFF);
  forget(pid_);
  pid_ = 0;
  return false;
}

void ChildProcess::requestTerminate() {
  if (!running()) return;
  CloseRequest request{static_cast<DWORD>(pid_), 0};
  EnumWindows(closeWindowOf, reinterpret_cast<LPARAM>(&request));
  // A console program has no window to close and no request it would surely hear: ended at once, with
  // exit code 0.
  if (request.windows == 0) {
    const ChildHandles handles = handlesOf(pid_);
    if (handles.process != nullptr) TerminateProcess(handles.process, 0);
  }
}

bool ChildProcess::kill(std::chrono::milliseconds limit) {
  if (running()) {
    const ChildHandles handles = handlesOf(pid_);
    if (handles.process != nullptr) TerminateProcess(handles.process, 0);
  }
  return waitForExit(limit);
}

}  // namespace tarvo
