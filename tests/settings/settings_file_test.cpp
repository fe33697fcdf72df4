/*
 * Runs SettingsFile against real engine objects: state is set on a Rig, saved to settings.xml and
 * compared as text, or a prepared text is loaded and the objects are inspected. A round trip uses
 * two Rigs, the second starting fresh with the first one's file. The data folder a Rig sets is
 * process-wide, so the first has to finish saving before the second is built. Lens maps and
 * encoders are mostly added before the load, so that names in the file resolve at once; some cases
 * leave them out to check what is kept for later. The last two tests drive the timed check with
 * invented millisecond values instead of waiting.
 */
#include "settings/settings_file.h"
#include "inputs/freed_listener.h"
#include "inputs/opentrackio_listener.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/encoder_manager.h"
#include "inputs/ltc_reader.h"
#include "inputs/serial_encoder_links.h"
#include "net/freed_sender.h"
#include "net/opentrackio_sender.h"
#include "net/osc_sender.h"
#include "net/tarvo2_sender.h"
#include "platform/paths.h"
#include "test_support.h"
#include "sample_settings.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// An engine that is never started: the "None" entry is put at position 0 the way start() does it,
// device encoders are appended the way adoption does it, and the settings operations are called
// directly. The data folder is a temporary one with a lensmaps folder.
class Rig {
 public:
  Rig() {
    fs::create_directories(folder.path() / "lensmaps");
    // Replaces the data folder for the whole process. When a test holds two Rigs, saves and loads
    // go to the folder of the one built last, whichever Rig they are called on.
    setDataDir(folder.path());
    std::lock_guard lock(manager.mutex());
    auto none = std::make_unique<EncoderObject>();
    none->name = "None";
    // Takes position 0, which the rest of the code reads as "no encoder"; encoders added later
    // therefore start at 1.
    manager.addEncoder(std::move(none));
  }
  // Undoes the process-wide setting, so that later tests do not point at a folder that is about to
  // be deleted.
  ~Rig() { setDataDir({}); }

  fs::path file() const { return folder.path() / "settings.xml"; }

  // The manager takes ownership; the reference points at the object it holds, so a test can go on
  // changing the encoder after adding it.
  EncoderObject& addEncoder(const std::string& name) {
    auto encoder = std::make_unique<EncoderObject>();
    encoder->name = name;
    return *manager.addEncoder(std::move(encoder));
  }

  // Writing the file is not enough: the manager learns of it through reloadLensMaps. The default
  // text maps raw 0, 1000 and 2000 to focus 30, 100 and 1000.
  void addLensMap(const std::string& name, const std::string& text = "raw,0,1000,2000\nfocus,30,100,1000\n") {
    writeFile(folder.path() / "lensmaps" / name, text);
    manager.reloadLensMaps();
  }

  const Camera& camera(std::size_t i) { return manager.cameras().at(i); }
  // Where the engine found the camera's focus encoder (0: none).
  std::int32_t focusPosition(std::size_t i) { return manager.snapshot().cameras.at(i).positions[0]; }
  // Returns -1 when no such encoder is present, which keeps that case apart from 0, an encoder
  // without a lens map.
  std::int32_t mapOf(const std::string& encoderName) {
    std::int32_t p = SettingsFile::encoderIndexByName(manager, encoderName);
    return p == 0 ? -1 : manager.encoders()[static_cast<std::size_t>(p)]->lensMap.get();
  }

  // Members are built in this order and destroyed in reverse. The serial links need the manager,
  // and the targets refer to the objects before them, so both have to stay below what they use.
  // The folder comes first and thus outlives the rest.
  TempFolder folder;
  EncoderManager manager;
  Tarvo2Sender tarvo2Sender;
  OscSender oscSender;
  OpenTrackIOSender openTrackIOSender;
  FreeDSender freeDSender;
  SerialEncoderLinks serial{manager.mutex(), manager};
  LtcReader ltc;  // never started: its settings only
  WebSettings web;
  SettingsTargets targets{manager, tarvo2Sender, oscSender, openTrackIOSender, freeDSender, serial, &ltc, nullptr, nullptr, &web};
  SettingsFile settings;
};

// The state the sample settings describes.
void buildSampleState(Rig& rig) {
  // Has to come before lensMap.set(1) below: position 1 exists only once this map is on the list,
  // where 0 is "None".
  rig.addLensMap("Prime 50.csv");
  rig.serial.addSerialPort("COM3");
  rig.addEncoder("USB CDC COM3").lensMap.set(1);
  Camera camera;
  camera.name.set("Camera 1");
  // The camera names its encoder; the engine works out the position from that name.
  camera.focusEncoderName = "USB CDC COM3";
  rig.manager.addCamera(camera);
  rig.tarvo2Sender.addDestination("10.0.0.20:60608");
}

TEST(SettingsFile, SampleSettingsIsWrittenAndReadBack) {
  Rig rig;
  buildSampleState(rig);
  // "None" is at 0, so the first encoder added is at 1, which is also the number the file stores
  // as the focus.
  ASSERT_EQ(rig.focusPosition(0), 1);
  ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
  EXPECT_EQ(readTextFile(rig.file()), kSampleSettings);
  EXPECT_EQ(rig.settings.lastSavedSettingsText, kSampleSettings);
  EXPECT_EQ(rig.settings.lastSavedTime.size(), 8u);  // "HH:MM:SS"

  // A fresh engine in which the serial encoder has appeared again.
  Rig back;
  // The text is written directly into the new folder, so this half does not depend on what the
  // first half saved.
  writeFile(back.file(), kSampleSettings);
  back.addLensMap("Prime 50.csv");
  // The encoder is added without a map. The 1 expected from mapOf below can therefore come only
  // from the file.
  back.addEncoder("USB CDC COM3");
  back.settings.loadSettings(back.targets);
  ASSERT_EQ(back.manager.cameras().size(), 1u);
  EXPECT_EQ(back.camera(0).name.get(), "Camera 1");
  EXPECT_EQ(back.camera(0).focusEncoderName, "USB CDC COM3");
  EXPECT_EQ(back.focusPosition(0), 1);
  EXPECT_EQ(back.camera(0).irisEncoderName, "");
  EXPECT_EQ(back.mapOf("USB CDC COM3"), 1);
  // The encoder was present at load time, so its map was applied directly and nothing is kept
  // waiting.
  EXPECT_TRUE(back.manager.waitingLensMaps().empty());
  EXPECT_EQ(back.serial.getSerialPorts(), std::vector<std::string>{"COM3"});
  EXPECT_EQ(back.tarvo2Sender.destinations(), std::vector<std::string>{"10.0.0.20:60608"});
  EXPECT_EQ(back.manager.outputer.outputRate.get(), 500);
  EXPECT_EQ(back.tarvo2Sender.adapterSelector.selectedAddress.get(), "ANY");
  // Saving the loaded state has to reproduce the bytes; a value lost or changed by the load would
  // show up here.
  ASSERT_TRUE(back.settings.saveSettings(back.targets));
  EXPECT_EQ(readTextFile(back.file()), kSampleSettings);
}

