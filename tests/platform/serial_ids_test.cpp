// The hardware id of a serial port from its Windows device instance id, in the form the encoder
// recognition reads ("USB VID:PID=0483:DF11 SER=...").
#include <gtest/gtest.h>

#include "platform/serial.h"

namespace tarvo {
namespace {

TEST(SerialHardwareId, FromWindowsInstanceIds) {
  struct Case {
    const char* instanceId;
    const char* hardwareId;
  };
  const Case cases[] = {
      {"USB\\VID_0483&PID_DF11\\6D8A52A35049", "USB VID:PID=0483:DF11 SER=6D8A52A35049"},
      {"usb\\vid_0483&pid_df11\\abc1", "USB VID:PID=0483:DF11 SER=abc1"},  // the serial keeps its case
      // A device without a serial number: Windows makes the instance part up, with '&' in it.
      {"USB\\VID_0483&PID_DF11\\7&2A1B3C4D&0&1", "USB VID:PID=0483:DF11"},
      // One interface of a composite device.
      {"USB\\VID_0483&PID_DF11&MI_00\\7&1234&0&0000", "USB VID:PID=0483:DF11"},
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "USB VID:PID=0403:6001"},
      {"ACPI\\PNP0501\\0", "n/a"},
      {"USB\\VID_04&PID_DF11\\1", "n/a"},  // not four hex digits
      {"", "n/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.instanceId);
    EXPECT_EQ(hardwareIdFromInstanceId(c.instanceId), c.hardwareId);
  }
}

}  // namespace
}  // namespace tarvo
