// The parts of SerialPort that are the same on every system: what a port that is not open answers and
// the modem-line rule. The port calls are in serial_<os>.cpp.
#include "platform/serial.h"

#include <utility>

#include "platform/platform_error.h"
#include "platform/serial_os.h"

namespace tarvo {
namespace {

constexpr std::intptr_t kClosed = -1;

int failNotOpen() { return serial_os::failWithText("port is not open"); }

}  // namespace

namespace serial_os {

int failWithText(std::string text) { return tarvo::failWithText(0, std::move(text)); }

}  // namespace serial_os

std::string lastSerialErrorText() { return lastPlatformErrorText(); }

int SerialPort::setModemLine(int line, bool on) {
  if (fd_ == kClosed) return failNotOpen();
  const auto which = line == 0 ? serial_os::ModemLine::dtr : serial_os::ModemLine::rts;
  const int error = serial_os::setModemLine(fd_, which, on);
  if (error == 0) return 1;
  if (serial_os::noModemLines(error)) {
    serial_os::fail("modem-control lines not supported", error);
    return 0;
  }
  return serial_os::fail(line == 0 ? "setting DTR" : "setting RTS", error);
}

int SerialPort::setDtr(bool on) { return setModemLine(0, on); }
int SerialPort::setRts(bool on) { return setModemLine(1, on); }

bool SerialPort::discardInput() {
  if (fd_ == kClosed) {
    failNotOpen();
    return false;
  }
  return serial_os::discardInput(fd_);
}

long SerialPort::bytesWaiting() {
  if (fd_ == kClosed) return failNotOpen();
  return serial_os::bytesWaiting(fd_);
}

long SerialPort::read(std::uint8_t* data, std::size_t size) {
  if (fd_ == kClosed) return failNotOpen();
  if (size == 0) return 0;
  return serial_os::read(fd_, data, size);
}

bool SerialPort::close() {
  if (fd_ == kClosed) return true;
  return serial_os::close(std::exchange(fd_, kClosed));
}

}  // namespace tarvo
