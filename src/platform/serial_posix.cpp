#include "platform/serial.h"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace tarvo {
namespace {

std::string osError(const std::string& what, int error) {
  return what + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

// sp_list_ports with the list freed on every path out.
struct PortList {
  sp_port** ports = nullptr;
  PortList() {
    if (sp_list_ports(&ports) != SP_OK) {
      char* message = sp_last_error_message();
      std::string text = message ? message : "unknown error";
      sp_free_error_message(message);
      throw SerialError("listing serial ports failed: " + text);
    }
  }
  ~PortList() { sp_free_port_list(ports); }
  PortList(const PortList&) = delete;
  PortList& operator=(const PortList&) = delete;
};

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

std::string hardwareIdOf(sp_port* port) {
  if (sp_get_port_transport(port) != SP_TRANSPORT_USB) return "n/a";
  int vid = 0, pid = 0;
  if (sp_get_port_usb_vid_pid(port, &vid, &pid) != SP_OK) return "USB";
  char ids[32];
  std::snprintf(ids, sizeof ids, "%04X:%04X", vid & 0xFFFF, pid & 0xFFFF);
  std::string id = std::string("USB VID:PID=") + ids;
  std::string serial = text(sp_get_port_usb_serial(port));
  if (!serial.empty()) id += " SER=" + serial;
  int bus = 0, address = 0;
  if (sp_get_port_usb_bus_address(port, &bus, &address) == SP_OK)
    id += " LOCATION=" + std::to_string(bus) + "-" + std::to_string(address);
  return id;
}

}  // namespace

std::vector<SerialPortEntry> listSerialDevices() {
  PortList list;
  std::vector<SerialPortEntry> devices;
  for (sp_port** p = list.ports; *p; ++p) {
    std::string path = text(sp_get_port_name(*p));
    std::string description = text(sp_get_port_description(*p));
    std::string base = std::filesystem::path(path).filename().string();
    std::string name = (description.empty() || description == base || description == path)
                           ? path
                           : description + " (" + path + ")";
    devices.push_back({path, name});
  }
  return devices;
}

void listSerialHardwareIds(const SerialHardwareIdVisitor& visit) {
  PortList list;
  for (sp_port** p = list.ports; *p; ++p) visit(text(sp_get_port_name(*p)), hardwareIdOf(*p));
}

bool serialPortPresent(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

int waitForSerialInput(const std::vector<SerialPort*>& ports, int timeoutMs) {
  thread_local std::vector<pollfd> fds;  // reused: the links' thread waits here about 100 times a second
  fds.clear();
  for (const SerialPort* port : ports)
    if (port != nullptr && port->fd_ >= 0) fds.push_back({port->fd_, POLLIN, 0});
  int ready;
  do {
    ready = ::poll(fds.data(), fds.size(), timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

SerialPort::SerialPort(std::string path) : path_(std::move(path)) {
  // O_NONBLOCK only for the open itself: a modem port may otherwise wait for carrier detect.
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw SerialError(osError("open", errno));
  auto fail = [&](const char* what) {
    int error = errno;
    ::close(fd);
    throw SerialError(osError(what, error));
  };
  if (!isatty(fd)) {
    errno = ENOTTY;
    fail("not a terminal");
  }
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) fail("tcgetattr");
  cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // Reads never block in the driver; read() below waits for the first byte with poll().
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (cfsetispeed(&tio, B115200) != 0 || cfsetospeed(&tio, B115200) != 0) fail("cfsetspeed");
  if (tcsetattr(fd, TCSANOW, &tio) != 0) fail("tcsetattr");
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) fail("fcntl");
  fd_ = fd;
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool SerialPort::setModemLine(int line, bool on) {
  if (fd_ < 0) throw SerialError("port is not open");
  if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  int error = errno;
  // Terminals without modem-control lines (pseudo-terminals) refuse the request itself.
  if (error == ENOTTY || error == EINVAL) {
    lastError_ = osError("modem-control lines not supported", error);
    return false;
  }
  throw SerialError(osError(line == TIOCM_DTR ? "setting DTR" : "setting RTS", error));
}

bool SerialPort::setDtr(bool on) { return setModemLine(TIOCM_DTR, on); }
bool SerialPort::setRts(bool on) { return setModemLine(TIOCM_RTS, on); }

void SerialPort::discardInput() {
  if (fd_ < 0) throw SerialError("port is not open");
  if (tcflush(fd_, TCIFLUSH) != 0) throw SerialError(osError("discarding input", errno));
}

std::size_t SerialPort::bytesWaiting() {
  if (fd_ < 0) throw SerialError("port is not open");
  int count = 0;
  if (ioctl(fd_, FIONREAD, &count) != 0) throw SerialError(osError("FIONREAD", errno));
  return count > 0 ? static_cast<std::size_t>(count) : 0;
}

std::size_t SerialPort::read(std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) throw SerialError("port is not open");
  if (size == 0) return 0;
  pollfd pfd{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, kReadTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) throw SerialError(osError("poll", errno));
  if (ready == 0) return 0;
  ssize_t n;
  do {
    n = ::read(fd_, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    throw SerialError(osError("read", errno));
  }
  if (n == 0 && (pfd.revents & (POLLHUP | POLLERR)))
    throw SerialError("read: device hung up");
  return static_cast<std::size_t>(n);
}

void SerialPort::close() {
  if (fd_ < 0) return;
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) throw SerialError(osError("close", errno));
}

}  // namespace tarvo
