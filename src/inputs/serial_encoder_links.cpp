#include "inputs/serial_encoder_links.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <set>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/log.h"

namespace tarvo {
namespace {

constexpr const char* kLinkModule = "USB CDC serial";
constexpr const char* kManagerModule = "EncoderManager";
constexpr const char* kChoicePrompt = "Select USB CDC serial port";
constexpr const char* kEncoderNamePrefix = "USB CDC ";

std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

bool isEncoderHardwareId(const std::string& hardwareId) {
  std::string id = upperCase(hardwareId);
  bool instanceForm = id.find("VID_0483") != std::string::npos && id.find("PID_DF11") != std::string::npos;
  return instanceForm || id.find("0483:DF11") != std::string::npos;
}

std::string normalizePortName(const std::string& name) {
  static const std::string kDevicePrefix = "\\\\.\\";
  if (name.compare(0, kDevicePrefix.size(), kDevicePrefix) == 0) return upperCase(name.substr(kDevicePrefix.size()));
  return upperCase(name);
}

std::vector<SerialPortEntry> systemSerialDevices() {
  std::vector<SerialPortEntry> devices;
  if (!listSerialDevices(devices)) throw std::runtime_error(lastSerialErrorText());
  return devices;
}

void systemSerialHardwareIds(const SerialHardwareIdVisitor& visit) {
  if (!listSerialHardwareIds(visit)) throw std::runtime_error(lastSerialErrorText());
}

std::unique_ptr<SerialPort> openEncoderPort(const std::string& path) {
  std::unique_ptr<SerialPort> port = SerialPort::open(path);
  if (!port) return nullptr;
  // Pseudo-terminals and some adapters have no modem-control lines; the data flows without them.
  const int dtr = port->setDtr(true);
  if (dtr == 0) logVerbose(kLinkModule, "DTR not asserted on " + path + ": " + lastSerialErrorText());
  if (dtr < 0) return nullptr;
  const int rts = port->setRts(true);
  if (rts == 0) logVerbose(kLinkModule, "RTS not asserted on " + path + ": " + lastSerialErrorText());
  if (rts < 0 || !port->discardInput()) return nullptr;
  return port;
}

SerialEncoderLinks::SerialEncoderLinks(EngineMutex& managerMutex, EncoderRegistry& registry)
    : managerMutex_(managerMutex), registry_(registry) {}

// Links own their ports; destroying them closes the ports. Encoders belong to the manager's list.
SerialEncoderLinks::~SerialEncoderLinks() { stopLink(); }

void SerialEncoderLinks::start() {
  serialPortChoice.setName("USB CDC serial port");
  serialPortChoice.set(0);
  refreshSerialPorts();
  connectSerialPorts();
}

void SerialEncoderLinks::startLink() {
  {
    std::lock_guard lock(mutex_);
    threadRunning_ = true;
  }
  thread_.startThread([this] { run(); });
  start();
}

void SerialEncoderLinks::stopLink() {
  thread_.requestStop();
  // A thread still inside an open after the wait keeps the ports: it may use them yet.
  if (!thread_.waitForThread(kStopWait)) return;
  {
    std::lock_guard lock(mutex_);
    threadRunning_ = false;
  }
  closeAll();
}

bool SerialEncoderLinks::threadRunning() const {
  std::lock_guard lock(mutex_);
  return threadRunning_;
}

void SerialEncoderLinks::run() {
  setPreciseTimersForThisThread();
  int ready = 0;
  while (thread_.shouldRun()) {
    std::size_t bytes = 0;
    try {
      bytes = pollSerialLinks();
    } catch (const std::exception& e) {
      // A pass that fails (out of memory) leaves the links as they are; the next one tries again.
      logError(kLinkModule, std::string("Serial pass failed (recovering): ") + e.what());
    }
    // A port that the wait reports ready but that gives nothing (a hang-up the system does not report
    // as a read error) would end every wait at once: such passes are paced at 1 ms instead.
    if (ready > 0 && bytes == 0) sleepForMicros(1000);
    ready = waitForInput();
  }
}

void SerialEncoderLinks::refreshSerialPorts() {
  // The system's listings can take a while: made before any lock is taken.
  std::vector<SerialPortEntry> devices;
  try {
    devices = listDevices();
  } catch (const std::exception& e) {
    // The device list is the only source of choices: without it there is nothing to offer or queue.
    devices.clear();
    logError(kManagerModule, std::string("Serial port enumeration failed: ") + e.what());
  }

  std::set<std::string> matching;
  try {
    listHardwareIds([&](const std::string& port, const std::string& hardwareId) {
      if (isEncoderHardwareId(hardwareId)) matching.insert(normalizePortName(port));
    });
  } catch (const std::exception& e) {
    logError(kManagerModule, std::string("Serial port enumeration failed: ") + e.what());
  }

  {
    std::lock_guard lock(mutex_);
    for (const SerialPortEntry& device : devices) {
      if (!matching.contains(normalizePortName(device.path))) continue;
      bool queued = std::any_of(queuedSerialPorts.begin(), queuedSerialPorts.end(),
                                [&](const auto& entry) { return entry.first == device.path; });
      bool live = std::any_of(serialLinks.begin(), serialLinks.end(), [&](const SerialEncoderLink& link) {
        return link.portName == device.path && link.connected && link.isOpen();
      });
      if (live || queued) continue;
      if (!contains(serialPorts, device.path)) serialPorts.push_back(device.path);
      queuedSerialPorts.emplace_back(device.path, device.name);
    }
  }
  {
    std::lock_guard lock(managerMutex_);
    serialPortChoices.clear();
    serialPortChoices.push_back(kChoicePrompt);
    for (const SerialPortEntry& device : devices) serialPortChoices.push_back(device.name);
    serialDevices = std::move(devices);
  }
  serialPortChoice.set(0);
}

void SerialEncoderLinks::addSelectedSerialEncoder() {
  std::string path, name;
  {
    std::lock_guard lock(managerMutex_);
    std::int64_t i = static_cast<std::int64_t>(serialPortChoice.get()) - 1;
    if (i < 0 || i >= static_cast<std::int64_t>(serialDevices.size())) return;
    path = serialDevices[static_cast<std::size_t>(i)].path;
    name = serialDevices[static_cast<std::size_t>(i)].name;
  }
  addSerialPort(path);
  connectSerialPort(path, name);
}

void SerialEncoderLinks::addSerialPort(const std::string& port) {
  std::lock_guard lock(mutex_);
  if (!port.empty() && !contains(serialPorts, port)) serialPorts.push_back(port);
}

std::vector<std::string> SerialEncoderLinks::getSerialPorts() const {
  std::lock_guard lock(mutex_);
  return serialPorts;
}

void SerialEncoderLinks::connectSerialPorts() {
  std::vector<std::string> ports = getSerialPorts();
  for (const std::string& port : ports) connectSerialPort(port, serialPortLabel(port));
}

void SerialEncoderLinks::connectSerialPort(const std::string& port, const std::string& label) {
  bool known = false;
  {
    std::lock_guard lock(mutex_);
    for (SerialEncoderLink& link : serialLinks) {
      if (link.portName != port) continue;
      // An existing link keeps its label, encoder and rate; only a closed one is reopened.
      if (!link.isOpen()) link.openWanted = true;
      known = true;
      break;
    }
  }
  if (!known) {
    // The encoder exists whether or not the port opens, so cameras can be assigned to a waiting device.
    const std::string shown = label.empty() ? port : label;
    auto made = std::make_unique<EncoderObject>();
    made->name = kEncoderNamePrefix + shown;
    made->family = EncoderFamily::Serial;
    EncoderObject* encoder = registry_.addEncoder(std::move(made));
    std::lock_guard lock(mutex_);
    SerialEncoderLink link;
    link.portName = port;
    link.label = shown;
    link.encoder = encoder;
    link.openWanted = true;
    link.rateWindowStart = clock();
    link.id = nextLinkId_++;
    serialLinks.push_back(std::move(link));
  }
  if (!threadRunning()) openWantedLinks();
}

SerialPortQueue SerialEncoderLinks::takeQueuedSerialPorts() {
  std::lock_guard lock(mutex_);
  SerialPortQueue taken = std::move(queuedSerialPorts);
  queuedSerialPorts.clear();
  return taken;
}

void SerialEncoderLinks::connectQueuedSerialPorts() {
  for (const auto& [port, label] : takeQueuedSerialPorts()) connectSerialPort(port, label);
}

std::size_t SerialEncoderLinks::pollSerialLinks() {
  connectQueuedSerialPorts();
  openWantedLinks();
  const std::size_t bytes = readConnectedLinks();
  closeReleasedPorts();
  return bytes;
}

SerialEncoderLink* SerialEncoderLinks::findLink(std::uint64_t id) {
  for (SerialEncoderLink& link : serialLinks)
    if (link.id == id) return &link;
  return nullptr;
}

void SerialEncoderLinks::openWantedLinks() {
  struct Open {
    std::uint64_t id;
    std::string path;
    bool onlyIfPresent;
  };
  std::vector<Open> opens;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = clock();
    for (SerialEncoderLink& link : serialLinks) {
      if (link.openWanted) {
        opens.push_back({link.id, link.portName, false});
      } else if ((!link.connected || !link.isOpen()) && now - link.lastOpenAttempt >= kReopenIntervalMicros) {
        // A device plugged back in comes back at its path: reopen it, unhurried and only when the
        // path is there, so an absent device costs neither opens nor log lines.
        opens.push_back({link.id, link.portName, true});
      } else {
        continue;
      }
      link.openWanted = false;
      link.lastOpenAttempt = now;
    }
  }
  for (Open& open : opens) {
    if (open.onlyIfPresent && !serialPortPresent(open.path)) continue;
    std::unique_ptr<SerialPort> port = openPort(open.path);
    if (!port) logError(kLinkModule, "Unable to open " + open.path + ": " + lastSerialErrorText());
    std::lock_guard lock(mutex_);
    SerialEncoderLink* link = findLink(open.id);
    if (link == nullptr) {
      // Removed while it was being opened.
      if (port) releasedPorts_.push_back(std::move(port));
      continue;
    }
    releasePort(*link);
    link->port = std::move(port);
    link->connected = link->isOpen();
    link->buffer.clear();
    link->valueCount = 0;
    link->rateWindowStart = clock();
  }
  // A port from a removed link, or replaced, goes at once when the caller opened it.
  closeReleasedPorts();
}

void SerialEncoderLinks::releasePort(SerialEncoderLink& link) {
  if (link.port) releasedPorts_.push_back(std::move(link.port));
}

void SerialEncoderLinks::closeReleasedPorts() {
  std::vector<std::unique_ptr<SerialPort>> ports;
  {
    std::lock_guard lock(mutex_);
    ports.swap(releasedPorts_);
  }
  // The descriptor is released whatever close reports; nothing left to do about a failure.
  for (auto& port : ports) port->close();
}

std::size_t SerialEncoderLinks::readConnectedLinks() {
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    for (SerialEncoderLink& link : serialLinks) {
      if (!link.connected || !link.isOpen()) continue;
      if (count == readJobs_.size()) readJobs_.emplace_back().bytes.reserve(kMaxBytesPerPass);
      ReadJob& job = readJobs_[count++];
      job.id = link.id;
      job.port = link.port.get();
    }
  }
  // Only this thread closes ports, so the ports stay open while they are read without the lock.
  std::uint8_t chunk[kReadChunk];
  for (std::size_t j = 0; j < count; ++j) {
    ReadJob& job = readJobs_[j];
    job.bytes.clear();
    job.error.clear();
    job.readAt = 0;
    // A device that sends faster than the pass reads cannot hold it for long.
    while (job.bytes.size() < kMaxBytesPerPass) {
      const long waiting = job.port->bytesWaiting();
      const long got = waiting <= 0 ? waiting
                                    : job.port->read(chunk, std::min({static_cast<std::size_t>(waiting), kReadChunk,
                                                                      kMaxBytesPerPass - job.bytes.size()}));
      if (got < 0) job.error = lastSerialErrorText();
      if (got <= 0) break;
      job.bytes.insert(job.bytes.end(), chunk, chunk + got);
      job.readAt = clock();
    }
  }
  std::size_t bytes = 0;
  std::vector<std::string> failures;
  {
    std::lock_guard lock(mutex_);
    for (std::size_t j = 0; j < count; ++j) {
      ReadJob& job = readJobs_[j];
      SerialEncoderLink* link = findLink(job.id);
      if (link == nullptr || link->port.get() != job.port) continue;  // removed or replaced meanwhile
      if (!job.error.empty()) {
        // The buffer keeps its content; it is emptied when the link is reopened.
        failures.push_back("Read failed on " + link->portName + ": " + job.error);
        link->connected = false;
        releasePort(*link);
        continue;
      }
      bytes += job.bytes.size();
      if (!job.bytes.empty()) {
        parseSerialBytes(*link, job.bytes.data(), job.bytes.size());
        link->lastBytesTime = job.readAt;
      }
      if (!link->buffer.empty() && link->lastBytesTime != 0 && clock() - link->lastBytesTime >= kIdleFinishMicros)
        finishSerialNumber(*link);
    }
  }
  for (const std::string& failure : failures) logError(kLinkModule, failure);
  return bytes;
}

