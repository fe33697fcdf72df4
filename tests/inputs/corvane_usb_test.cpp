// The HID link over a simulated set of devices: opening, naming, reading, adoption, commands, unplug
// and replug, and a bounded stop while a device stays silent.
#include "inputs/corvane_usb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "fake_hid_backend.h"
#include "inputs/corvane_report.h"
#include "platform/clock.h"
#include "ticking_engine.h"
#include "wait_for.h"

namespace tarvo {
namespace {

using test::FakeHidBackend;
using test::LogCapture;
using test::waitFor;  // 10 s at most: a generous bound, the opener runs once a second
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kModule = "Corvane USB";

class CorvaneUsbTest : public ::testing::Test {
 protected:
  CorvaneUsbTest() {
    link.startDelay = std::chrono::milliseconds(0);
    auto none = std::make_unique<EncoderObject>();
    none->name = "None";
    encoders.push_back(std::move(none));
  }
  ~CorvaneUsbTest() override { link.stopLink(); }

  std::size_t corvaneCount() {
    std::lock_guard lock(link.mutex());
    return link.corvanes().size();
  }
  std::vector<std::string> corvaneNames() {
    std::lock_guard lock(link.mutex());
    std::vector<std::string> names;
    for (const auto& [path, corvane] : link.corvanes()) names.push_back(corvane.name);
    return names;
  }
  Corvane& corvane(const std::string& path) {
    std::lock_guard lock(link.mutex());
    return link.corvanes().at(path);
  }
  CorvaneReading reported(const std::string& path) {
    std::lock_guard lock(link.mutex());
    const Corvane& c = link.corvanes().at(path);
    return {c.rawValue.get(), c.blinkState, c.blackoutState};
  }
  // Adopts as the worker does: under the manager's lock.
  void adopt() {
    std::lock_guard lock(managerMutex);
    link.adoptNewEncoders(encoders);
  }
  EncoderObject* engineEncoder(const std::string& name) {
    std::lock_guard lock(managerMutex);
    for (auto& encoder : encoders)
      if (encoder->name == name) return encoder.get();
    return nullptr;
  }
  // Starts the link and waits until the Corvane for `path` reads `value`.
  void startAndRead(const std::string& path, std::int32_t value) {
    link.startLink();
    ASSERT_TRUE(waitFor([&] { return link.listener().openDeviceCount() > 0; }));
    feed(path, value);
  }
  void feed(const std::string& path, std::int32_t value, std::uint8_t stateBits = 0) {
    backend.pushReport(path, {0x00, stateBits, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)});
    ASSERT_TRUE(waitFor([&] {
      if (corvaneCount() == 0) return false;
      std::lock_guard lock(link.mutex());
      auto found = link.corvanes().find(path);
      return found != link.corvanes().end() && found->second.rawValue.get() == value;
    })) << path << " never read " << value;
  }

