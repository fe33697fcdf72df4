#include "inputs/serial_encoder_links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "pty_device.h"
#include "ticking_engine.h"
#include "wait_for.h"

namespace tarvo {
namespace {

using test::LogCapture;
using test::PtyDevice;

// Records every value the link sets, repeats included.
class ValueRecorder {
 public:
  explicit ValueRecorder(EncoderObject& encoder) : parameter_(encoder.rawValue) {
    id_ = parameter_.addListener([this](const std::int32_t& v) { values.push_back(v); });
  }
  ~ValueRecorder() { parameter_.removeListener(id_); }
  std::vector<std::int32_t> values;

 private:
  Parameter<std::int32_t> parameter_;
  ListenerId id_ = 0;
};

class SerialLinksTest : public ::testing::Test {
 protected:
  SerialLinksTest() {
    auto none = std::make_unique<EncoderObject>();
    none->name = "None";
    manager.addEncoder(std::move(none));
    // No test reaches the machine's real ports.
    links.listDevices = [this] { return fakeDevices; };
    links.listHardwareIds = [this](const SerialHardwareIdVisitor& visit) {
      for (const auto& [port, id] : fakeHardwareIds) visit(port, id);
      if (!hardwareIdFailure.empty()) throw std::runtime_error(hardwareIdFailure);
    };
  }

  // Polls like the worker (about once a millisecond) until `done` or 2 s have passed.
  template <typename Done>
  bool pollUntil(Done done) {
    std::uint64_t deadline = elapsedMicros() + 2000000;
    while (elapsedMicros() < deadline) {
      links.pollSerialLinks();
      if (done()) return true;
      sleepForMicros(1000);
    }
    return false;
  }