TEST(SettingsFile, EverySettingReadsBack) {
  Rig rig;
  // The values in this test differ from the defaults, such as 500 for the rate and "ANY" for the
  // address, so a setting that was not read cannot pass by accident.
  rig.manager.outputer.outputRate.set(250);
  // 0.25 is exact in binary and in the nine decimals of the file, which allows the comparison
  // without a tolerance later on.
  rig.manager.outputDelay.set(0.25f);
  rig.manager.timecodeFrameRate.set(5);
  rig.manager.dropFrame.set(true);
  rig.tarvo2Sender.adapterSelector.selectedAddress.set("127.0.0.1");
  rig.oscSender.sendAsInteger.set(true);
  rig.oscSender.addDestination("127.0.0.1:9000");
  rig.openTrackIOSender.sourceNumber.set(42);
  rig.openTrackIOSender.addDestination("127.0.0.1:55555");
  Camera camera;
  camera.name.set("B");
  camera.freeDId.set(17);
  rig.manager.addCamera(camera);
  ASSERT_TRUE(rig.settings.saveSettings(rig.targets));

  Rig back;
  fs::copy_file(rig.file(), back.file());
  back.settings.loadSettings(back.targets);
  EXPECT_EQ(back.manager.outputer.outputRate.get(), 250);
  EXPECT_EQ(back.manager.outputDelay.get(), 0.25f);
  EXPECT_EQ(back.manager.timecodeFrameRate.get(), 5);
  EXPECT_TRUE(back.manager.dropFrame.get());
  EXPECT_EQ(back.tarvo2Sender.adapterSelector.selectedAddress.get(), "127.0.0.1");
  EXPECT_TRUE(back.oscSender.sendAsInteger.get());
  EXPECT_EQ(back.oscSender.destinations(), std::vector<std::string>{"127.0.0.1:9000"});
  EXPECT_EQ(back.openTrackIOSender.sourceNumber.get(), 42);
  EXPECT_EQ(back.openTrackIOSender.destinations(), std::vector<std::string>{"127.0.0.1:55555"});
  ASSERT_EQ(back.manager.cameras().size(), 1u);
  EXPECT_EQ(back.camera(0).freeDId.get(), 17);
  ASSERT_TRUE(back.settings.saveSettings(back.targets));
  // Comparing the two files also covers settings that have no check of their own above.
  EXPECT_EQ(readTextFile(back.file()), readTextFile(rig.file()));
}

// A camera's lens file is kept by name, after the camera's other children, also while no file of that
// name is there; a camera without one writes nothing new.
TEST(SettingsFile, LensFileIsKeptByNameAfterTheCamerasOtherChildren) {
  Rig rig;
  Camera withFile;
  withFile.name.set("A");
  withFile.lensFileName = "Zoom 24-290.csv";  // no such file in the folder
  rig.manager.addCamera(withFile);
  Camera without;
  without.name.set("B");
  rig.manager.addCamera(without);
  ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
  const std::string text = readTextFile(rig.file());
  // The pattern includes the closing camera tag, so it pins the lens file as the last child,
  // directly after freeDId.
  EXPECT_NE(text.find("        <freeDId>0</freeDId>\n        <lensFile>Zoom 24-290.csv</lensFile>\n    </camera>"),
            std::string::npos)
      << text;
  // The search starts at the name of camera B, the last camera, so the element that belongs to A
  // is not found again.
  EXPECT_EQ(text.find("<lensFile>", text.find("<name>B</name>")), std::string::npos);

  Rig back;
  writeFile(back.file(), text);
  back.settings.loadSettings(back.targets);
  ASSERT_EQ(back.manager.cameras().size(), 2u);
  EXPECT_EQ(back.camera(0).lensFileName, "Zoom 24-290.csv");
  EXPECT_EQ(back.camera(1).lensFileName, "");
  // The name also has to reach the snapshot, although no lens file of that name could be loaded.
  EXPECT_EQ(back.manager.snapshot().cameras.at(0).lensFileName, "Zoom 24-290.csv");
  ASSERT_TRUE(back.settings.saveSettings(back.targets));
  EXPECT_EQ(readTextFile(back.file()), text);
}

// The FreeD section, as written after all the others when there are FreeD destinations.
const std::string kFreeDSection =
    "<freed>\n"
    "    <destination>\n"
    "        <ip>127.0.0.1:40000</ip>\n"
    "    </destination>\n"
    "    <destination>\n"
    "        <ip>render &amp; track:6301</ip>\n"
    "    </destination>\n"
    "</freed>\n";

TEST(SettingsFile, FreeDDestinationsAreWrittenLastAndReadBack) {
  Rig rig;
  buildSampleState(rig);
  rig.freeDSender.addDestination("127.0.0.1:40000");
  // The space and the ampersand show that a destination is kept as typed and is escaped in the
  // file.
  rig.freeDSender.addDestination("render & track:6301");
  ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
  EXPECT_EQ(readTextFile(rig.file()), kSampleSettings + kFreeDSection);

  Rig back;
  writeFile(back.file(), kSampleSettings + kFreeDSection);
  back.addLensMap("Prime 50.csv");
  back.addEncoder("USB CDC COM3");
  back.settings.loadSettings(back.targets);
  EXPECT_EQ(back.freeDSender.destinations(), (std::vector<std::string>{"127.0.0.1:40000", "render & track:6301"}));
  ASSERT_TRUE(back.settings.saveSettings(back.targets));
  EXPECT_EQ(readTextFile(back.file()), kSampleSettings + kFreeDSection);

  // Removing the last destination removes the section: the file is as before FreeD.
  back.freeDSender.removeDestination(1);
  // The higher position was removed first, so 0 still means the remaining destination.
  back.freeDSender.removeDestination(0);
  ASSERT_TRUE(back.settings.saveSettings(back.targets));
  EXPECT_EQ(readTextFile(back.file()), kSampleSettings);
}

