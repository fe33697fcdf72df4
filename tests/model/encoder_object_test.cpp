#include "model/encoder_object.h"

#include <gtest/gtest.h>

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

TEST(EncoderObject, ParameterNamesCarryHiddenSuffixes) {
  EncoderObject e;
  EXPECT_EQ(e.rawValue.name().rfind("Value##valraw", 0), 0u);
  EXPECT_EQ(e.lensMap.name().rfind("Map##mapk", 0), 0u);
  EXPECT_EQ(e.identify.name().rfind("OK##", 0), 0u);
  EXPECT_EQ(e.blackoutSwitch.name().rfind("##Blackout", 0), 0u);
  int suffix = std::stoi(e.rawValue.name().substr(13));
  EXPECT_GE(suffix, 0);
  EXPECT_LE(suffix, 1000);
  Camera c;
  EXPECT_EQ(c.name.name().rfind("##namer", 0), 0u);
  EXPECT_EQ(c.freeDId.max(), 255);
}

}  // namespace
}  // namespace tarvo
