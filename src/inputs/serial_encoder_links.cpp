#include "inputs/serial_encoder_links.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <set>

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

SerialEncoderLinks::SerialEncoderLinks(EngineMutex& mutex, EncoderList& encoders, CameraList& cameras)
    : mutex_(mutex), encoders_(encoders), cameras_(cameras) {}

// Links own their ports; destroying them closes the ports. Encoders belong to the manager's list.
SerialEncoderLinks::~SerialEncoderLinks() = default;

void SerialEncoderLinks::start() {
  serialPortChoice.setName("USB CDC serial port");
  serialPortChoice.set(0);
  refreshSerialPorts();
  connectSerialPorts();
}

void SerialEncoderLinks::refreshSerialPorts() {
  // The system's listings can take a while: made before the lock is taken.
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

  std::lock_guard lock(mutex_);
  serialDevices = std::move(devices);

  serialPortChoices.clear();
  serialPortChoices.push_back(kChoicePrompt);
  for (const SerialPortEntry& device : serialDevices) {
    serialPortChoices.push_back(device.name);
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
  serialPortChoice.set(0);
}

void SerialEncoderLinks::addSelectedSerialEncoder() {
  std::string path, name;
  {
    std::lock_guard lock(mutex_);
    std::int64_t i = static_cast<std::int64_t>(serialPortChoice.get()) - 1;
    if (i < 0 || i >= static_cast<std::int64_t>(serialDevices.size())) return;
    path = serialDevices[static_cast<std::size_t>(i)].path;
    name = serialDevices[static_cast<std::size_t>(i)].name;
    if (!contains(serialPorts, path)) serialPorts.push_back(path);
  }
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
  std::lock_guard lock(mutex_);
  for (SerialEncoderLink& link : serialLinks) {
    if (link.portName != port) continue;
    // An existing link keeps its label, encoder and rate; only a closed one is reopened.
    if (!link.isOpen()) reopenSerialLink(link);
    return;
  }

  SerialEncoderLink link;
  link.portName = port;
  link.label = label.empty() ? port : label;
  link.connected = openSerialLink(link);
  link.rateWindowStart = link.lastOpenAttempt;

  // The encoder exists whether or not the port opened, so cameras can be assigned to a waiting device.
  auto encoder = std::make_unique<EncoderObject>();
  encoder->name = kEncoderNamePrefix + link.label;
  link.encoder = encoder.get();
  encoders_.push_back(std::move(encoder));
  serialLinks.push_back(std::move(link));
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

bool SerialEncoderLinks::openSerialLink(SerialEncoderLink& link) {
  link.lastOpenAttempt = clock();
  try {
    link.port = std::make_unique<SerialPort>(link.portName);
    // Pseudo-terminals and some adapters have no modem-control lines; the data flows without them.
    if (!link.port->setDtr(true))
      logVerbose(kLinkModule, "DTR not asserted on " + link.portName + ": " + link.port->lastError());
    if (!link.port->setRts(true))
      logVerbose(kLinkModule, "RTS not asserted on " + link.portName + ": " + link.port->lastError());
    link.port->discardInput();
    return link.port->isOpen();
  } catch (const std::exception& e) {
    logError(kLinkModule, "Unable to open " + link.portName + ": " + e.what());
    link.port.reset();
    return false;
  }
}

void SerialEncoderLinks::reopenSerialLink(SerialEncoderLink& link) {
  link.connected = openSerialLink(link);
  link.buffer.clear();
  link.valueCount = 0;
  link.rateWindowStart = link.lastOpenAttempt;
}

void SerialEncoderLinks::closeSerialLink(SerialEncoderLink& link) {
  if (link.isOpen()) {
    try {
      link.port->close();
    } catch (...) {
      // The descriptor is released whatever close reports; nothing left to do.
    }
  }
  link.port.reset();
}

void SerialEncoderLinks::pollSerialLinks() {
  std::lock_guard lock(mutex_);
  for (SerialEncoderLink& link : serialLinks) {
    if (!link.connected || !link.isOpen()) {
      // A device plugged back in comes back at its path: reopen it, unhurried and only when the
      // path is there, so an absent device costs neither opens nor log lines.
      if (clock() - link.lastOpenAttempt >= kReopenIntervalMicros) {
        link.lastOpenAttempt = clock();
        if (serialPortPresent(link.portName)) {
          closeSerialLink(link);
          reopenSerialLink(link);
        }
      }
      if (!link.connected || !link.isOpen()) continue;
    }
    try {
      readSerialLink(link);
    } catch (const std::exception& e) {
      logError(kLinkModule, "Read failed on " + link.portName + ": " + e.what());
      link.connected = false;
      closeSerialLink(link);
    }
  }
}

void SerialEncoderLinks::readSerialLink(SerialEncoderLink& link) {
  std::uint8_t chunk[kReadChunk];
  // A device that sends faster than the worker reads cannot hold the pass (and the lock) for long.
  for (std::size_t total = 0; total < kMaxBytesPerPass;) {
    std::size_t waiting = link.port->bytesWaiting();
    if (waiting == 0) break;
    std::size_t got = link.port->read(chunk, std::min({waiting, kReadChunk, kMaxBytesPerPass - total}));
    if (got == 0) break;
    total += got;
    parseSerialBytes(link, chunk, got);
    link.lastBytesTime = clock();
  }
  if (!link.buffer.empty() && link.lastBytesTime != 0 && clock() - link.lastBytesTime >= kIdleFinishMicros)
    finishSerialNumber(link);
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
  std::lock_guard lock(mutex_);
  if (index >= serialLinks.size()) return;
  SerialEncoderLink& link = serialLinks[index];
  std::string port = link.portName;
  closeSerialLink(link);

  // Position 0 is the permanent "None" entry.
  for (std::size_t i = 1; i < encoders_.size(); ++i) {
    if (encoders_[i].get() != link.encoder) continue;
    auto removed = static_cast<std::int32_t>(i);
    for (Camera& camera : cameras_) {
      std::pair<Parameter<std::int32_t>*, std::string*> channels[] = {{&camera.focusIndex, &camera.focusEncoderName},
                                                                       {&camera.irisIndex, &camera.irisEncoderName},
                                                                       {&camera.zoomIndex, &camera.zoomEncoderName}};
      for (auto [position, rememberedName] : channels) {
        std::int32_t p = position->get();
        if (p == removed) {
          position->set(0);
          rememberedName->clear();
        } else if (p > removed) {
          position->set(p - 1);
        }
      }
    }
    encoders_.erase(encoders_.begin() + static_cast<std::ptrdiff_t>(i));
    break;
  }

  serialLinks.erase(serialLinks.begin() + static_cast<std::ptrdiff_t>(index));
  std::erase(serialPorts, port);
}

std::string SerialEncoderLinks::serialPortLabel(const std::string& port) const {
  std::lock_guard lock(mutex_);
  for (const SerialPortEntry& device : serialDevices)
    if (device.path == port) return device.name;
  return port;
}

void SerialEncoderLinks::closeAll() {
  std::lock_guard lock(mutex_);
  for (SerialEncoderLink& link : serialLinks) {
    link.connected = false;
    closeSerialLink(link);
  }
}

}  // namespace tarvo