int SerialEncoderLinks::waitForInput() {
  std::vector<SerialPort*> ports;
  int timeoutMs = kMaxWaitMs;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t now = clock();
    for (const SerialEncoderLink& link : serialLinks) {
      if (!link.connected || !link.isOpen()) continue;
      ports.push_back(link.port.get());
      // A number waiting for the stream to go quiet: wake when its idle time is up.
      if (!link.buffer.empty() && link.lastBytesTime != 0) {
        const std::uint64_t due = link.lastBytesTime + kIdleFinishMicros;
        const std::uint64_t left = due > now ? due - now : 0;
        timeoutMs = std::min(timeoutMs, static_cast<int>((left + 999) / 1000));
      }
    }
  }
  // The ports stay open through the wait: only this thread closes them.
  return waitForSerialInput(ports, timeoutMs);
}

void SerialEncoderLinks::parseSerialBytes(SerialEncoderLink& link, const std::uint8_t* data, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) {
    std::uint8_t byte = data[k];
    bool sign = (byte == '-' || byte == '+') && link.buffer.empty();
    if (isDigit(byte) || sign) {
      if (link.buffer.size() < kMaxNumberChars) link.buffer.push_back(static_cast<char>(byte));
    } else {
      finishSerialNumber(link);
    }
  }
}

