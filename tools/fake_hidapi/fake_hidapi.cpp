// A stand-in for the hidapi library with simulated devices, for tests of the real program on machines
// without USB: loaded ahead of hidapi with LD_PRELOAD (or linked before it), it answers the hidapi
// calls the server makes.
//
// The test drives it through a folder named by the environment variable FAKE_HIDAPI_DIR (or by
// fake_hidapi_set_control_dir()):
//   devices     one plugged device per line, replaced whole (write a new file, rename it over):
//                 PATH VID PID GENERATION RATE SERIAL REPORT
//               ids in hex; GENERATION: a new number is a replug (handles of the old one fail);
//               RATE: input reports per second (0: silent); SERIAL: "-" for none; REPORT: the input
//               report's bytes in hex (e.g. 00201234). A device missing from the file is unplugged.
//   written     every output report written, appended as "PATH HEX" lines.
//   init_fails  when present, hid_init() fails.
// A handle's reports are due at RATE per second from the moment it was opened (or its rate changed);
// at most 64 wait unread, the oldest dropped first, as the kernel does.
//
// Threads: every call may come from any thread; one mutex guards the device table and the handles.
#include <hidapi/hidapi.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Device {
  unsigned short vendorId = 0;
  unsigned short productId = 0;
  long generation = 0;
  double rate = 0;
  std::wstring serial;
  std::vector<unsigned char> report;
};

struct Handle {
  std::string path;
  long generation = 0;
  double rate = 0;
  Clock::time_point start;
  long long delivered = 0;
  bool nonblocking = false;
  std::wstring error;
};

constexpr long long kKernelQueue = 64;
constexpr auto kFileCheckInterval = std::chrono::milliseconds(5);
constexpr auto kWaitSlice = std::chrono::milliseconds(10);

std::mutex mutex;  // guards everything below
std::string controlDir;
bool controlDirKnown = false;
std::map<std::string, Device> devices;
struct stat lastStat {};
bool haveStat = false;
Clock::time_point lastCheck;
std::wstring globalError = L"Success";

const std::string& dir() {
  if (!controlDirKnown) {
    const char* env = std::getenv("FAKE_HIDAPI_DIR");
    controlDir = env != nullptr ? env : "";
    controlDirKnown = true;
  }
  return controlDir;
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<unsigned char> parseHex(const std::string& hex) {
  std::vector<unsigned char> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Re-reads the device table when the file changed. Called with the mutex held.
void refresh(bool force = false) {
  const Clock::time_point now = Clock::now();
  if (!force && now - lastCheck < kFileCheckInterval) return;
  lastCheck = now;
  if (dir().empty()) return;
  const std::string path = dir() + "/devices";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    devices.clear();
    haveStat = false;
    return;
  }
  if (haveStat && st.st_ino == lastStat.st_ino && st.st_size == lastStat.st_size &&
      st.st_mtim.tv_sec == lastStat.st_mtim.tv_sec && st.st_mtim.tv_nsec == lastStat.st_mtim.tv_nsec)
    return;
  std::ifstream in(path);
  if (!in) return;
  lastStat = st;
  haveStat = true;
  std::map<std::string, Device> fresh;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string devicePath, vid, pid, serial, report;
    Device d;
    if (!(fields >> devicePath >> vid >> pid >> d.generation >> d.rate >> serial >> report)) continue;
    try {
      d.vendorId = static_cast<unsigned short>(std::stoul(vid, nullptr, 16));
      d.productId = static_cast<unsigned short>(std::stoul(pid, nullptr, 16));
      d.report = parseHex(report);
    } catch (...) {
      continue;
    }
    d.serial = serial == "-" ? std::wstring() : widen(serial);
    fresh[devicePath] = d;
  }
  devices = std::move(fresh);
}

// The device behind a handle, or null when it was unplugged or replugged since. Mutex held.
Device* deviceOf(Handle* h) {
  auto found = devices.find(h->path);
  if (found == devices.end() || found->second.generation != h->generation) {
    h->error = L"device disconnected";
    return nullptr;
  }
  return &found->second;
}

long long dueReports(const Handle& h, Clock::time_point now) {
  if (h.rate <= 0) return 0;
  const double seconds = std::chrono::duration<double>(now - h.start).count();
  return static_cast<long long>(seconds * h.rate);
}

void appendWritten(const std::string& path, const unsigned char* data, size_t length) {
  if (dir().empty()) return;
  std::FILE* f = std::fopen((dir() + "/written").c_str(), "a");
  if (f == nullptr) return;
  std::fprintf(f, "%s ", path.c_str());
  for (size_t i = 0; i < length; ++i) std::fprintf(f, "%02x", data[i]);
  std::fputc('\n', f);
  std::fclose(f);
}

}  // namespace

