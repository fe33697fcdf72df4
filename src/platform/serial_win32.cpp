// Serial ports on Windows. Ports are listed from the registry's SERIALCOMM map (every COM port the
// system has, whatever its driver), described and given hardware ids from SetupAPI where it knows the
// device; opened as \\.\COMn with 115200 8N1, no flow control, and reads that return what is there or
// wait at most 10 ms for the first byte (COMMTIMEOUTS). An unplugged USB port shows as ClearCommError
// failing. There is no poll() for COM ports: waitForSerialInput() looks at the ports' input queues
// once a millisecond.
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/clock.h"
#include "platform/platform_error.h"
#include "platform/serial.h"
#include "platform/serial_os.h"
#include "platform/utf16_win32.h"

namespace tarvo {
namespace {

using serial_os::fail;
using serial_os::failWithText;

HANDLE handleOf(std::intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

// "COM5" for "COM5", "\\.\COM5" or "com5".
std::string portName(const std::string& path) {
  std::string name = path.rfind("\\\\.\\", 0) == 0 ? path.substr(4) : path;
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// COM2 before COM10.
bool portOrder(const std::string& a, const std::string& b) {
  auto number = [](const std::string& name) {
    return name.size() > 3 && name.compare(0, 3, "COM") == 0 ? std::atoi(name.c_str() + 3) : 1 << 30;
  };
  const int na = number(a), nb = number(b);
  return na != nb ? na < nb : a < b;
}

// The COM ports of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM, sorted; false when the map cannot be read
// (a machine that never had a serial port has no such key: an empty list then).
bool registryPorts(std::vector<std::string>& ports) {
  ports.clear();
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) return fail("listing serial ports failed: SERIALCOMM", static_cast<int>(opened)) == 0;
  for (DWORD index = 0;; ++index) {
    wchar_t valueName[256];
    DWORD nameLength = 256;
    wchar_t data[256];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    const LSTATUS rc = RegEnumValueW(key, index, valueName, &nameLength, nullptr, &type,
                                     reinterpret_cast<BYTE*>(data), &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    std::wstring value(data, dataSize / sizeof(wchar_t));
    while (!value.empty() && value.back() == L'\0') value.pop_back();
    if (!value.empty()) ports.push_back(portName(utf8FromUtf16(value)));
  }
  RegCloseKey(key);
  std::sort(ports.begin(), ports.end(), portOrder);
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return true;
}

struct DeviceFacts {
  std::string description;  // the friendly name, e.g. "USB Serial Device (COM5)"
  std::string hardwareId;   // "USB VID:PID=0483:DF11 SER=..." or "n/a"
};

// What SetupAPI knows of the present ports, by port name.
std::map<std::string, DeviceFacts> setupApiPorts() {
  std::map<std::string, DeviceFacts> facts;
  HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return facts;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS rc = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    DeviceFacts entry;
    wchar_t friendly[256] = {};
    if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr, reinterpret_cast<BYTE*>(friendly),
                                          sizeof friendly - sizeof(wchar_t), nullptr)) {
      entry.description = utf8FromUtf16(friendly);
    }
    wchar_t instance[512] = {};
    entry.hardwareId = SetupDiGetDeviceInstanceIdW(set, &device, instance, 511, nullptr)
                           ? hardwareIdFromInstanceId(utf8FromUtf16(instance))
                           : "n/a";
    facts[portName(utf8FromUtf16(name))] = entry;
  }
  SetupDiDestroyDeviceInfoList(set);
  return facts;
}

// The ports of both sources: SERIALCOMM first (it has every port), then any SetupAPI adds.
bool allPorts(std::vector<std::string>& ports, std::map<std::string, DeviceFacts>& facts) {
  if (!registryPorts(ports)) return false;
  facts = setupApiPorts();
  for (const auto& [name, entry] : facts)
    if (std::find(ports.begin(), ports.end(), name) == ports.end()) ports.push_back(name);
  std::sort(ports.begin(), ports.end(), portOrder);
  return true;
}

bool queueOf(HANDLE handle, DWORD& queued) {
  DWORD errors = 0;
  COMSTAT status{};
  if (!ClearCommError(handle, &errors, &status)) return false;
  queued = status.cbInQue;
  return true;
}

}  // namespace

bool listSerialDevices(std::vector<SerialPortEntry>& devices) {
  devices.clear();
  std::vector<std::string> ports;
  std::map<std::string, DeviceFacts> facts;
  if (!allPorts(ports, facts)) return false;
  for (const std::string& port : ports) {
    const auto found = facts.find(port);
    const std::string description = found != facts.end() ? found->second.description : std::string();
    std::string name = port;
    if (!description.empty()) {
      name = description.find("(" + port + ")") != std::string::npos ? description : description + " (" + port + ")";
    }
    devices.push_back({port, name});
  }
  return true;
}