// The network inputs follow "ltc", each only when something is listed; an encoder's smoothing is
// written in its element once set. Read back, and gone from the file when emptied.
TEST(SettingsFile, NetworkInputsAndSmoothingAreWrittenAndReadBack) {
  Rig rig;
  buildSampleState(rig);
  FreeDListener freeDInput;
  OpenTrackIOListener openTrackIOInput;
  // Rig has no network listeners, so the test works on a copy of its targets and adds its own.
  // Calls with the copy still act on the objects of the Rig.
  SettingsTargets targets = rig.targets;
  targets.freeDInput = &freeDInput;
  targets.openTrackIOInput = &openTrackIOInput;
  // The listeners are connected but empty, which has to leave the file exactly as it is without
  // them.
  ASSERT_TRUE(rig.settings.saveSettings(targets));
  EXPECT_EQ(readTextFile(rig.file()), kSampleSettings);  // nothing listed, nothing smoothed: as before

  freeDInput.addPort(40000);
  freeDInput.addPort(6301);
  openTrackIOInput.addSourceNumber(7);
  openTrackIOInput.setPort(55556);
  // The three values are the switch, the minimum cutoff and the speed coefficient, in the order in
  // which the file lists them.
  rig.manager.setSmoothing("USB CDC COM3", SmoothingSettings{true, 0.5f, 0.25f});
  // No encoder of this name exists in the Rig. Its smoothing is kept by name and still gets an
  // encoder element of its own.
  rig.manager.setSmoothing("Absent encoder", SmoothingSettings{false, 2.0f, 0.0f});
  ASSERT_TRUE(rig.settings.saveSettings(targets));
  const std::string text = readTextFile(rig.file());
  EXPECT_NE(text.find("<freedInputs>\n    <port>40000</port>\n    <port>6301</port>\n</freedInputs>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<opentrackioInputs>\n    <sourceNumber>7</sourceNumber>\n    <port>55556</port>\n</opentrackioInputs>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<smoothing>1</smoothing>\n        <minCutoff>0.500000000</minCutoff>\n"
                      "        <speedCoefficient>0.250000000</speedCoefficient>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<name>Absent encoder</name>"), std::string::npos);

  Rig back;
  writeFile(back.file(), text);
  back.addLensMap("Prime 50.csv");
  back.addEncoder("USB CDC COM3");
  FreeDListener freeDBack;
  OpenTrackIOListener openTrackIOBack;
  SettingsTargets backTargets = back.targets;
  backTargets.freeDInput = &freeDBack;
  backTargets.openTrackIOInput = &openTrackIOBack;
  back.settings.loadSettings(backTargets);
  // The ports come back in the order in which they were added, not sorted.
  EXPECT_EQ(freeDBack.ports(), (std::vector<std::uint16_t>{40000, 6301}));
  EXPECT_EQ(openTrackIOBack.sourceNumbers(), std::vector<std::int32_t>{7});
  EXPECT_EQ(openTrackIOBack.port(), 55556);
  // Position 1 is the serial encoder, after "None".
  EXPECT_EQ(back.manager.snapshot().encoders[1].smoothing, (SmoothingSettings{true, 0.5f, 0.25f}));
  ASSERT_TRUE(back.settings.saveSettings(backTargets));
  EXPECT_EQ(readTextFile(back.file()), text);

  freeDBack.removePort(40000);
  freeDBack.removePort(6301);
  openTrackIOBack.removeSourceNumber(7);
  // Port 0 stands for no port. Together with the removed source number it leaves nothing to write
  // for this section.
  openTrackIOBack.setPort(0);
  ASSERT_TRUE(back.settings.saveSettings(backTargets));
  // "Inputs>" occurs in the tags of both network sections, so one search covers the two. The
  // smoothing is still set, which is why the file is not compared with the plain sample here.
  EXPECT_EQ(readTextFile(back.file()).find("Inputs>"), std::string::npos);
}

// One timecode setting and the exact section it has to produce. A rate taken from the signal
// writes no rate element, so a file without that element reads back as FromSignal.
struct LtcSectionCase {
  const char* device;
  int channel;
  LtcRate rate;
  const char* section;  // as written after the others; "" for none
};

TEST(SettingsFile, LtcSectionIsWrittenLastOnlyWhenADeviceIsChosenAndReadsBack) {
  const std::vector<LtcSectionCase> cases = {
      {"hw:1", 2, LtcRate::FromSignal,
       "<ltc>\n    <device>hw:1</device>\n    <channel>2</channel>\n</ltc>\n"},
      {"plughw:CARD=USB,DEV=0", 1, LtcRate::Fps2997,
       "<ltc>\n    <device>plughw:CARD=USB,DEV=0</device>\n    <channel>1</channel>\n    <rate>29.97</rate>\n</ltc>\n"},
      {"default", 8, LtcRate::Fps2997Drop,
       "<ltc>\n    <device>default</device>\n    <channel>8</channel>\n    <rate>29.97 DF</rate>\n</ltc>\n"},
      {"", 3, LtcRate::Fps25, ""},  // off: no section, the rest as before
  };
  // The FreeD destinations are there to show that the timecode section comes even after the FreeD
  // section.
  for (const LtcSectionCase& c : cases) {
    SCOPED_TRACE(c.section);
    const LtcSettings settings{c.device, c.channel, c.rate};
    Rig rig;
    buildSampleState(rig);
    rig.freeDSender.addDestination("127.0.0.1:40000");
    rig.freeDSender.addDestination("render & track:6301");
    rig.ltc.configure(settings);
    ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
    EXPECT_EQ(readTextFile(rig.file()), kSampleSettings + kFreeDSection + c.section);

    Rig back;
    writeFile(back.file(), kSampleSettings + kFreeDSection + c.section);
    back.addLensMap("Prime 50.csv");
    back.addEncoder("USB CDC COM3");
    back.settings.loadSettings(back.targets);
    // With an empty device no section is written, so channel 3 and the 25 fps rate of the last row
    // are lost on purpose and the defaults are read back.
    EXPECT_EQ(back.ltc.settings(), settings.device.empty() ? LtcSettings{} : settings);
    ASSERT_TRUE(back.settings.saveSettings(back.targets));
    EXPECT_EQ(readTextFile(back.file()), kSampleSettings + kFreeDSection + c.section);
  }
}

