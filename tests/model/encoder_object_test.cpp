#include "model/encoder_object.h"

#include <gtest/gtest.h>

#include <string>

#include "model/camera.h"

namespace tarvo {
namespace {

class FlashingEncoder : public EncoderObject {
 public:
  void blink(bool on) override {
    ++blinks;
    lastBlink = on;
  }
  void blackout(bool on) override {
    ++blackouts;
    lastBlackout = on;
  }
  int blinks = 0, blackouts = 0;
  bool lastBlink = false, lastBlackout = false;
};

TEST(EncoderObject, CopySharesValuesBothWays) {
  EncoderObject device;
  device.name = "USB CDC COM3";
  EncoderObject engineCopy(device);
  device.rawValue.set(5120);
  EXPECT_EQ(engineCopy.rawValue.get(), 5120);
  engineCopy.lensMap.set(2);
  EXPECT_EQ(device.lensMap.get(), 2);
  EXPECT_EQ(engineCopy.name, "USB CDC COM3");
}

TEST(EncoderObject, SwitchesFlippedOnACopyReachTheDerivedDevice) {
  FlashingEncoder device;
  EncoderObject engineCopy(device);
  engineCopy.identify.set(true);
  engineCopy.identify.set(false);
  engineCopy.blackoutSwitch.set(true);
  EXPECT_EQ(device.blinks, 2);
  EXPECT_FALSE(device.lastBlink);
  EXPECT_EQ(device.blackouts, 1);
  EXPECT_TRUE(device.lastBlackout);
}

TEST(EncoderObject, PlainEncoderPrintsItsCommand) {
  EncoderObject none;
  none.name = "None";
  testing::internal::CaptureStdout();
  none.identify.set(true);
  none.blackoutSwitch.set(true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "blink\nblackout\n");
}

TEST(EncoderObject, CopyOutlivingItsOriginalCallsNothing) {
  auto device = std::make_unique<FlashingEncoder>();
  EncoderObject engineCopy(*device);
  device.reset();
  testing::internal::CaptureStdout();
  engineCopy.identify.set(true);  // the original's listener left with it
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The window makes its own widget ids: nothing in the model carries one.
TEST(EncoderObject, ParametersCarryNoWidgetIds) {
  EncoderObject e;
  Camera c;
  for (const std::string& name : {e.rawValue.name(), e.lensMap.name(), e.identify.name(), e.blackoutSwitch.name(),
                                  c.name.name(), c.freeDId.name()})
    EXPECT_EQ(name.find("##"), std::string::npos) << name;
  EXPECT_EQ(c.freeDId.max(), 255);
}

// The status starts as "OK" and is one state for an object and its copies, as the parameters are:
// a device link that marks its object is seen through the engine's copy.
TEST(EncoderObject, StatusIsSharedWithCopies) {
  const struct {
    EncoderStatus status;
    const char* text;
  } cases[] = {{EncoderStatus::Ok, "OK"}, {EncoderStatus::Receiving, "Receiving"}, {EncoderStatus::Error, "Error"}};
  EncoderObject device;
  EXPECT_STREQ(statusText(device.status()), "OK");
  EncoderObject engineCopy(device);
  for (const auto& c : cases) {
    device.setStatus(c.status);
    EXPECT_EQ(engineCopy.status(), c.status);
    EXPECT_STREQ(statusText(engineCopy.status()), c.text);
  }
}

}  // namespace
}  // namespace tarvo
