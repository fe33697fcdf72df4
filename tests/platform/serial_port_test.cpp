#include "platform/serial.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace tarvo {
namespace {

TEST(SerialPort, OpenFailuresKeepTheOsErrorText) {
  struct Case {
    const char* path;
    const char* textPart;
  } cases[] = {
      {"/nonexistent/ttyACM0", "No such file or directory"},
      {"/dev/null", "not a terminal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SerialPort::open(c.path), nullptr) << c.path << " opened";
    EXPECT_NE(lastSerialErrorText().find(c.textPart), std::string::npos) << lastSerialErrorText();
  }
}

// The master side of a fresh pseudo-terminal (its slave is ptsname(master)), or -1.
int openPseudoTerminal() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master >= 0 && (grantpt(master) != 0 || unlockpt(master) != 0)) {
    ::close(master);
    return -1;
  }
  return master;
}

TEST(SerialPort, TerminalReadAndClose) {
  const int master = openPseudoTerminal();
  ASSERT_GE(master, 0);
  std::unique_ptr<SerialPort> port = SerialPort::open(ptsname(master));
  ASSERT_NE(port, nullptr) << lastSerialErrorText();
  ASSERT_TRUE(port->isOpen());
  EXPECT_EQ(port->setDtr(true), 0);  // a terminal has no modem-control lines
  EXPECT_NE(lastSerialErrorText().find("modem-control lines not supported"), std::string::npos);
  EXPECT_TRUE(port->discardInput());

  std::uint8_t buffer[16];
  EXPECT_EQ(port->read(buffer, sizeof buffer), 0);  // nothing there: returns after the read timeout
  ASSERT_EQ(::write(master, "12\r\n", 4), 4);
  long got = 0;
  for (int i = 0; i < 100 && got < 4; ++i) {
    const long n = port->read(buffer + got, sizeof buffer - static_cast<std::size_t>(got));
    ASSERT_GE(n, 0) << lastSerialErrorText();
    got += n;
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(got)), "12\r\n");  // raw: CR kept, no echo

  ::close(master);  // the device goes away
  EXPECT_EQ(port->bytesWaiting(), -1);
  EXPECT_FALSE(lastSerialErrorText().empty());
  EXPECT_TRUE(port->close());
  EXPECT_FALSE(port->isOpen());
  EXPECT_EQ(port->bytesWaiting(), -1);
  EXPECT_EQ(lastSerialErrorText(), "port is not open");
  EXPECT_TRUE(port->close());  // twice is harmless
}

// A closed port answers every call the same way: the failure value and "port is not open".
TEST(SerialPort, AClosedPortRefusesEveryCall) {
  const int master = openPseudoTerminal();
  ASSERT_GE(master, 0);
  std::unique_ptr<SerialPort> port = SerialPort::open(ptsname(master));
  ASSERT_NE(port, nullptr) << lastSerialErrorText();
  EXPECT_EQ(port->setRts(false), 0);  // no modem-control lines: 0, not a failure
  EXPECT_NE(lastSerialErrorText().find("modem-control lines not supported"), std::string::npos);
  ASSERT_TRUE(port->close());
  ::close(master);

  std::uint8_t buffer[4];
  struct Case {
    const char* call;
    std::function<long()> run;
    long result;
  };
  const Case cases[] = {
      {"setDtr", [&] { return long{port->setDtr(true)}; }, -1},
      {"setRts", [&] { return long{port->setRts(true)}; }, -1},
      {"discardInput", [&] { return long{port->discardInput()}; }, 0},
      {"bytesWaiting", [&] { return port->bytesWaiting(); }, -1},
      {"read", [&] { return port->read(buffer, sizeof buffer); }, -1},
      {"read of nothing", [&] { return port->read(buffer, 0); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(SerialPort::open("/nonexistent/ttyACM9"), nullptr);  // another text kept before the call
    EXPECT_EQ(c.run(), c.result);
    EXPECT_EQ(lastSerialErrorText(), "port is not open");
  }
}

// The kept text belongs to the thread that failed.
TEST(SerialPort, ErrorTextIsPerThread) {
  EXPECT_EQ(SerialPort::open("/nonexistent/ttyACM1"), nullptr);
  std::string other = "unset";
  std::thread([&] { other = lastSerialErrorText(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_NE(lastSerialErrorText().find("No such file or directory"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