// A section as it may stand in a file, the settings it has to give, and how many warnings the load
// may log for it.
struct LtcReadCase {
  const char* section;
  const char* device;
  int channel;
  LtcRate rate;
  std::size_t warnings;
};

TEST(SettingsFile, LtcSectionIsReadTolerantlyAndTheRestOfTheFileIsKept) {
  const std::vector<LtcReadCase> cases = {
      {"", "", 1, LtcRate::FromSignal, 0},  // no section: off
      {"<ltc><device>hw:2</device></ltc>\n", "hw:2", 1, LtcRate::FromSignal, 0},
      {"<ltc><device>hw:2</device><channel>abc</channel></ltc>\n", "hw:2", 1, LtcRate::FromSignal, 1},
      {"<ltc><device>hw:2</device><channel>0</channel></ltc>\n", "hw:2", 1, LtcRate::FromSignal, 1},
      {"<ltc><device>hw:2</device><channel>-3</channel></ltc>\n", "hw:2", 1, LtcRate::FromSignal, 1},
      {"<ltc><device>hw:2</device><channel>2x</channel></ltc>\n", "hw:2", 1, LtcRate::FromSignal, 1},
      {"<ltc><device>hw:2</device><channel>4</channel><rate>60</rate></ltc>\n", "hw:2", 4, LtcRate::FromSignal, 1},
      {"<ltc><device>hw:2</device><rate></rate></ltc>\n", "hw:2", 1, LtcRate::FromSignal, 0},
      {"<ltc><device>hw:2</device><rate> 24 </rate></ltc>\n", "hw:2", 1, LtcRate::Fps24, 0},
      {"<ltc><channel>2</channel></ltc>\n", "", 2, LtcRate::FromSignal, 0},  // no device: off
  };
  // A bad channel falls back to 1 and a bad rate to FromSignal, with one warning and without
  // losing the other values: channel 4 survives beside the unknown rate 60. "2x" is refused as a
  // whole, although getValue of the document would read the leading 2. An empty rate element
  // counts as absent and gives no warning.
  for (const LtcReadCase& c : cases) {
    SCOPED_TRACE(c.section);
    Rig rig;
    // Without these leftovers, a loader that skipped the section would pass the rows that expect
    // the defaults.
    rig.ltc.configure({"left over", 5, LtcRate::Fps30});  // replaced by what the file says
    writeFile(rig.file(), kSampleSettings + c.section);
    rig.addLensMap("Prime 50.csv");
    rig.addEncoder("USB CDC COM3");
    // Starts after the setup, so the counts below cover the load alone.
    LogCapture log;
    rig.settings.loadSettings(rig.targets);
    EXPECT_EQ(rig.ltc.settings(), (LtcSettings{c.device, c.channel, c.rate}));
    EXPECT_EQ(log.count(LogLevel::Warning, "Settings", "LTC "), c.warnings);
    EXPECT_EQ(log.count(LogLevel::Error, "Settings"), 0u);
    // A bad timecode section must not cost the operator the rest: cameras, encoder links and
    // destinations are loaded as usual.
    ASSERT_EQ(rig.manager.cameras().size(), 1u);
    EXPECT_EQ(rig.focusPosition(0), 1);
    EXPECT_EQ(rig.tarvo2Sender.destinations(), std::vector<std::string>{"10.0.0.20:60608"});
  }
}

// Here the section is also saved again. What is written can differ from what was read, because
// repaired values are stored and default values are left out.
struct WebReadCase {
  const char* section;
  WebSettings read;
  std::size_t warnings;
  const char* written;  // after a save: the section, or nothing while it holds the defaults
};

TEST(SettingsFile, WebSectionIsReadTolerantlyAndWrittenLastOnlyWhenNotTheDefault) {
  const std::vector<WebReadCase> cases = {
      {"", {}, 0, ""},
      {"<web><address>0.0.0.0</address><port>8080</port></web>\n", {"0.0.0.0", 8080}, 0,
       "<web>\n    <address>0.0.0.0</address>\n    <port>8080</port>\n</web>\n"},
      {"<web><address>127.0.0.1</address><port>8470</port></web>\n", {}, 0, ""},
      {"<web><port>9000</port></web>\n", {"127.0.0.1", 9000}, 0,
       "<web>\n    <address>127.0.0.1</address>\n    <port>9000</port>\n</web>\n"},
      {"<web><address>0.0.0.0</address><port>99999</port></web>\n", {"0.0.0.0", 8470}, 1,
       "<web>\n    <address>0.0.0.0</address>\n    <port>8470</port>\n</web>\n"},
      {"<web><address></address><port>x</port></web>\n", {}, 1, ""},  // an empty element is the default
      {"<web><address>a b</address></web>\n", {}, 1, ""},
  };
  for (const WebReadCase& c : cases) {
    SCOPED_TRACE(c.section);
    Rig rig;
    writeFile(rig.file(), kSampleSettings + c.section);
    rig.addLensMap("Prime 50.csv");
    rig.addEncoder("USB CDC COM3");
    LogCapture log;
    rig.settings.loadSettings(rig.targets);
    EXPECT_EQ(rig.web, c.read);
    // One warning for each refused value: in the row with an empty address and the port "x", only
    // the port is reported.
    EXPECT_EQ(log.count(LogLevel::Warning, "Settings", "Web "), c.warnings);
    EXPECT_EQ(rig.tarvo2Sender.destinations(), std::vector<std::string>{"10.0.0.20:60608"});
    ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
    EXPECT_EQ(readTextFile(rig.file()), kSampleSettings + c.written);
  }
}

TEST(SettingsFile, FileWithoutTheFreeDSectionLoadsAndIsWrittenBackUnchanged) {
  Rig rig;
  writeFile(rig.file(), kSampleSettings);
  rig.addLensMap("Prime 50.csv");
  rig.addEncoder("USB CDC COM3");
  LogCapture log;
  rig.settings.loadSettings(rig.targets);
  EXPECT_TRUE(rig.freeDSender.destinations().empty());
  EXPECT_EQ(log.count(LogLevel::Error, "Settings"), 0u);  // a missing FreeD section is not an error
  // The load has already taken COM3 from the file; the exact comparison below shows that adding it
  // again makes no second entry.
  rig.serial.addSerialPort("COM3");  // as the sample settings's state has it
  ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
  EXPECT_EQ(readTextFile(rig.file()), kSampleSettings);
}

