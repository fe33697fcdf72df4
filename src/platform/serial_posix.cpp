/*
 * Lists ports through libserialport and drives an open one with termios, poll and ioctl. open()
 * configures the line once and leaves a blocking descriptor, which SerialPort then passes to the
 * serial_os functions; those rely on it being open and do not check. Waiting for input is done by
 * poll, since the driver is told to return from reads at once. Failures are kept with the step's
 * name and errno, except in setModemLine, which returns the code so its caller can tell a port
 * without such lines from a real failure.
 */
#include "platform/serial.h"
#include "platform/platform_error.h"
#include "platform/serial_os.h"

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

using serial_os::fail;
using serial_os::failWithText;

// sp_list_ports with the list freed on every path out; `ports` is null when listing failed.
struct PortList {
  sp_port** ports = nullptr;
  PortList() {
    if (sp_list_ports(&ports) != SP_OK) {
      char* message = sp_last_error_message();
      // The message belongs to libserialport, so it is copied into the string before being freed.
      failWithText(std::string("listing serial ports failed: ") + (message ? message : "unknown error"));
      sp_free_error_message(message);
      ports = nullptr;
    }
  }
  ~PortList() {
    if (ports) sp_free_port_list(ports);
  }
  PortList(const PortList&) = delete;
  PortList& operator=(const PortList&) = delete;
};

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

std::string hardwareIdOf(sp_port* port) {
  if (sp_get_port_transport(port) != SP_TRANSPORT_USB) return "n/a";
  int vid = 0, pid = 0;
  // A USB port whose ids cannot be read gives plain "USB", with no VID:PID part.
  if (sp_get_port_usb_vid_pid(port, &vid, &pid) != SP_OK) return "USB";
  char ids[32];
  // Four digits each with leading zeros: 0x483 and 0xDF11 give "0483:DF11". The masks keep a wider
  // value from adding digits.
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

bool listSerialDevices(std::vector<SerialPortEntry>& devices) {
  devices.clear();
  PortList list;
  if (!list.ports) return false;
  // The list ends with a null pointer; there is no count.
  for (sp_port** p = list.ports; *p; ++p) {
    std::string path = text(sp_get_port_name(*p));
    std::string description = text(sp_get_port_description(*p));
    std::string base = std::filesystem::path(path).filename().string();
    // A description that only repeats the device, such as "ttyACM0" for /dev/ttyACM0, would give
    // "ttyACM0 (/dev/ttyACM0)", so the path alone is used.
    std::string name = (description.empty() || description == base || description == path)
                           ? path
                           : description + " (" + path + ")";
    devices.push_back({path, name});
  }
  return true;
}

bool listSerialHardwareIds(const SerialHardwareIdVisitor& visit) {
  PortList list;
  if (!list.ports) return false;
  for (sp_port** p = list.ports; *p; ++p) visit(text(sp_get_port_name(*p)), hardwareIdOf(*p));
  return true;
}

bool serialPortPresent(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

int waitForSerialInput(const std::vector<SerialPort*>& ports, int timeoutMs) {
  thread_local std::vector<pollfd> fds;  // reused: the links' thread waits here about 100 times a second
  fds.clear();
  // Null and closed ports are skipped and so never count as ready. If none are left, poll gets an
  // empty set and just sleeps for timeoutMs.
  for (const SerialPort* port : ports)
    if (port != nullptr && port->fd_ >= 0) fds.push_back({static_cast<int>(port->fd_), POLLIN, 0});
  int ready;
  do {
    ready = ::poll(fds.data(), fds.size(), timeoutMs);
  } while (ready < 0 && errno == EINTR);
  // A port that hung up counts as ready too, because poll reports POLLHUP without being asked; the
  // read that follows then finds the failure.
  if (ready < 0) fail("poll", errno);
  return ready;
}

std::unique_ptr<SerialPort> SerialPort::open(const std::string& path) {
  // O_NONBLOCK only for the open itself: a modem port may otherwise wait for carrier detect.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fail("open", errno);
    return nullptr;
  }
  // The error arrives as an argument, so errno is read before close can change it. Once the
  // descriptor exists, each failure return goes through here, or it would leak.
  auto failed = [&](const char* what, int error) -> std::unique_ptr<SerialPort> {
    ::close(fd);
    fail(what, error);
    return nullptr;
  };
  if (!isatty(fd)) return failed("not a terminal", ENOTTY);
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return failed("tcgetattr", errno);
  cfmakeraw(&tio);
  // CSIZE is a mask of several bits and must be cleared before CS8 is set, or old size bits could
  // mix in. CLOCAL makes the port ignore carrier detect, and CREAD enables the receiver.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // Reads never block in the driver; read() below waits for the first byte with poll().
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  // These change only the struct; tcsetattr below hands it to the driver.
  if (cfsetispeed(&tio, B115200) != 0 || cfsetospeed(&tio, B115200) != 0) return failed("cfsetspeed", errno);
  if (tcsetattr(fd, TCSANOW, &tio) != 0) return failed("tcsetattr", errno);
  // Back to blocking mode now that the open cannot hang; the other flags are kept.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return failed("fcntl", errno);
  return std::unique_ptr<SerialPort>(new SerialPort(path, fd));
}

SerialPort::~SerialPort() {
  // close() in serial.cpp sets fd_ to -1 first, so a port closed by hand is not closed twice.
  if (fd_ >= 0) ::close(static_cast<int>(fd_));
}

namespace serial_os {

int fail(const std::string& what, int error) {
  return failWithCode(error, what + " (errno " + std::to_string(error) + ")");
}

int setModemLine(std::intptr_t port, ModemLine line, bool on) {
  int bits = line == ModemLine::dtr ? TIOCM_DTR : TIOCM_RTS;
  // TIOCMBIS and TIOCMBIC set or clear just the bits given, so changing DTR leaves RTS as it was.
  if (ioctl(static_cast<int>(port), on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return 0;
  return errno;
}

// Terminals without modem-control lines (pseudo-terminals) refuse the request itself.
bool noModemLines(int error) { return error == ENOTTY || error == EINVAL; }

bool discardInput(std::intptr_t port) {
  if (tcflush(static_cast<int>(port), TCIFLUSH) != 0) {
    fail("discarding input", errno);
    return false;
  }
  return true;
}

long bytesWaiting(std::intptr_t port) {
  int count = 0;
  if (ioctl(static_cast<int>(port), FIONREAD, &count) != 0) return fail("FIONREAD", errno);
  return count > 0 ? count : 0;
}

long read(std::intptr_t port, std::uint8_t* data, std::size_t size) {
  const int fd = static_cast<int>(port);
  pollfd pfd{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&pfd, 1, SerialPort::kReadTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return fail("poll", errno);
  if (ready == 0) return 0;
  ssize_t n;
  do {
    n = ::read(fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    // Data that poll announced may be gone by the time of the read; that counts as a timeout.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return fail("read", errno);
  }
  // With VMIN 0 a read of zero bytes can simply mean nothing came, so only the hang-up or error
  // flag from poll turns it into a failure.
  if (n == 0 && (pfd.revents & (POLLHUP | POLLERR))) return failWithText("read: device hung up");
  return static_cast<long>(n);
}

bool close(std::intptr_t port) {
  // On Linux the descriptor is released even when close is interrupted, so EINTR counts as closed.
  // A retry could hit a descriptor another thread has just been given.
  if (::close(static_cast<int>(port)) != 0 && errno != EINTR) {
    fail("close", errno);
    return false;
  }
  return true;
}

}  // namespace serial_os

}  // namespace tarvo
