#include "platform/serial.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

TEST(SerialPort, OpenFailuresThrowWithTheOsError) {
  struct Case {
    const char* path;
    const char* textPart;
  } cases[] = {
      {"/nonexistent/ttyACM0", "No such file or directory"},
      {"/dev/null", "not a terminal"},
  };
  for (const Case& c : cases) {
    try {
      SerialPort port(c.path);
      ADD_FAILURE() << c.path << " opened";
    } catch (const SerialError& e) {
      EXPECT_NE(std::string(e.what()).find(c.textPart), std::string::npos) << e.what();
    }
  }
}

TEST(SerialPort, TerminalReadAndClose) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  SerialPort port(ptsname(master));
  ASSERT_TRUE(port.isOpen());
  EXPECT_FALSE(port.setDtr(true));  // a terminal has no modem-control lines
  EXPECT_FALSE(port.lastError().empty());
  port.discardInput();

  std::uint8_t buffer[16];
  EXPECT_EQ(port.read(buffer, sizeof buffer), 0u);  // nothing there: returns after the read timeout
  ASSERT_EQ(::write(master, "12\r\n", 4), 4);
  std::size_t got = 0;
  for (int i = 0; i < 100 && got < 4; ++i) got += port.read(buffer + got, sizeof buffer - got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "12\r\n");  // raw: CR kept, no echo

  ::close(master);  // the device goes away
  EXPECT_THROW(port.bytesWaiting(), SerialError);
  port.close();
  EXPECT_FALSE(port.isOpen());
  EXPECT_THROW(port.bytesWaiting(), SerialError);
  port.close();  // twice is harmless
}

}  // namespace
}  // namespace tarvo