TEST(SettingsFile, SectionsTheLoaderDoesNotKnowAreSkipped) {
  // How a build that predates a section (FreeD, or any later one) reads a file that has it: the
  // loader enters only the sections it names, wherever the others stand.
  const std::string unknown =
      "<laterOutput>\n"
      "    <destination>\n"
      "        <ip>10.0.0.30:7000</ip>\n"
      "    </destination>\n"
      "</laterOutput>\n";
  std::string withUnknown = unknown + kSampleSettings + unknown;
  // The unknown section now stands at the start, in the middle and at the end, so its place cannot
  // matter.
  withUnknown.insert(withUnknown.find("<cameras>"), unknown);
  Rig rig;
  writeFile(rig.file(), withUnknown);
  rig.addLensMap("Prime 50.csv");
  rig.addEncoder("USB CDC COM3");
  rig.settings.loadSettings(rig.targets);
  ASSERT_EQ(rig.manager.cameras().size(), 1u);
  EXPECT_EQ(rig.focusPosition(0), 1);
  EXPECT_EQ(rig.mapOf("USB CDC COM3"), 1);
  EXPECT_EQ(rig.tarvo2Sender.destinations(), std::vector<std::string>{"10.0.0.20:60608"});
  // The unknown section holds an address in the same shape as the known outputs. None of the
  // senders may pick it up.
  EXPECT_TRUE(rig.oscSender.destinations().empty());
  EXPECT_TRUE(rig.openTrackIOSender.destinations().empty());
  EXPECT_TRUE(rig.freeDSender.destinations().empty());
  // Written back in the form this build knows.
  ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
  // The unknown sections are gone from the file after a save, because it is built from the
  // engine's state and not from the text that was read.
  EXPECT_EQ(readTextFile(rig.file()), kSampleSettings);
}

// What a data folder without a settings file gets at once.
const std::string kDefaults =
    "<settings>\n"
    "    <version>2</version>\n"
    "    <outputrate>500</outputrate>\n"
    "    <delayms>0.000000000</delayms>\n"
    "    <tcframerate>2</tcframerate>\n"
    "    <tcdropframe>0</tcdropframe>\n"
    "    <ipAddress>ANY</ipAddress>\n"
    "</settings>\n"
    "<tarvo2></tarvo2>\n"
    "<osc>\n"
    "    <sendAsInt>0</sendAsInt>\n"
    "</osc>\n"
    "<opentrackio>\n"
    "    <sourceNumber>1</sourceNumber>\n"
    "</opentrackio>\n"
    "<serialencoders></serialencoders>\n"
    "<cameras></cameras>\n"
    "<encoders>\n"
    "    <encoder>\n"
    "        <name>None</name>\n"
    "        <map>0</map>\n"
    "        <mapName></mapName>\n"
    "    </encoder>\n"
    "</encoders>\n";

// Puts encoder elements together from name, map position and map name, in the order given. Nothing
// is escaped, so callers have to pass plain text without markup characters.
std::string encodersSection(const std::vector<std::array<std::string, 3>>& entries) {
  std::string text = "<encoders>";
  for (const auto& [name, map, mapName] : entries)
    text += "<encoder><name>" + name + "</name><map>" + map + "</map><mapName>" + mapName + "</mapName></encoder>";
  return text + "</encoders>\n";
}

// One load with its check. The encoders are added before the load in the listed order, so the
// first one is at position 1. A file of nullopt means that none is written, which differs from an
// empty one.
struct LoadCase {
  const char* title;
  std::optional<std::string> file;  // nothing: no settings file at all
  std::vector<std::string> presentEncoders;
  std::function<void(Rig&)> check;  // after loadSettings
};