void SerialEncoderLinks::finishSerialNumber(SerialEncoderLink& link) {
  if (link.buffer.empty()) return;
  const char* first = link.buffer.data();
  const char* last = first + link.buffer.size();
  if (*first == '+') ++first;  // from_chars takes '-' only
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(first, last, value, 10);
  bool valid = error == std::errc() && end == last;
  link.buffer.clear();
  if (!valid || !link.encoder) return;

  link.encoder->rawValue.set(value);
  ++link.valueCount;
  const std::uint64_t now = clock();
  if (now >= link.rateWindowStart && now - link.rateWindowStart >= kRateWindowMicros) {
    const double seconds = static_cast<double>(now - link.rateWindowStart) / 1e6;
    link.rate = static_cast<float>(static_cast<double>(link.valueCount) / seconds);
    link.valueCount = 0;
    link.rateWindowStart = now;
  }
}

std::vector<SerialEncoderStatus> SerialEncoderLinks::getSerialEncoderStatus() const {
  std::lock_guard lock(mutex_);
  std::vector<SerialEncoderStatus> rows;
  rows.reserve(serialLinks.size());
  for (const SerialEncoderLink& link : serialLinks) {
    rows.push_back({link.label, link.portName, link.connected && link.isOpen(),
                    link.encoder ? link.encoder->rawValue.get() : 0, link.rate});
  }
  return rows;
}

void SerialEncoderLinks::removeSerialEncoder(std::size_t index) {
  const EncoderObject* encoder = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (index >= serialLinks.size()) return;
    SerialEncoderLink& link = serialLinks[index];
    encoder = link.encoder;
    std::erase(serialPorts, link.portName);
    releasePort(link);
    serialLinks.erase(serialLinks.begin() + static_cast<std::ptrdiff_t>(index));
  }
  // Nothing reads the link any more: its encoder can go.
  registry_.retireEncoder(encoder);
  if (!threadRunning()) closeReleasedPorts();
}

std::string SerialEncoderLinks::serialPortLabel(const std::string& port) const {
  std::lock_guard lock(managerMutex_);
  for (const SerialPortEntry& device : serialDevices)
    if (device.path == port) return device.name;
  return port;
}

void SerialEncoderLinks::closeAll() {
  {
    std::lock_guard lock(mutex_);
    for (SerialEncoderLink& link : serialLinks) {
      link.connected = false;
      releasePort(link);
    }
  }
  closeReleasedPorts();
}

}  // namespace tarvo