  // Both outlive the link, whose threads use them until it stops.
  LogCapture log;
  FakeHidBackend backend;
  EngineMutex managerMutex;  // the engine's lock, held around adoption as the worker does
  EncoderList encoders;
  CorvaneUsb link{backend};
};

TEST_F(CorvaneUsbTest, ReportGivesValueAndBothStateBits) {
  backend.plug("/dev/hidraw0", L"A1");
  link.startLink();
  ASSERT_TRUE(waitFor([&] { return corvaneCount() == 1; }));
  backend.pushReport("/dev/hidraw0", {0x00, 0xA0, 0x12, 0x34});
  ASSERT_TRUE(waitFor([&] { return reported("/dev/hidraw0").rawValue == 4660; }));
  CorvaneReading r = reported("/dev/hidraw0");
  EXPECT_TRUE(r.blinkState);
  EXPECT_TRUE(r.blackoutState);
}

TEST_F(CorvaneUsbTest, NamedAfterSerialNumbersUniqueInPathOrder) {
  testing::internal::CaptureStdout();
  backend.plug("/dev/hidraw0", L"");
  backend.plug("/dev/hidraw1", L"", 0x2E8A, 0xF00A);
  backend.plug("/dev/hidraw2", L"123", 0x239A, 0xCAFE);
  backend.plug("/dev/hidraw3", L"123");
  backend.plug("/dev/hidraw9", L"other", 0x1234, 0x5678);  // not a Corvane
  // The opener alone first, so every device is open when the scan runs, as after the start-up pause.
  link.listener().startThread();
  ASSERT_TRUE(waitFor([&] { return link.listener().openDeviceCount() == 4; }));
  link.scanCorvanes();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(corvaneNames(), (std::vector<std::string>{"Corvane", "Corvane (2)", "123", "123 (2)"}));
  for (const char* path : {"/dev/hidraw0", "/dev/hidraw1", "/dev/hidraw2", "/dev/hidraw3"}) {
    EXPECT_NE(out.find(std::string("Device opened: ") + path + "\n"), std::string::npos) << out;
    EXPECT_TRUE(log.contains(LogLevel::Notice, kModule, std::string("Device opened: ") + path));
  }
  EXPECT_EQ(out.find("hidraw9"), std::string::npos);
  // A second scan leaves everything as it is.
  link.scanCorvanes();
  EXPECT_EQ(corvaneCount(), 4u);
}

TEST_F(CorvaneUsbTest, TakenNameIsNotAdoptedButTheCountAdvances) {
  auto serial = std::make_unique<EncoderObject>();
  serial->name = "SER1";
  encoders.push_back(std::move(serial));
  backend.plug("/dev/hidraw0", L"SER1");
  backend.plug("/dev/hidraw1", L"SER2");
  link.listener().startThread();
  ASSERT_TRUE(waitFor([&] { return link.listener().openDeviceCount() == 2; }));
  link.scanCorvanes();
  adopt();
  std::vector<std::string> names;
  for (const auto& e : encoders) names.push_back(e->name);
  EXPECT_EQ(names, (std::vector<std::string>{"None", "SER1", "SER2"}));
  EXPECT_EQ(link.adoptedCorvaneCount, 2);
  // The adopted copy shares the Corvane's value; the other "SER1" is still the serial encoder.
  EXPECT_TRUE(encoders[2]->rawValue.sharesWith(corvane("/dev/hidraw1").rawValue));
  EXPECT_FALSE(encoders[1]->rawValue.sharesWith(corvane("/dev/hidraw0").rawValue));
  adopt();
  EXPECT_EQ(encoders.size(), 3u);
}

TEST_F(CorvaneUsbTest, BlinkAndBlackoutSendTheInvertedReportedState) {
  struct Case {
    std::uint8_t reportedBits;
    std::uint8_t blinkByte;
    std::uint8_t blackoutByte;
  };
  const Case cases[] = {{0x00, 0x80, 0x20}, {0x80, 0x00, 0x20}, {0x20, 0xA0, 0x00}, {0xA0, 0x20, 0x00}};
  backend.plug("/dev/hidraw0", L"CMD");
  ASSERT_NO_FATAL_FAILURE(startAndRead("/dev/hidraw0", 1));
  adopt();
  EncoderObject* engine = engineEncoder("CMD");
  ASSERT_NE(engine, nullptr);
  std::int32_t value = 10;
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(feed("/dev/hidraw0", ++value, c.reportedBits));
    // Flipped through the engine's copy, as the GUI does; the value set is ignored. The reader thread
    // writes both, in order, with the bits of the states reported last.
    const std::size_t before = backend.written().size();
    engine->identify.set(true);
    engine->blackoutSwitch.set(false);
    ASSERT_TRUE(waitFor([&] { return backend.written().size() == before + 2; }));
    const auto written = backend.written();
    EXPECT_EQ(written[written.size() - 2].bytes, (Bytes{0x00, 0xFF, c.blinkByte, 0xFF, 0xFF})) << int(c.reportedBits);
    EXPECT_EQ(written.back().bytes, (Bytes{0x00, 0xFF, c.blackoutByte, 0xFF, 0xFF})) << int(c.reportedBits);
  }
  EXPECT_EQ(backend.written().size(), 2 * std::size(cases));
}