  EncoderManager manager;  // never started: its lists only
  const EncoderList& encoders = manager.encoders();
  SerialEncoderLinks links{manager.mutex(), manager};
  std::vector<SerialPortEntry> fakeDevices;
  std::vector<std::pair<std::string, std::string>> fakeHardwareIds;
  std::string hardwareIdFailure;
};

// ---- hardware ids and port names ----

TEST(SerialPortNames, HardwareIdMatch) {
  struct Case {
    const char* id;
    bool encoder;
  } cases[] = {
      {"USB\\VID_0483&PID_DF11\\6D8A35A45254", true},    // device-instance form
      {"usb\\vid_0483&pid_df11&mi_00", true},            // any case
      {"USB VID:PID=0483:DF11 SER=3776 LOCATION=1-4", true},  // vendor:product form
      {"usb vid:pid=0483:df11", true},
      {"USB\\VID_0483&PID_5740", false},                 // same vendor, other product
      {"USB VID:PID=1A86:7523", false},
      {"USB\\PID_DF11&VID_1234", false},                 // both fields needed in the instance form
      {"n/a", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isEncoderHardwareId(c.id), c.encoder) << c.id;
}

TEST(SerialPortNames, Normalise) {
  struct Case {
    const char* name;
    const char* normal;
  } cases[] = {
      {"\\\\.\\COM3", "COM3"},
      {"\\\\.\\com10", "COM10"},
      {"com3", "COM3"},
      {"/dev/ttyACM0", "/DEV/TTYACM0"},
      {"\\\\COM3", "\\\\COM3"},  // not the full device-namespace prefix
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizePortName(c.name), c.normal) << c.name;
}

// ---- the text stream, through a real terminal ----

TEST_F(SerialLinksTest, StreamParsing) {
  PtyDevice device;
  links.connectSerialPort(device.slavePath(), "Tessaro");
  ASSERT_EQ(encoders.size(), 2u);
  ASSERT_TRUE(links.serialLinks[0].connected);
  ValueRecorder recorder(*encoders[1]);

  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::int32_t> expected;
    bool idleFinish = false;  // no separator: the number ends when the stream goes quiet
  } cases[] = {
      {"cr lf", "123\r\n", {123}},
      {"empty number", "\n", {}},
      {"minus", "-5\n", {-5}},
      {"plus", "+7\n", {7}},
      {"leading zeros", "007\n", {7}},
      {"sign after digits separates", "12-34\n", {12, 34}},
      {"lone sign dropped", "--5\n", {5}},
      {"commas", "1,2,3\n", {1, 2, 3}},
      {"above int32", "2147483648\n", {}},
      {"int32 minimum", "-2147483648\n", {-2147483648}},
      {"40 digits cut to 31", std::string(40, '9') + "\n", {}},
      {"idle finish", "42", {42}, true},
  };
  constexpr std::int32_t kSentinel = 999999;

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.values.clear();
    if (c.idleFinish) {
      std::uint64_t before = links.serialLinks[0].lastBytesTime;
      device.write(c.bytes);
      ASSERT_TRUE(pollUntil([&] { return links.serialLinks[0].lastBytesTime != before; }));
      // Read but still fresh: the number stays open until 10 ms of silence.
      if (elapsedMicros() - links.serialLinks[0].lastBytesTime < SerialEncoderLinks::kIdleFinishMicros) {
        EXPECT_TRUE(recorder.values.empty());
      }
      sleepForMicros(SerialEncoderLinks::kIdleFinishMicros + 1000);
      links.pollSerialLinks();
      EXPECT_EQ(recorder.values, c.expected);
      continue;
    }
    // A sentinel behind the case tells when all its bytes were parsed.
    device.write(c.bytes + std::to_string(kSentinel) + "\n");
    ASSERT_TRUE(pollUntil([&] { return !recorder.values.empty() && recorder.values.back() == kSentinel; }));
    recorder.values.pop_back();
    EXPECT_EQ(recorder.values, c.expected);
  }
}

// ---- discovery ----

TEST_F(SerialLinksTest, RefreshQueuesMatchingPortsOnce) {
  fakeDevices = {{"/dev/ttyACM0", "Tessaro Encoder (/dev/ttyACM0)"},
                 {"/dev/ttyS0", "/dev/ttyS0"},
                 {"/dev/ttyACM1", "Other Gadget (/dev/ttyACM1)"},
                 {"COM3", "Tessaro Encoder (COM3)"}};
  fakeHardwareIds = {{"/dev/ttyACM0", "USB VID:PID=0483:DF11 SER=1"},
                     {"/dev/ttyS0", "n/a"},
                     {"/dev/ttyACM1", "USB VID:PID=1A86:7523"},
                     {"\\\\.\\com3", "USB\\VID_0483&PID_DF11\\2"}};
  links.serialPortChoice.set(2);

  links.refreshSerialPorts();
  links.refreshSerialPorts();  // a second refresh before the worker ran queues nothing twice

  EXPECT_EQ(links.serialPortChoices,
            (std::vector<std::string>{"Select USB CDC serial port", "Tessaro Encoder (/dev/ttyACM0)", "/dev/ttyS0",
                                      "Other Gadget (/dev/ttyACM1)", "Tessaro Encoder (COM3)"}));
  EXPECT_EQ(links.serialPortChoice.get(), 0);
  SerialPortQueue expected{{"/dev/ttyACM0", "Tessaro Encoder (/dev/ttyACM0)"}, {"COM3", "Tessaro Encoder (COM3)"}};
  EXPECT_EQ(links.queuedSerialPorts, expected);
  EXPECT_EQ(links.getSerialPorts(), (std::vector<std::string>{"/dev/ttyACM0", "COM3"}));
  EXPECT_TRUE(links.serialLinks.empty());  // refresh opens nothing

  EXPECT_EQ(links.takeQueuedSerialPorts(), expected);
  EXPECT_TRUE(links.queuedSerialPorts.empty());
}

TEST_F(SerialLinksTest, RefreshSkipsConnectedLinkButQueuesWaitingOne) {
  PtyDevice device;
  const std::string missing = "/nonexistent/ttyACM7";
  fakeDevices = {{device.slavePath(), "Tessaro A"}, {missing, "Tessaro B"}};
  fakeHardwareIds = {{device.slavePath(), "USB VID:PID=0483:DF11"}, {missing, "USB VID:PID=0483:DF11"}};
  links.connectSerialPort(device.slavePath(), "Tessaro A");
  links.connectSerialPort(missing, "Tessaro B");  // waiting: the path does not exist

  links.refreshSerialPorts();
  EXPECT_EQ(links.queuedSerialPorts, (SerialPortQueue{{missing, "Tessaro B"}}));
}

TEST_F(SerialLinksTest, EnumerationFailureKeepsPortsFoundBefore) {
  LogCapture log;
  fakeDevices = {{"/dev/ttyACM0", "Tessaro A"}, {"/dev/ttyACM1", "Tessaro B"}};
  fakeHardwareIds = {{"/dev/ttyACM0", "USB VID:PID=0483:DF11"}};  // then the listing fails
  hardwareIdFailure = "device database unreadable";

  links.refreshSerialPorts();

  EXPECT_EQ(log.count(LogLevel::Error, "EncoderManager", "Serial port enumeration failed: device database unreadable"),
            1u);
  EXPECT_EQ(links.serialPortChoices.size(), 3u);
  EXPECT_EQ(links.queuedSerialPorts, (SerialPortQueue{{"/dev/ttyACM0", "Tessaro A"}}));
}

TEST_F(SerialLinksTest, AddSelectedEncoder) {
  PtyDevice device;
  fakeDevices = {{device.slavePath(), "Tessaro (pty)"}};
  links.refreshSerialPorts();

  links.addSelectedSerialEncoder();  // choice 0: the prompt
  EXPECT_TRUE(links.serialLinks.empty());

  links.serialPortChoice.set(1);
  links.addSelectedSerialEncoder();
  ASSERT_EQ(links.serialLinks.size(), 1u);
  EXPECT_EQ(encoders.back()->name, "USB CDC Tessaro (pty)");
  EXPECT_EQ(links.getSerialPorts(), std::vector<std::string>{device.slavePath()});

  links.serialPortChoice.set(2);  // past the list
  links.addSelectedSerialEncoder();
  EXPECT_EQ(links.serialLinks.size(), 1u);
}

// ---- links over a terminal ----

TEST_F(SerialLinksTest, ValuesReachTheEncoder) {
  LogCapture log;
  PtyDevice device;
  links.connectSerialPort(device.slavePath(), "Tessaro 1");
  ASSERT_EQ(encoders.size(), 2u);
  // A terminal has no modem-control lines: noted, and the port is open all the same.
  EXPECT_EQ(log.count(LogLevel::Verbose, "USB CDC serial", "DTR not asserted on " + device.slavePath()), 1u);
  EXPECT_EQ(log.count(LogLevel::Error, "USB CDC serial", "Unable to open"), 0u);
  EXPECT_EQ(encoders[1]->name, "USB CDC Tessaro 1");

  device.write("5120\n");
  ASSERT_TRUE(pollUntil([&] { return encoders[1]->rawValue.get() == 5120; }));
  device.write("-17\r\n");
  ASSERT_TRUE(pollUntil([&] { return encoders[1]->rawValue.get() == -17; }));

  auto status = links.getSerialEncoderStatus();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].label, "Tessaro 1");
  EXPECT_EQ(status[0].portName, device.slavePath());
  EXPECT_TRUE(status[0].connected);
  EXPECT_EQ(status[0].value, -17);

  // Connecting a connected port again changes nothing.
  SerialPort* port = links.serialLinks[0].port.get();
  links.connectSerialPort(device.slavePath(), "Another name");
  EXPECT_EQ(links.serialLinks[0].port.get(), port);
  EXPECT_EQ(links.serialLinks[0].label, "Tessaro 1");
  EXPECT_EQ(encoders.size(), 2u);

  links.closeAll();
  status = links.getSerialEncoderStatus();
  EXPECT_FALSE(status[0].connected);
  EXPECT_FALSE(links.serialLinks[0].connected);
  EXPECT_EQ(links.serialLinks[0].port, nullptr);
}

