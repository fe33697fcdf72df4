// The system's HID library on a machine without Corvane devices: it starts, lists nothing for every
// Corvane id pair, and an open of a path that is not there fails cleanly with an error text.
#include "platform/hid.h"

#include <gtest/gtest.h>

#include "common/wine.h"
#include "inputs/corvane_report.h"

namespace tarvo {
namespace {

TEST(SystemHid, StartsAndFindsNoCorvaneOnThisMachine) {
  TARVO_SKIP_UNDER_WINE("its hid.dll lacks functions the HID library needs (\"resolve DLL functions\")");
  HidBackend& hid = systemHidBackend();
  ASSERT_TRUE(hid.initialise()) << hid.lastError(nullptr);
  for (const CorvaneDeviceId& id : corvaneDeviceIds) {
    const auto paths = hid.enumerate(id.vendorId, id.productId);
    if (!paths.empty()) GTEST_SKIP() << "a Corvane device is plugged in here: " << paths.front();
  }
  EXPECT_EQ(hid.open("/nonexistent/hidraw-test"), nullptr);
  EXPECT_FALSE(hid.lastError(nullptr).empty());
  hid.finish();
}

}  // namespace
}  // namespace tarvo