TEST_F(CorvaneUsbTest, UnplugLabelsErrorAndReplugInTheSameSocketResumes) {
  const std::string path = "/dev/hidraw0";
  backend.plug(path, L"SN5");
  ASSERT_NO_FATAL_FAILURE(startAndRead(path, 100));
  adopt();
  EncoderObject* engine = engineEncoder("SN5");
  ASSERT_NE(engine, nullptr);
  EXPECT_STREQ(statusText(engine->status()), "OK");
  const int firstHandle = backend.lastHandleId(path);

  backend.unplug(path);
  ASSERT_TRUE(waitFor([&] { return engine->status() == EncoderStatus::Error; }));
  // While it is away: the value stays, the opener keeps looking, a command is dropped.
  const int enumerations = backend.enumerations();
  ASSERT_TRUE(waitFor([&] { return backend.enumerations() >= enumerations + 6; }));
  EXPECT_EQ(engine->rawValue.get(), 100);
  testing::internal::CaptureStdout();
  engine->blackoutSwitch.set(true);
  ASSERT_TRUE(waitFor([&] { return log.count(LogLevel::Warning, kModule, "Blackout command not written to " + path) > 0; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Unable to write()\nError: "), std::string::npos) << out;
  EXPECT_TRUE(backend.written().empty());

  backend.plug(path, L"SN5");
  ASSERT_TRUE(waitFor([&] { return backend.lastHandleId(path) != firstHandle; }));
  ASSERT_NO_FATAL_FAILURE(feed(path, 200));
  EXPECT_EQ(engine->rawValue.get(), 200);
  EXPECT_EQ(corvaneCount(), 1u);
  adopt();
  EXPECT_EQ(encoders.size(), 2u);
  EXPECT_STREQ(statusText(engine->status()), "Error");  // the status stays

  engine->identify.set(true);
  ASSERT_TRUE(waitFor([&] { return !backend.written().empty(); }));
  const auto written = backend.written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].handleId, backend.lastHandleId(path));
  EXPECT_EQ(backend.callsOnClosedHandles(), 0);
  EXPECT_EQ(backend.openHandleCount(), 1);
}

TEST_F(CorvaneUsbTest, ReplugInAnotherSocketGivesASecondEncoder) {
  backend.plug("/dev/hidraw0", L"SN7");
  ASSERT_NO_FATAL_FAILURE(startAndRead("/dev/hidraw0", 7));
  adopt();
  backend.unplug("/dev/hidraw0");
  ASSERT_TRUE(waitFor([&] { return engineEncoder("SN7")->status() == EncoderStatus::Error; }));
  backend.plug("/dev/hidraw1", L"SN7");
  ASSERT_NO_FATAL_FAILURE(feed("/dev/hidraw1", 300));
  EXPECT_EQ(corvaneNames(), (std::vector<std::string>{"SN7", "SN7 (2)"}));
  adopt();
  ASSERT_NE(engineEncoder("SN7 (2)"), nullptr);
  EXPECT_EQ(engineEncoder("SN7 (2)")->rawValue.get(), 300);
  EXPECT_EQ(engineEncoder("SN7")->rawValue.get(), 7);
  EXPECT_EQ(link.adoptedCorvaneCount, 2);
}

TEST_F(CorvaneUsbTest, SilentDeviceHoldsUpNeitherTheOthersNorTheStop) {
  backend.plug("/dev/hidraw0", L"LIVE-A");
  backend.plug("/dev/hidraw1", L"LIVE-B");
  backend.plug("/dev/hidraw2", L"SILENT");
  link.startLink();
  ASSERT_TRUE(waitFor([&] { return corvaneCount() == 3; }));
  for (std::int32_t value = 1; value <= 30; ++value) {
    backend.pushReport("/dev/hidraw0", {0, 0, 0, static_cast<std::uint8_t>(value)});
    ASSERT_NO_FATAL_FAILURE(feed("/dev/hidraw1", value));
    ASSERT_TRUE(waitFor([&] { return reported("/dev/hidraw0").rawValue == value; }));
  }
  ASSERT_TRUE(waitFor([&] { return backend.readsOf("/dev/hidraw2") >= 3; }));

  link.stopLink();
  EXPECT_FALSE(link.listener().isThreadRunning());
  EXPECT_EQ(backend.callsOnClosedHandles(), 0);
  EXPECT_EQ(backend.openHandleCount(), 0);
  EXPECT_TRUE(backend.finished());
  // Every read had a limit, and none longer than the link's.
  EXPECT_GE(backend.longestReadWaitMs(), 0);
  EXPECT_LE(backend.longestReadWaitMs(), CorvaneUsb::kReadWaitMs);
}

TEST_F(CorvaneUsbTest, LibraryThatCannotStartEndsTheOpenerOnly) {
  backend.setInitialiseFails(true);
  backend.plug("/dev/hidraw0", L"X");
  testing::internal::CaptureStderr();
  link.startLink();
  ASSERT_TRUE(waitFor([&] { return !link.listener().isThreadRunning(); }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to initialize hidapi\n"), std::string::npos) << err;
  EXPECT_TRUE(log.contains(LogLevel::Error, kModule, "Failed to initialize hidapi"));
  EXPECT_EQ(backend.enumerations(), 0);
  EXPECT_EQ(corvaneCount(), 0u);
}

TEST_F(CorvaneUsbTest, DeviceThatFailsToOpenIsTriedEverySecond) {
  backend.plug("/dev/hidraw0", L"X");
  backend.setOpenFails("/dev/hidraw0", true);
  testing::internal::CaptureStdout();
  link.listener().startThread();
  ASSERT_TRUE(waitFor([&] { return log.count(LogLevel::Warning, kModule, "Failed to open device: /dev/hidraw0") >= 2; }));
  backend.setOpenFails("/dev/hidraw0", false);
  ASSERT_TRUE(waitFor([&] { return link.listener().openDeviceCount() == 1; }));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to open device: /dev/hidraw0\nFailed to open device: /dev/hidraw0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Device opened: /dev/hidraw0\n"), std::string::npos) << out;
}

// The HID link in a running engine whose device takes 200 ms to take a command: identify flipped on
// the engine's copy with the engine's lock held, as the encoders panel does, returns at once; the
// link's reader thread writes the command later; the worker keeps ticking meanwhile.
class CorvaneUsbInEngineTest : public ::testing::Test {
 protected:
  void TearDown() override { engine.manager.stop(); }

  FakeHidBackend backend;
  test::TickingEngine engine;
  CorvaneUsb link{backend};
};

TEST_F(CorvaneUsbInEngineTest, SlowCommandWriteLeavesTheTicksOnTime) {
  constexpr std::uint64_t kTickGapBoundMicros = 100000;  // a 200 ms write inline would show twice this
  backend.plug("/dev/hidraw0", L"SLOW");
  backend.setWriteDelay(std::chrono::milliseconds(200));
  link.startDelay = std::chrono::milliseconds(0);
  engine.manager.addDeviceLink(&link);
  engine.manager.start();
  ASSERT_TRUE(waitFor([&] { return engine.encoderNamed("SLOW") != nullptr; }));
  EncoderObject* adopted = engine.encoderNamed("SLOW");
  ASSERT_TRUE(waitFor([&] { return engine.times.tickCount() >= 20; }));

  const std::uint64_t before = elapsedMicros();
  {
    std::lock_guard lock(engine.manager.mutex());
    adopted->identify.set(true);
    // Back at once: the write (200 ms) has not happened yet.
    EXPECT_TRUE(backend.written().empty());
  }
  ASSERT_TRUE(waitFor([&] { return backend.written().size() == 1; }));
  const std::uint64_t after = elapsedMicros();
  ASSERT_TRUE(waitFor([&] { return engine.times.tickedAfter(after); }));

  const auto written = backend.written();
  EXPECT_NE(written[0].thread, std::this_thread::get_id());
  EXPECT_EQ(written[0].bytes, (Bytes{0x00, 0xFF, 0x80, 0xFF, 0xFF}));  // identify on: nothing was reported on
  EXPECT_LT(engine.times.longestTickGap(before, after), kTickGapBoundMicros);
  EXPECT_LT(engine.times.longestReleaseGap(before, after), kTickGapBoundMicros);
}

}  // namespace
}  // namespace tarvo