const LoadCase kLoadCases[] = {
    {"no file: defaults written at once",
     std::nullopt,
     {},
     [](Rig& rig) {
       EXPECT_EQ(readTextFile(rig.file()), kDefaults);
       EXPECT_TRUE(rig.manager.cameras().empty());
       EXPECT_EQ(rig.settings.lastSavedSettingsText, kDefaults);
     }},
    {"unparsable file: kept beside, defaults written",
     std::string("<settings><outputrate>250</settings>"),
     {},
     [](Rig& rig) {
       EXPECT_EQ(readTextFile(rig.file()), kDefaults);
       // The 250 stands before the faulty closing tag but is not used: a file that fails to parse
       // contributes no values at all.
       EXPECT_EQ(rig.manager.outputer.outputRate.get(), 500);
       // The operator's unreadable file is not lost: a copy stays beside it.
       int kept = 0;
       // The copy's name has a suffix that the test cannot know in advance, so the folder is
       // searched for the fixed beginning of the name.
       for (const auto& entry : std::filesystem::directory_iterator(rig.file().parent_path())) {
         if (entry.path().filename().string().rfind("settings.xml.unreadable-", 0) == 0) {
           ++kept;
           EXPECT_EQ(readFile(entry.path()), "<settings><outputrate>250</settings>");
         }
       }
       // Exactly one copy: none would mean the operator's file is lost, more than one that it was
       // set aside repeatedly.
       EXPECT_EQ(kept, 1);
     }},
    {"empty cameras section", std::string("<cameras></cameras>\n"), {}, [](Rig& rig) {
       EXPECT_TRUE(rig.manager.cameras().empty());
     }},
    {"camera with an empty name reads as \"camera\"",
     std::string("<cameras><camera><name></name><freeDId>3</freeDId></camera><camera><name>  </name></camera>"
                 "</cameras>\n"),
     {},
     [](Rig& rig) {
       // The second camera's name consists of two spaces. They are trimmed away on reading, so it
       // counts as empty too.
       ASSERT_EQ(rig.manager.cameras().size(), 2u);
       EXPECT_EQ(rig.camera(0).name.get(), "camera");
       EXPECT_EQ(rig.camera(0).freeDId.get(), 3);
       EXPECT_EQ(rig.camera(1).name.get(), "camera");
     }},
    {"legacy positions name encoders of the file's encoders section",
     encodersSection({{"None", "0", ""}, {"A", "0", ""}, {"B", "0", ""}, {"None", "0", ""}}) +
         "<cameras>"
         "<camera><name>c0</name><focus>2</focus><iris>0</iris><zoom>4</zoom></camera>"
         "<camera><name>c1</name><focus>1</focus><iris>3</iris><zoom>-1</zoom><irisEncoder></irisEncoder></camera>"
         "<camera><name>c2</name><focus>1</focus><focusEncoder>B</focusEncoder><zoomEncoder>None</zoomEncoder>"
         "<zoom>2</zoom></camera>"
         "</cameras>\n",
     {"B", "A"},
     [](Rig& rig) {
       // In the file's list, positions 0 to 3 are None, A, B, None. The engine has B at 1 and A at
       // 2, so a stored number has to be turned into a name through the file's list and must never
       // be used as a position in the engine.
       ASSERT_EQ(rig.manager.cameras().size(), 3u);
       EXPECT_EQ(rig.camera(0).focusEncoderName, "B");
       EXPECT_EQ(rig.camera(0).irisEncoderName, "");  // position 0
       EXPECT_EQ(rig.camera(0).zoomEncoderName, "");  // at or beyond the number of entries
       EXPECT_EQ(rig.focusPosition(0), 1);  // "B" is at position 1 now
       EXPECT_EQ(rig.camera(1).focusEncoderName, "A");
       // The file said 1 for this encoder; "A" is at 2 in this engine.
       EXPECT_EQ(rig.focusPosition(1), 2);
       EXPECT_EQ(rig.camera(1).irisEncoderName, "");  // the legacy name "None" is no encoder
       EXPECT_EQ(rig.camera(1).zoomEncoderName, "");
       EXPECT_EQ(rig.camera(2).focusEncoderName, "B");  // the name wins over the position
       // The stored position 2 would have been "B". A name element that says "None" settles the
       // matter, and the position is not consulted.
       EXPECT_EQ(rig.camera(2).zoomEncoderName, "");    // a stored "None" is no encoder
     }},
    {"absent encoder keeps its map and is written back after the present ones",
     encodersSection({{"None", "0", ""}, {"Gone", "1", "Prime 50.csv"}, {"Here", "1", "Prime 50.csv"}}),
     {"Here"},
     [](Rig& rig) {
       EXPECT_EQ(rig.mapOf("Here"), 1);
       // "Gone" was not added before the load, so its map is held back under its name instead of
       // being dropped.
       ASSERT_EQ(rig.manager.waitingLensMaps().size(), 1u);
       EXPECT_EQ(rig.manager.waitingLensMaps().at("Gone").mapName, "Prime 50.csv");
       ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
       const std::string text = readTextFile(rig.file());
       const auto none = text.find("<name>None</name>");
       const auto here = text.find("<name>Here</name>");
       const auto gone = text.find("<name>Gone</name>\n        <map>1</map>\n        <mapName>Prime 50.csv</mapName>");
       ASSERT_NE(gone, std::string::npos) << text;
       // Here was listed after Gone in the loaded file. The save puts the encoders that are
       // present first, in engine order, and the waiting ones after them.
       EXPECT_LT(none, here);
       EXPECT_LT(here, gone);

       // Adding the encoder is enough: it takes the waiting map by its name, and the entry is used
       // up.
       rig.addEncoder("Gone");
       EXPECT_EQ(rig.mapOf("Gone"), 1);
       EXPECT_TRUE(rig.manager.waitingLensMaps().empty());
     }},
    {"map positions from names, checked against the list",
     encodersSection({{"None", "0", ""},
                      {"vanished", "1", "Old.csv"},
                      {"byPosition", "1", ""},
                      {"beyond", "9", ""},
                      {"negative", "-3", ""},
                      {"byName", "7", "Prime 50.csv"}}),
     {"vanished", "byPosition", "beyond", "negative", "byName"},
     [](Rig& rig) {
       // The list holds "None" and "Prime 50.csv", so the valid positions are 0 and 1. A map name
       // decides if there is one: "Old.csv" is not on the list and gives 0 despite its valid
       // position, while "Prime 50.csv" gives 1 despite the stored 7. Without a name the position
       // counts, and 9 or -3 become 0.
       EXPECT_EQ(rig.mapOf("vanished"), 0);
       EXPECT_EQ(rig.mapOf("byPosition"), 1);
       EXPECT_EQ(rig.mapOf("beyond"), 0);
       EXPECT_EQ(rig.mapOf("negative"), 0);
       EXPECT_EQ(rig.mapOf("byName"), 1);
     }},
    {"two encoder elements of one name: the later wins",
     encodersSection({{"None", "0", ""}, {"Twice", "0", ""}, {"Twice", "1", "Prime 50.csv"}}),
     {},
     [](Rig& rig) {
       // No encoder of this name is present, so both elements go to the waiting maps, where the
       // second replaces the first.
       ASSERT_EQ(rig.manager.waitingLensMaps().size(), 1u);
       EXPECT_EQ(rig.manager.waitingLensMaps().at("Twice").map, 1);
       EXPECT_EQ(rig.manager.waitingLensMaps().at("Twice").mapName, "Prime 50.csv");
     }},
    {"byte-order mark is kept",
     "\xEF\xBB\xBF" + kSampleSettings,
     {"USB CDC COM3"},
     [](Rig& rig) {
       EXPECT_TRUE(rig.settings.bomSeen);
       rig.serial.addSerialPort("COM3");  // as the sample settings's state has it
       ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
       EXPECT_EQ(readTextFile(rig.file()), "\xEF\xBB\xBF" + kSampleSettings);
     }},
    {"escaped text reads back unchanged",
     std::string("<cameras><camera><name>A &amp; B &lt;1&gt; &quot;x&quot; it&apos;s&#x09;&#x01;</name>"
                 "<focusEncoder>&lt;enc&gt;</focusEncoder></camera></cameras>\n"
                 "<tarvo2><node><ip>&amp;</ip></node><node><ip></ip></node></tarvo2>\n"),
     {},
     [](Rig& rig) {
       ASSERT_EQ(rig.manager.cameras().size(), 1u);
       EXPECT_EQ(rig.camera(0).name.get(), "A & B <1> \"x\" it's\t\x01");
       EXPECT_EQ(rig.camera(0).focusEncoderName, "<enc>");
       // The first node's text is an escaped ampersand and is kept as a destination; the second
       // node has no text.
       EXPECT_EQ(rig.tarvo2Sender.destinations(), std::vector<std::string>{"&"});  // empty skipped
       ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
       // The tab and the control character have to go out as references again, not as raw bytes.
       EXPECT_NE(readTextFile(rig.file()).find("<name>A &amp; B &lt;1&gt; &quot;x&quot; it&apos;s&#x09;&#x01;</name>"),
                 std::string::npos);
     }},
    {"out-of-range values are brought into their ranges",
     std::string("<settings><outputrate>5000</outputrate><delayms>7.5</delayms><tcframerate>12</tcframerate>"
                 "<tcdropframe>5</tcdropframe></settings>\n"
                 "<opentrackio><sourceNumber>0</sourceNumber></opentrackio>\n"
                 "<cameras><camera><freeDId>300</freeDId></camera><camera><freeDId>-4</freeDId></camera></cameras>\n"),
     {},
     [](Rig& rig) {
       // Values too large are set to the upper limit: 5000 becomes 1000, a delay of 7.5 becomes 1,
       // frame rate 12 becomes 7 and camera id 300 becomes 255. Any number other than 0, here 5,
       // switches drop frame on.
       EXPECT_EQ(rig.manager.outputer.outputRate.get(), 1000);
       EXPECT_EQ(rig.manager.outputDelay.get(), 1.0f);
       EXPECT_EQ(rig.manager.timecodeFrameRate.get(), 7);
       EXPECT_TRUE(rig.manager.dropFrame.get());
       // Source numbers start at 1, so 0 is brought up to it; the next case shows the upper limit,
       // 200.
       EXPECT_EQ(rig.openTrackIOSender.sourceNumber.get(), 1);
       ASSERT_EQ(rig.manager.cameras().size(), 2u);
       EXPECT_EQ(rig.camera(0).freeDId.get(), 255);
       EXPECT_EQ(rig.camera(1).freeDId.get(), 0);
     }},
    {"out-of-range values, other side",
     std::string("<settings><outputrate>-3</outputrate><delayms>nan</delayms><tcframerate>-1</tcframerate>"
                 "</settings>\n<opentrackio><sourceNumber>900</sourceNumber></opentrackio>\n"),
     {},
     [](Rig& rig) {
       EXPECT_EQ(rig.manager.outputer.outputRate.get(), 1);
       // "nan" parses as a floating-point number but compares false with both limits, so plain
       // clamping would not be enough. It has to come out as 0.
       EXPECT_EQ(rig.manager.outputDelay.get(), 0.0f);
       EXPECT_EQ(rig.manager.timecodeFrameRate.get(), 0);
       EXPECT_EQ(rig.openTrackIOSender.sourceNumber.get(), 200);
     }},
};