// The rate on the link's own clock: windows of at least a second, closed by the value that ends
// them, kept while the stream is silent; as precise after months of running as at start-up.
TEST_F(SerialLinksTest, RateOverWindowsOfASecondAtAnyAge) {
  const struct {
    const char* title;
    std::uint64_t start;  // us since program start
  } cases[] = {{"at start-up", 0}, {"after 100 days", 100ull * 86400 * 1000000}, {"after 30 years", 30ull * 365 * 86400 * 1000000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::uint64_t now = c.start;
    links.clock = [&now] { return now; };
    EncoderObject encoder;
    SerialEncoderLink link;
    link.encoder = &encoder;
    link.rateWindowStart = now;
    // 200 values a second for 2.2 s: the first window holds values 0..200 (closed by value 200 at
    // exactly one second), the second 201..400.
    for (int i = 0; i < 440; ++i) {
      now = c.start + static_cast<std::uint64_t>(i) * 5000;
      const std::string text = std::to_string(i) + "\n";
      links.parseSerialBytes(link, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
      if (i == 200) {
        EXPECT_FLOAT_EQ(link.rate, 201.0f);
      }
    }
    EXPECT_FLOAT_EQ(link.rate, 200.0f);
    EXPECT_EQ(link.valueCount, 39);
    EXPECT_EQ(encoder.rawValue.get(), 439);
    now += 60ull * 1000000;  // a silent minute leaves the rate as it was
    EXPECT_FLOAT_EQ(link.rate, 200.0f);
  }
}

// A device that sends faster than the worker reads: one pass takes at most kMaxBytesPerPass bytes
// (so the lock is not held for long), the rest comes in the following passes, nothing is lost.
TEST_F(SerialLinksTest, OnePassReadsAtMostItsShareOfAFlood) {
  PtyDevice device;
  links.connectSerialPort(device.slavePath(), "Tessaro");
  ValueRecorder recorder(*encoders[1]);
  constexpr std::size_t kValues = 3000;  // "7\n" each: 6000 bytes
  std::string flood;
  for (std::size_t i = 0; i < kValues; ++i) flood += "7\n";
  std::atomic<bool> written{false};
  std::thread writer([&] {
    device.write(flood);
    written = true;
  });
  // Until the whole flood waits in the terminal (or the terminal holds no more).
  const std::uint64_t deadline = elapsedMicros() + 2000000;
  while (!written && elapsedMicros() < deadline) sleepForMicros(1000);
  links.pollSerialLinks();
  EXPECT_LE(recorder.values.size(), SerialEncoderLinks::kMaxBytesPerPass / 2);
  EXPECT_TRUE(pollUntil([&] { return recorder.values.size() == kValues; }));
  writer.join();
  EXPECT_EQ(recorder.values.size(), kValues);
  links.closeAll();
}

TEST_F(SerialLinksTest, UnplugThenReconnect) {
  LogCapture log;
  // A symlink we control stands for the port path, so a second terminal can appear "at the same port".
  auto dir = std::filesystem::temp_directory_path() / ("tarvo-serial-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "ttyTessaro";
  std::filesystem::remove(path);

  auto first = std::make_unique<PtyDevice>();
  std::filesystem::create_symlink(first->slavePath(), path);
  links.connectSerialPort(path.string(), "Tessaro");
  EncoderObject* encoder = encoders[1].get();
  first->write("11\n");
  ASSERT_TRUE(pollUntil([&] { return encoder->rawValue.get() == 11; }));

  first->write("12");  // a number in flight when the device goes away
  first->closeMaster();
  ASSERT_TRUE(pollUntil([&] { return !links.getSerialEncoderStatus()[0].connected; }));
  EXPECT_EQ(log.count(LogLevel::Error, "USB CDC serial", "Read failed on " + path.string() + ": "), 1u);
  EXPECT_FALSE(links.serialLinks[0].connected);
  EXPECT_EQ(links.serialLinks[0].port, nullptr);
  ASSERT_EQ(encoders.size(), 2u);  // the encoder stays
  EXPECT_EQ(encoders[1].get(), encoder);

  // While nothing is at the path, polling the waiting link neither opens nor logs anything.
  std::filesystem::remove(path);
  for (int i = 0; i < 3; ++i) links.pollSerialLinks();
  EXPECT_EQ(log.count(LogLevel::Error, "USB CDC serial"), 1u);
  EXPECT_FALSE(links.getSerialEncoderStatus()[0].connected);

  // The device comes back at its path: the poll reopens the link by itself.
  PtyDevice second;
  std::filesystem::create_symlink(second.slavePath(), path);
  ASSERT_TRUE(pollUntil([&] { return links.getSerialEncoderStatus()[0].connected; }));
  EXPECT_EQ(log.count(LogLevel::Error, "USB CDC serial"), 1u);
  links.connectSerialPort(path.string(), "New label");  // already open: nothing changes
  auto status = links.getSerialEncoderStatus();
  ASSERT_EQ(status.size(), 1u);
  EXPECT_TRUE(status[0].connected);
  EXPECT_EQ(status[0].label, "Tessaro");
  EXPECT_TRUE(links.serialLinks[0].buffer.empty());
  EXPECT_EQ(links.serialLinks[0].valueCount, 0);
  EXPECT_EQ(encoders.size(), 2u);

  second.write("77\n");
  ASSERT_TRUE(pollUntil([&] { return encoder->rawValue.get() == 77; }));

  links.closeAll();
  std::filesystem::remove_all(dir);
}

TEST_F(SerialLinksTest, MissingConfiguredPortWaits) {
  LogCapture log;
  const std::string missing = "/nonexistent/ttyACM9";
  links.addSerialPort(missing);
  links.addSerialPort(missing);
  links.addSerialPort("");
  EXPECT_EQ(links.getSerialPorts(), std::vector<std::string>{missing});

  links.connectSerialPorts();

  EXPECT_EQ(log.count(LogLevel::Error, "USB CDC serial", "Unable to open " + missing + ": "), 1u);
  ASSERT_EQ(links.serialLinks.size(), 1u);
  EXPECT_FALSE(links.getSerialEncoderStatus()[0].connected);
  EXPECT_EQ(links.serialLinks[0].port, nullptr);
  ASSERT_EQ(encoders.size(), 2u);
  EXPECT_EQ(encoders[1]->name, "USB CDC " + missing);  // no device name known: the path
}

// ---- removal ----

TEST_F(SerialLinksTest, RemoveFixesCameraPositions) {
  auto other = std::make_unique<EncoderObject>();
  other->name = "Network lens";
  manager.addEncoder(std::move(other));  // position 1
  for (const char* port : {"/nonexistent/a", "/nonexistent/b", "/nonexistent/c"}) {
    links.addSerialPort(port);
    links.connectSerialPort(port, "");  // positions 2, 3, 4
  }
  EncoderObject* b = encoders[3].get();
  EncoderObject* c = encoders[4].get();

  // Cameras hold their encoders by name (focus, iris, zoom).
  manager.addCamera("", {"USB CDC /nonexistent/b", "USB CDC /nonexistent/a", ""});
  manager.addCamera("", {"Network lens", "", "USB CDC /nonexistent/c"});
  constexpr std::size_t kFocus = 0, kIris = 1, kZoom = 2;

  links.removeSerialEncoder(0);

  const std::vector<CameraView> cameras = manager.snapshot().cameras;  // positions found, names kept
  EXPECT_EQ(cameras[0].positions[kIris], 0);
  EXPECT_EQ(cameras[0].encoderNames[kIris], "");
  EXPECT_EQ(encoders[cameras[0].positions[kFocus]].get(), b);
  EXPECT_EQ(cameras[0].encoderNames[kFocus], "USB CDC /nonexistent/b");
  EXPECT_EQ(encoders[cameras[1].positions[kZoom]].get(), c);
  EXPECT_EQ(cameras[1].positions[kFocus], 1);
  EXPECT_EQ(encoders.size(), 4u);
  ASSERT_EQ(links.serialLinks.size(), 2u);
  EXPECT_EQ(links.serialLinks[0].portName, "/nonexistent/b");
  EXPECT_EQ(links.getSerialPorts(), (std::vector<std::string>{"/nonexistent/b", "/nonexistent/c"}));

  links.removeSerialEncoder(2);  // no such row
  EXPECT_EQ(links.serialLinks.size(), 2u);
  EXPECT_EQ(encoders.size(), 4u);
}

// ---- the link's own thread in a running engine ----

// An open that takes 200 ms (held by the test through the opener seam): "Add Encoder" and the status
// return while it is under way, the open runs on the link's thread, the worker keeps ticking, and the
// values then reach the engine's encoder through the link's thread alone.
class SerialLinksInEngineTest : public ::testing::Test {
 protected:
  SerialLinksInEngineTest() {
    links.listDevices = [this] { return std::vector<SerialPortEntry>{{device.slavePath(), "Slow (pty)"}}; };
    links.listHardwareIds = [](const SerialHardwareIdVisitor&) {};  // nothing is queued by itself
    links.openPort = [this](const std::string& path) {
      {
        std::unique_lock lock(gateMutex);
        openThread = std::this_thread::get_id();
        openStarted = true;
        gateChanged.notify_all();
        gateChanged.wait_for(lock, std::chrono::seconds(10), [this] { return openReleased; });
      }
      return openEncoderPort(path);
    };
  }
  void TearDown() override {
    releaseOpen();
    engine.manager.stop();
  }
  void releaseOpen() {
    std::lock_guard lock(gateMutex);
    openReleased = true;
    gateChanged.notify_all();
  }

  PtyDevice device;
  std::mutex gateMutex;  // guards the four below
  std::condition_variable gateChanged;
  bool openStarted = false;
  bool openReleased = false;
  std::thread::id openThread;
  test::TickingEngine engine;
  SerialEncoderLinks links{engine.manager.mutex(), engine.manager};
};

TEST_F(SerialLinksInEngineTest, SlowOpenHoldsUpNeitherTheTicksNorTheWindow) {
  constexpr std::uint64_t kTickGapBoundMicros = 100000;  // a 200 ms open inline would show twice this
  engine.manager.addDeviceLink(&links);
  engine.manager.start();
  ASSERT_TRUE(test::waitFor([&] { return engine.times.tickCount() >= 20; }));

  const std::uint64_t before = elapsedMicros();
  links.serialPortChoice.set(1);
  links.addSelectedSerialEncoder();  // "Add Encoder": returns with the link waiting
  auto rows = links.getSerialEncoderStatus();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].connected);
  EXPECT_NE(engine.encoderNamed("USB CDC Slow (pty)"), nullptr);
  {
    std::unique_lock lock(gateMutex);
    ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [this] { return openStarted; }));
    EXPECT_NE(openThread, std::this_thread::get_id());
  }
  // The open is under way and cannot end before it is released: the status answers meanwhile.
  rows = links.getSerialEncoderStatus();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].connected);
  sleepForMicros(200000);
  releaseOpen();
  ASSERT_TRUE(test::waitFor([&] { return links.getSerialEncoderStatus()[0].connected; }));
  const std::uint64_t after = elapsedMicros();
  ASSERT_TRUE(test::waitFor([&] { return engine.times.tickedAfter(after); }));
  EXPECT_LT(engine.times.longestTickGap(before, after), kTickGapBoundMicros);
  EXPECT_LT(engine.times.longestReleaseGap(before, after), kTickGapBoundMicros);

  EncoderObject* encoder = engine.encoderNamed("USB CDC Slow (pty)");
  device.write("4321\n");
  ASSERT_TRUE(test::waitFor([&] { return encoder->rawValue.get() == 4321; }));
  device.write("77");  // no separator: taken once the stream has been quiet for 10 ms
  ASSERT_TRUE(test::waitFor([&] { return encoder->rawValue.get() == 77; }));

  // Removal with the thread running: the row, the encoder and the configured path go.
  links.removeSerialEncoder(0);
  EXPECT_TRUE(links.getSerialEncoderStatus().empty());
  EXPECT_EQ(engine.encoderNamed("USB CDC Slow (pty)"), nullptr);
  EXPECT_TRUE(links.getSerialPorts().empty());
}

}  // namespace
}  // namespace tarvo