extern "C" {

void fake_hidapi_set_control_dir(const char* path) {
  std::lock_guard lock(mutex);
  controlDir = path != nullptr ? path : "";
  controlDirKnown = true;
  haveStat = false;
  refresh(true);
}

int HID_API_EXPORT HID_API_CALL hid_init(void) {
  std::lock_guard lock(mutex);
  if (dir().empty()) return 0;
  struct stat st {};
  if (::stat((dir() + "/init_fails").c_str(), &st) == 0) {
    globalError = L"simulated initialisation failure";
    return -1;
  }
  return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void) { return 0; }

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
  std::lock_guard lock(mutex);
  refresh(true);
  hid_device_info* head = nullptr;
  hid_device_info** tail = &head;
  for (const auto& [path, d] : devices) {
    if ((vendor_id != 0 && d.vendorId != vendor_id) || (product_id != 0 && d.productId != product_id)) continue;
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    info->path = strdup(path.c_str());
    info->vendor_id = d.vendorId;
    info->product_id = d.productId;
    info->serial_number = wcsdup(d.serial.c_str());
    info->manufacturer_string = wcsdup(L"Simulated");
    info->product_string = wcsdup(L"Simulated encoder");
    info->interface_number = 0;
    info->bus_type = HID_API_BUS_USB;
    *tail = info;
    tail = &info->next;
  }
  return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info* devs) {
  while (devs != nullptr) {
    hid_device_info* next = devs->next;
    std::free(devs->path);
    std::free(devs->serial_number);
    std::free(devs->manufacturer_string);
    std::free(devs->product_string);
    std::free(devs);
    devs = next;
  }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path(const char* path) {
  std::lock_guard lock(mutex);
  refresh(true);
  auto found = devices.find(path != nullptr ? path : "");
  if (found == devices.end()) {
    globalError = L"no such device";
    return nullptr;
  }
  auto* h = new Handle;
  h->path = found->first;
  h->generation = found->second.generation;
  h->rate = found->second.rate;
  h->start = Clock::now();
  return reinterpret_cast<hid_device*>(h);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
  auto* h = reinterpret_cast<Handle*>(dev);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  std::unique_lock lock(mutex);
  for (;;) {
    refresh();
    Device* d = deviceOf(h);
    if (d == nullptr) return -1;
    const Clock::time_point now = Clock::now();
    if (d->rate != h->rate) {
      h->rate = d->rate;
      h->start = now;
      h->delivered = 0;
    }
    const long long due = dueReports(*h, now);
    if (due - h->delivered > kKernelQueue) h->delivered = due - kKernelQueue;
    if (due > h->delivered) {
      ++h->delivered;
      const size_t n = std::min(length, d->report.size());
      std::memcpy(data, d->report.data(), n);
      h->error.clear();
      return static_cast<int>(n);
    }
    if (milliseconds >= 0 && now >= deadline) return 0;
    Clock::time_point wake = now + kWaitSlice;
    if (h->rate > 0) {
      const auto next = h->start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((h->delivered + 1) / h->rate));
      wake = std::min(wake, next);
    }
    if (milliseconds >= 0) wake = std::min(wake, deadline);
    lock.unlock();
    std::this_thread::sleep_until(wake);
    lock.lock();
  }
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device* dev, unsigned char* data, size_t length) {
  bool nonblocking;
  {
    std::lock_guard lock(mutex);
    nonblocking = reinterpret_cast<Handle*>(dev)->nonblocking;
  }
  return hid_read_timeout(dev, data, length, nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device* dev, int nonblock) {
  std::lock_guard lock(mutex);
  reinterpret_cast<Handle*>(dev)->nonblocking = nonblock != 0;
  return 0;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device* dev, const unsigned char* data, size_t length) {
  auto* h = reinterpret_cast<Handle*>(dev);
  std::lock_guard lock(mutex);
  refresh(true);
  if (deviceOf(h) == nullptr) return -1;
  appendWritten(h->path, data, length);
  return static_cast<int>(length);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
  auto* h = reinterpret_cast<Handle*>(dev);
  std::lock_guard lock(mutex);
  Device* d = deviceOf(h);
  if (d == nullptr || string == nullptr || maxlen == 0) return -1;
  std::wcsncpy(string, d->serial.c_str(), maxlen);
  string[maxlen - 1] = L'\0';
  return 0;
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error(hid_device* dev) {
  std::lock_guard lock(mutex);
  if (dev == nullptr) return globalError.c_str();
  auto* h = reinterpret_cast<Handle*>(dev);
  return h->error.empty() ? L"Success" : h->error.c_str();
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device* dev) {
  std::lock_guard lock(mutex);
  delete reinterpret_cast<Handle*>(dev);
}

}  // extern "C"