TEST(SettingsFile, LoadCases) {
  for (const LoadCase& c : kLoadCases) {
    SCOPED_TRACE(c.title);
    // A new Rig for each case: a check may save, add encoders or change settings without affecting
    // the next one.
    Rig rig;
    rig.addLensMap("Prime 50.csv");
    if (c.file) writeFile(rig.file(), *c.file);
    // Added before the load, so that the loader meets these encoders as present; any other name in
    // the file has to wait.
    for (const std::string& name : c.presentEncoders) rig.addEncoder(name);
    rig.settings.loadSettings(rig.targets);
    c.check(rig);
  }
}

std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Files no operator writes but a broken disk, a wrong copy or someone hostile can leave: each is
// refused with a log line that says why, kept beside the new file, and the defaults are used.
TEST(SettingsFile, HostileFilesAreKeptAsideAndTheDefaultsUsed) {
  const struct {
    const char* title;
    std::string file;
    const char* reason;
  } cases[] = {
      {"200,000 nested elements", repeated("<a>", 200000), "elements nested deeper than 32 at line 1"},
      {"deep nesting inside a real section",
       "<settings>\n<outputrate>250</outputrate>\n" + repeated("<x>", 40) + "\n</settings>\n",
       "elements nested deeper than 32 at line 3"},
      {"larger than a megabyte", "<cameras>" + std::string(SettingsDocument::kMaxFileBytes, ' ') + "</cameras>",
       "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    // Created before the Rig, so it sees the whole case. Other modules may log as well, which is
    // why the entries are filtered by "Settings" below.
    LogCapture log;
    Rig rig;
    writeFile(rig.file(), c.file);
    rig.settings.loadSettings(rig.targets);
    EXPECT_EQ(readTextFile(rig.file()), kDefaults);
    // The second file asks for 250 before it goes wrong; that value must not get through.
    EXPECT_EQ(rig.manager.outputer.outputRate.get(), 500);
    EXPECT_TRUE(rig.manager.cameras().empty());
    int kept = 0;
    for (const auto& entry : fs::directory_iterator(rig.folder.path())) {
      if (entry.path().filename().string().rfind("settings.xml.unreadable-", 0) != 0) continue;
      ++kept;
      // The copy has to match the refused file byte for byte, including the one that is too large
      // to be parsed.
      EXPECT_EQ(readFile(entry.path()), c.file);
    }
    EXPECT_EQ(kept, 1);
    const auto entries = log.entries("Settings");
    ASSERT_FALSE(entries.empty());
    // The first entry has to be the refusal itself, ahead of anything the writing of the defaults
    // may log.
    const std::string& line = entries.front().text;
    EXPECT_EQ(entries.front().level, LogLevel::Warning);
    EXPECT_EQ(line.rfind("settings.xml cannot be read (", 0), 0u) << line;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    EXPECT_NE(line.find("writing the default settings"), std::string::npos) << line;
  }
}

TEST(SettingsFile, EncoderIndexByName) {
  Rig rig;
  rig.addEncoder("A");
  rig.addEncoder("B");
  // A second "A" at position 3. A lookup by name gives the first match, position 1.
  rig.addEncoder("A");
  const struct {
    const char* name;
    std::int32_t position;
  } cases[] = {{"", 0}, {"None", 0}, {"A", 1}, {"B", 2}, {"a", 0}, {"C", 0}};
  // Names are compared with upper and lower case kept apart, so "a" is not found. Not found, empty
  // and "None" share the result 0.
  for (const auto& c : cases) EXPECT_EQ(SettingsFile::encoderIndexByName(rig.manager, c.name), c.position) << c.name;
  // The list has positions 0 to 3, so 4 is the first one past the end. Position 0 gives an empty
  // name and not "None", because that entry means no encoder.
  for (std::int32_t p : {-1, 0, 4, 99}) EXPECT_EQ(SettingsFile::encoderNameAt(rig.manager, p), "") << p;
  EXPECT_EQ(SettingsFile::encoderNameAt(rig.manager, 2), "B");
}

TEST(SettingsFile, CamerasFollowTheirEncodersByName) {
  Rig rig;
  Camera camera;
  camera.name.set("Cam");
  camera.focusEncoderName = "Lens A";
  rig.manager.addCamera(camera);
  EXPECT_EQ(rig.focusPosition(0), 0);  // absent: none, but the name is kept
  ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
  // The stored position is 0 while the encoder is away; the name beside it is what brings the link
  // back later.
  EXPECT_NE(readTextFile(rig.file()).find("<focus>0</focus>"), std::string::npos);
  EXPECT_NE(readTextFile(rig.file()).find("<focusEncoder>Lens A</focusEncoder>"), std::string::npos);

  rig.addEncoder("Other");
  rig.addEncoder("Lens A");
  // Nothing was set on the camera in between. "Other" took position 1, so the link had to be found
  // by name and not by order of arrival.
  EXPECT_EQ(rig.focusPosition(0), 2);
}

// Maps are numbered by their sorted file names; a new map that sorts first moves every later map's
// position. Encoders keep their map by name: the mapped values stay and the file names the map.
TEST(SettingsFile, ANewMapThatSortsFirstLeavesEveryEncoderOnItsMap) {
  Rig rig;
  rig.addLensMap("B.csv", "raw,0,1000,2000\nfocus,0,100,200\n");
  EncoderObject& encoder = rig.addEncoder("Lens B");
  encoder.lensMap.set(1);
  encoder.rawValue.set(1500);
  // Raw 1500 lies between the points 1000 and 2000, which map to 100 and 200. The result is
  // therefore strictly between those two, and the checks below need no exact curve.
  const double mappedBefore = rig.manager.evaluateLensMap(encoder.lensMap.get(), 1500);
  ASSERT_GT(mappedBefore, 100.0);
  ASSERT_LT(mappedBefore, 200.0);

  // The new map gives far larger values for the same raw input, 900 at 1000 and 1800 at 2000, so
  // an encoder that slipped onto it would be noticed.
  rig.addLensMap("A.csv", "raw,0,1000,2000\nfocus,0,900,1800\n");  // what the editor's save does
  {
    std::lock_guard lock(rig.manager.mutex());
    EXPECT_EQ(rig.manager.lensMaps().names(), (std::vector<std::string>{"None", "A.csv", "B.csv"}));
  }
  // "A.csv" now holds position 1. The reload moved the encoder's number to 2, which is where its
  // own map went.
  EXPECT_EQ(encoder.lensMap.get(), 2);
  EXPECT_DOUBLE_EQ(rig.manager.evaluateLensMap(encoder.lensMap.get(), 1500), mappedBefore);
  ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
  const std::string text = readTextFile(rig.file());
  // Number and name are written together and have to agree after the move.
  EXPECT_NE(text.find("<name>Lens B</name>\n        <map>2</map>\n        <mapName>B.csv</mapName>"), std::string::npos)
      << text;

  fs::remove(rig.folder.path() / "lensmaps" / "B.csv");  // its map gone: the encoder has none
  rig.manager.reloadLensMaps();
  // Falls back to 0 and not to "A.csv", which is the one map left.
  EXPECT_EQ(encoder.lensMap.get(), 0);
}

TEST(SettingsFile, ChangesAreSavedWithinASecondAndOnlyThen) {
  Rig rig;
  rig.settings.loadSettings(rig.targets);  // no file: written at once
  ASSERT_TRUE(fs::exists(rig.file()));
  // With the file deleted, its presence tells after each check below whether that check has
  // written.
  fs::remove(rig.file());

  rig.settings.checkSettingsChanged(rig.targets, 5000);  // nothing changed: no write
  EXPECT_FALSE(fs::exists(rig.file()));
  // A check that finds no change still records its time, and the next interval counts from there.
  EXPECT_EQ(rig.settings.lastSettingsCheck, 5000);

  rig.oscSender.addDestination("127.0.0.1:9000");
  // The interval has to be more than 1000 ms, and 6000 - 5000 is exactly 1000. This early call
  // must not move lastSettingsCheck either, or the call at 6001 would come only 1 ms later and be
  // skipped.
  rig.settings.checkSettingsChanged(rig.targets, 6000);  // exactly 1000 ms later: not yet
  EXPECT_FALSE(fs::exists(rig.file()));
  rig.settings.checkSettingsChanged(rig.targets, 6001);
  ASSERT_TRUE(fs::exists(rig.file()));
  EXPECT_NE(readTextFile(rig.file()).find("<ip>127.0.0.1:9000</ip>"), std::string::npos);
}

TEST(SettingsFile, FailedSaveKeepsTheOldFileAndIsRetriedByTheNextCheck) {
  Rig rig;
  ASSERT_TRUE(rig.settings.saveSettings(rig.targets));
  const std::string old = readTextFile(rig.file());
  const std::string savedTime = rig.settings.lastSavedTime;
  const std::string savedText = rig.settings.lastSavedSettingsText;

  // A folder at the temporary file's name makes the save fail (also when running as root).
  const fs::path blocker = rig.folder.path() / "settings.xml.tmp";
  fs::create_directory(blocker);
  // A change is needed, since a check without one does not attempt to save.
  rig.manager.outputer.outputRate.set(100);
  {
    LogCapture log;
    rig.settings.checkSettingsChanged(rig.targets, 2000);
    const auto entries = log.entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].level, LogLevel::Error);
    EXPECT_EQ(entries[0].module, "Settings");
    EXPECT_EQ(entries[0].text, "Unable to save settings.xml");
  }
  EXPECT_EQ(readTextFile(rig.file()), old);
  EXPECT_EQ(rig.settings.lastSavedTime, savedTime);
  // The remembered text has to stay the old one. Were it updated despite the failure, the next
  // check would see no difference and the change would never reach the disk.
  EXPECT_EQ(rig.settings.lastSavedSettingsText, savedText);

  fs::remove(blocker);
  // 1001 ms after the failed check, so just past the interval. Nothing else was changed, so this
  // save comes from the difference that is still open.
  rig.settings.checkSettingsChanged(rig.targets, 3001);
  EXPECT_NE(readTextFile(rig.file()).find("<outputrate>100</outputrate>"), std::string::npos);
  EXPECT_EQ(rig.settings.lastSavedSettingsText, readTextFile(rig.file()));
}

}  // namespace
}  // namespace tarvo