bool listSerialHardwareIds(const SerialHardwareIdVisitor& visit) {
  std::vector<std::string> ports;
  std::map<std::string, DeviceFacts> facts;
  if (!allPorts(ports, facts)) return false;
  for (const std::string& port : ports) {
    const auto found = facts.find(port);
    visit(port, found != facts.end() ? found->second.hardwareId : "n/a");
  }
  return true;
}

bool serialPortPresent(const std::string& path) {
  wchar_t target[1024];
  return QueryDosDeviceW(utf16FromUtf8(portName(path)).c_str(), target, 1024) != 0;
}

int waitForSerialInput(const std::vector<SerialPort*>& ports, int timeoutMs) {
  const std::uint64_t deadline = elapsedMicros() + static_cast<std::uint64_t>(timeoutMs > 0 ? timeoutMs : 0) * 1000u;
  for (;;) {
    int ready = 0;
    for (const SerialPort* port : ports) {
      if (port == nullptr || port->fd_ == -1) continue;
      DWORD queued = 0;
      // A port whose queue cannot be read has gone (unplugged): ready, so the read reports it.
      if (!queueOf(handleOf(port->fd_), queued) || queued > 0) ++ready;
    }
    const std::uint64_t now = elapsedMicros();
    if (ready > 0 || now >= deadline) return ready;
    sleepUntilMicros(std::min(deadline, now + 1000));
  }
}

std::unique_ptr<SerialPort> SerialPort::open(const std::string& path) {
  const std::wstring device = L"\\\\.\\" + utf16FromUtf8(portName(path));
  HANDLE handle = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    fail("open", static_cast<int>(GetLastError()));
    return nullptr;
  }
  auto failed = [&](const char* what) -> std::unique_ptr<SerialPort> {
    const DWORD error = GetLastError();
    CloseHandle(handle);
    fail(what, static_cast<int>(error));
    return nullptr;
  };
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(handle, &dcb)) return failed("GetCommState");
  dcb.BaudRate = kBaudRate;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  // The lines as the port's driver keeps them between opens would be a guess: both asserted, as a
  // USB CDC device expects before it sends (setDtr/setRts change them afterwards).
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(handle, &dcb)) return failed("SetCommState");
  COMMTIMEOUTS timeouts{};
  // Return at once with what is there; with nothing there, wait up to 10 ms for the first byte.
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kReadTimeoutMs;
  timeouts.WriteTotalTimeoutConstant = 100;
  if (!SetCommTimeouts(handle, &timeouts)) return failed("SetCommTimeouts");
  return std::unique_ptr<SerialPort>(new SerialPort(path, reinterpret_cast<std::intptr_t>(handle)));
}

SerialPort::~SerialPort() {
  if (fd_ != -1) CloseHandle(handleOf(fd_));
}

namespace serial_os {

int fail(const std::string& what, int error) {
  return failWithCode(error, what + " (error " + std::to_string(static_cast<DWORD>(error)) + ")");
}

int setModemLine(std::intptr_t port, ModemLine line, bool on) {
  const bool dtr = line == ModemLine::dtr;
  const DWORD function = dtr ? (on ? SETDTR : CLRDTR) : (on ? SETRTS : CLRRTS);
  if (EscapeCommFunction(handleOf(port), function)) return 0;
  return static_cast<int>(GetLastError());
}

// Ports without modem-control lines (virtual and emulated ports) refuse the request itself.
bool noModemLines(int error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_INVALID_PARAMETER;
}

bool discardInput(std::intptr_t port) {
  if (!PurgeComm(handleOf(port), PURGE_RXCLEAR | PURGE_RXABORT)) {
    fail("discarding input", static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

long bytesWaiting(std::intptr_t port) {
  DWORD queued = 0;
  if (!queueOf(handleOf(port), queued)) {
    return fail("the port's input queue (device unplugged?)", static_cast<int>(GetLastError()));
  }
  return static_cast<long>(queued);
}

long read(std::intptr_t port, std::uint8_t* data, std::size_t size) {
  DWORD got = 0;
  const DWORD want = size > 65536 ? 65536 : static_cast<DWORD>(size);
  if (!ReadFile(handleOf(port), data, want, &got, nullptr)) return fail("read", static_cast<int>(GetLastError()));
  if (got == 0) {
    // A timeout and a port that has gone look the same to ReadFile; the queue tells them apart.
    DWORD queued = 0;
    if (!queueOf(handleOf(port), queued)) return failWithText("read: device hung up");
  }
  return static_cast<long>(got);
}

bool close(std::intptr_t port) {
  if (!CloseHandle(handleOf(port))) {
    fail("close", static_cast<int>(GetLastError()));
    return false;
  }
  return true;
}

}  // namespace serial_os

}  // namespace tarvo
