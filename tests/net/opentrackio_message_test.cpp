/*
 * Checks the OpenTrackIO output from the JSON text down to the bytes of the datagrams. Most
 * message tests start from one complete sample, change a few fields and compare the text or a
 * parsed member with what is expected. The case tables for lens values and lens files are used
 * twice: once for exact expectations and once to feed the schema check, which hands the messages
 * to a Python validator. The datagram tests work on plain text, since segmenting doesn't depend on
 * what the text says.
 */
#include "net/opentrackio_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/samples.h"
#include "opentrackio_datagram_check.h"

namespace tarvo {
namespace {

using nlohmann::json;
using test::be16;
using test::be32;
using test::checksumValid;

// The baseline that the tests alter: raw counts and mapped values are given in the order focus,
// iris, zoom. All three axes have maps, so each optional lens value starts out present and a case
// only has to take things away.
CameraSample fullSample() {
  return test::makeSample("Camera 1", {5120, 1000, 300}, {381.0f, 2.8f, 35.0f}, test::kAllLensMaps, "10:00:07:12");
}

// A fixed time, seconds then nanoseconds, so that whole messages can be compared as text.
constexpr OpenTrackIOTime kNow{1714564807, 123456789};

// Compares the raw text rather than parsed JSON, because parsing would hide key order and spacing.
// The mapped focus of 381 is in centimetres and comes out as 3.81; the iris shows 2.8f widened to
// double, hence 2.799999952316284. The default tick supplies internal timing at 25/1 without drop
// frame.
TEST(OpenTrackIOMessage, FullSampleIsWrittenCompactWithSortedKeysAndFocusInMetres) {
  EXPECT_EQ(openTrackIOMessage(fullSample(), 1, TickTiming{}, kNow),
            R"({"lens":{"fStop":2.799999952316284,"focusDistance":3.81,"pinholeFocalLength":35.0,)"
            R"("rawEncoders":{"focus":5120,"iris":1000,"zoom":300}},)"
            R"("protocol":{"name":"OpenTrackIO","version":[1,0,1]},)"
            R"("sourceId":"urn:uuid:00000000-0000-4000-8000-01df2b151a81","sourceNumber":1,)"
            R"("static":{"camera":{"label":"Camera 1"}},)"
            R"("timing":{"mode":"internal","sampleTimestamp":{"nanoseconds":123456789,"seconds":1714564807},)"
            R"("timecode":{"dropFrame":false,"frameRate":{"denom":1,"num":25},"frames":12,"hours":10,)"
            R"("minutes":0,"seconds":7}}})");
}

TEST(OpenTrackIOMessage, SourceIdAndMulticastTextFollowTheSourceNumber) {
  // The source number fills the first byte of the id's last group: 1 gives 01 and 200 gives c8.
  // The five bytes after it stay the same while the name does.
  EXPECT_EQ(openTrackIOSourceId(1, "Camera 1"), "urn:uuid:00000000-0000-4000-8000-01df2b151a81");
  EXPECT_EQ(openTrackIOSourceId(200, "Camera 1"), "urn:uuid:00000000-0000-4000-8000-c8df2b151a81");
  EXPECT_EQ(openTrackIOMulticastText(1), "239.135.1.1:55555");
  EXPECT_EQ(openTrackIOMulticastText(200), "239.135.1.200:55555");
  // Published FNV-1a test vectors.
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
}

// One timecode text together with the tick's drop-frame flag, since either of them can turn on
// "dropFrame".
struct TimecodeCase {
  const char* text;
  bool dropFrameFlag;
  const char* expected;  // the "timecode" member, or "" when it is left out
};

// The text must give exactly four numbers, split at colons or semicolons. Empty fields, spaces and
// trailing letters are passed over, so " 01 : 02 :: 03 ; 04x" reads as 1, 2, 3, 4, and a semicolon
// marks drop frame. Three or five numbers, or one out of range such as hour 24, minute 60 or frame
// 120, leave out the whole member instead of sending part of it.
TEST(OpenTrackIOMessage, TimecodeFieldsFromTheText) {
  const TimecodeCase cases[] = {
      {"10:00:07:12", false, R"({"dropFrame":false,"frameRate":{"denom":1,"num":25},"frames":12,"hours":10,"minutes":0,"seconds":7})"},
      {"10:00:07:12", true, R"({"dropFrame":true,"frameRate":{"denom":1,"num":25},"frames":12,"hours":10,"minutes":0,"seconds":7})"},
      {"10:00:07;12", false, R"({"dropFrame":true,"frameRate":{"denom":1,"num":25},"frames":12,"hours":10,"minutes":0,"seconds":7})"},
      {" 01 : 02 :: 03 ; 04x", false, R"({"dropFrame":true,"frameRate":{"denom":1,"num":25},"frames":4,"hours":1,"minutes":2,"seconds":3})"},
      {"10:00:07", false, ""},
      {"", false, ""},
      {"1:2:3:4:5", false, ""},
      {"24:00:00:00", false, ""},  // beyond what the protocol carries
      {"-1:00:00:00", false, ""},
      {"00:60:00:00", false, ""},
      {"00:00:00:120", false, ""},
  };
  for (const TimecodeCase& c : cases) {
    CameraSample sample = fullSample();
    sample.timecode = c.text;
    TickTiming timing;
    timing.dropFrame = c.dropFrameFlag;
    // The parsed message is const, and reading a missing key with [] is then undefined, so a
    // member that may be absent has to be tested with contains first.
    const json message = json::parse(openTrackIOMessage(sample, 1, timing, kNow));
    if (*c.expected == '\0') {
      EXPECT_FALSE(message["timing"].contains("timecode")) << c.text;
    } else {
      // The library keeps object keys sorted, so dump gives one fixed text for the member and the
      // expected strings must list their keys alphabetically.
      EXPECT_EQ(message["timing"]["timecode"].dump(), c.expected) << c.text;
    }
  }
}

// The frame rate is passed through as a fraction: 30000/1001 must not be rounded to 29.97 or 30.
TEST(OpenTrackIOMessage, TimingModeAndFrameRateComeFromTheTick) {
  TickTiming timing;
  timing.externalTiming = true;
  timing.frameRateNumerator = 30000;
  timing.frameRateDenominator = 1001;
  const json message = json::parse(openTrackIOMessage(fullSample(), 7, timing, kNow));
  EXPECT_EQ(message["timing"]["mode"], "external");
  EXPECT_EQ(message["timing"]["timecode"]["frameRate"], (json{{"num", 30000}, {"denom", 1001}}));
  EXPECT_EQ(message["sourceNumber"], 7);

  timing.frameRateNumerator = 0;  // no rate the protocol can carry: no timecode
  EXPECT_FALSE(json::parse(openTrackIOMessage(fullSample(), 7, timing, kNow))["timing"].contains("timecode"));
}

// A receiver locks to the sample rate, counts samples per source and places each within its frame.
TEST(OpenTrackIOMessage, SampleRateSequenceNumberAndSubFrame) {
  TickTiming timing;  // 25 fps
  // Only the numerator is set; the default denominator of 1 makes this 500 samples a second, 20
  // for each frame at 25 fps.
  timing.sampleRateNumerator = 500;
  // The 41 comes out as "sequenceNumber" and the 7 as "subFrame" inside the timecode.
  const OpenTrackIOSampleCount count{41, true, 7};
  const std::string message = openTrackIOMessage(fullSample(), 1, timing, kNow, &count);
  const std::string timingText =
      R"("timing":{"mode":"internal","sampleRate":{"denom":1,"num":500},)"
      R"("sampleTimestamp":{"nanoseconds":123456789,"seconds":1714564807},"sequenceNumber":41,)"
      R"("timecode":{"dropFrame":false,"frameRate":{"denom":1,"num":25},"frames":12,"hours":10,)"
      R"("minutes":0,"seconds":7,"subFrame":7}}})";
  // "timing" sorts last, so its text, closing braces included, is the tail of the message. The
  // length is asserted first because the subtraction below is unsigned and would wrap for a
  // shorter message.
  ASSERT_GE(message.size(), timingText.size());
  EXPECT_EQ(message.substr(message.size() - timingText.size()), timingText) << message;

  struct Case {
    std::int32_t sampleNum, sampleDenom, frameNum, frameDenom;
    bool faster;
  };
  // The close pairs need an exact comparison of fractions: 30/1 against 30000/1001 is 30 * 1001 =
  // 30030 against 30000, so faster, while the same rates swapped are not. Equal rates don't count
  // as faster, and a zero numerator on either side gives false, even for 500/1 against 0/1.
  const Case cases[] = {{500, 1, 25, 1, true},         {25, 1, 25, 1, false},        {30000, 1001, 30, 1, false},
                        {30, 1, 30000, 1001, true},    {24, 1, 24000, 1001, true},   {1, 1, 60, 1, false},
                        {0, 1, 25, 1, false},          {500, 1, 0, 1, false},        {1000, 1, 60000, 1001, true}};
  for (const Case& c : cases) {
    TickTiming t;
    t.sampleRateNumerator = c.sampleNum;
    t.sampleRateDenominator = c.sampleDenom;
    t.frameRateNumerator = c.frameNum;
    t.frameRateDenominator = c.frameDenom;
    EXPECT_EQ(samplesFasterThanFrames(t), c.faster) << c.sampleNum << "/" << c.sampleDenom << " vs " << c.frameNum;
  }
  // Without a rate or a count, none of these members.
  const json plain = json::parse(openTrackIOMessage(fullSample(), 1, TickTiming{}, kNow));
  EXPECT_FALSE(plain["timing"].contains("sampleRate"));
  EXPECT_FALSE(plain["timing"].contains("sequenceNumber"));
  EXPECT_FALSE(plain["timing"]["timecode"].contains("subFrame"));
  EXPECT_FALSE(plain["timing"].contains("synchronization"));
}

// A change to the complete sample and the "lens" object it should lead to. The change is a plain
// function pointer, so the lambdas in the table can't capture anything.
struct LensCase {
  const char* name;
  void (*change)(CameraSample&);
  const char* expectedLens;  // "" when "lens" is left out
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Mapped values are sent only when finite, above zero and taken from a map; raw counts only when
// the axis is assigned and the count isn't negative. Normalised positions must lie within 0 to 1,
// and -0.0 is written as 0.0. The tiny focus case needs the division by 100 done in double:
// 1.4e-45 becomes 1.4e-47, which a float would round to zero.
const LensCase kLensCases[] = {
    {"all present", [](CameraSample&) {},
     R"({"fStop":2.799999952316284,"focusDistance":3.81,"pinholeFocalLength":35.0,"rawEncoders":{"focus":5120,"iris":1000,"zoom":300}})"},
    {"zero lens values", [](CameraSample& s) { s.focusMapped = s.irisMapped = s.zoomMapped = 0.0f; },
     R"({"rawEncoders":{"focus":5120,"iris":1000,"zoom":300}})"},
    {"negative lens values", [](CameraSample& s) { s.focusMapped = -1.0f; s.irisMapped = -2.8f; s.zoomMapped = -0.0f; },
     R"({"rawEncoders":{"focus":5120,"iris":1000,"zoom":300}})"},
    {"non-finite lens values", [](CameraSample& s) { s.focusMapped = kNaN; s.irisMapped = kInf; s.zoomMapped = -kInf; },
     R"({"rawEncoders":{"focus":5120,"iris":1000,"zoom":300}})"},
    {"no lens maps", [](CameraSample& s) { s.focusFromMap = s.irisFromMap = s.zoomFromMap = false; },
     R"({"rawEncoders":{"focus":5120,"iris":1000,"zoom":300}})"},
    {"negative raw counts", [](CameraSample& s) { s.focusRaw = -1; s.zoomRaw = std::numeric_limits<std::int32_t>::min(); },
     R"({"fStop":2.799999952316284,"focusDistance":3.81,"pinholeFocalLength":35.0,"rawEncoders":{"iris":1000}})"},
    {"only iris assigned",
     [](CameraSample& s) {
       // Both flags are cleared because they govern different members: the assigned flag the raw
       // count, the map flag the mapped value. Clearing the map flag alone would leave the raw
       // counts of focus and zoom in the message.
       s.focusAssigned = s.zoomAssigned = s.focusFromMap = s.zoomFromMap = false;
     },
     R"({"fStop":2.799999952316284,"rawEncoders":{"iris":1000}})"},
    {"nothing assigned",
     [](CameraSample& s) {
       // With neither raw counts nor mapped values left, the expectation is no "lens" key at all
       // rather than an empty object.
       s.focusAssigned = s.irisAssigned = s.zoomAssigned = false;
       s.focusFromMap = s.irisFromMap = s.zoomFromMap = false;
     },
     ""},
    {"all raw negative, no maps",
     [](CameraSample& s) {
       // The axes stay assigned here, so it is the negative counts alone that remove
       // "rawEncoders".
       s.focusRaw = s.irisRaw = s.zoomRaw = -5;
       s.focusFromMap = s.irisFromMap = s.zoomFromMap = false;
     },
     ""},
    {"normalised encoders, all axes",
     [](CameraSample& s) { s.focusNormalised = 0.0f; s.irisNormalised = 1.0f; s.zoomNormalised = 0.25f; },
     R"({"encoders":{"focus":0.0,"iris":1.0,"zoom":0.25},"fStop":2.799999952316284,"focusDistance":3.81,"pinholeFocalLength":35.0,"rawEncoders":{"focus":5120,"iris":1000,"zoom":300}})"},
    {"normalised encoders, an axis without a map left out",
     [](CameraSample& s) { s.focusNormalised = 0.5f; s.zoomNormalised = 0.75f; },
     R"({"encoders":{"focus":0.5,"zoom":0.75},"fStop":2.799999952316284,"focusDistance":3.81,"pinholeFocalLength":35.0,"rawEncoders":{"focus":5120,"iris":1000,"zoom":300}})"},
    {"normalised encoders out of range or not a number are left out",
     [](CameraSample& s) { s.focusNormalised = 1.5f; s.irisNormalised = kNaN; s.zoomNormalised = -0.0f; },
     R"({"encoders":{"zoom":0.0},"fStop":2.799999952316284,"focusDistance":3.81,"pinholeFocalLength":35.0,"rawEncoders":{"focus":5120,"iris":1000,"zoom":300}})"},
    {"tiny positive focus", [](CameraSample& s) { s.focusMapped = std::numeric_limits<float>::denorm_min(); },
     R"({"fStop":2.799999952316284,"focusDistance":1.401298464324817e-47,"pinholeFocalLength":35.0,"rawEncoders":{"focus":5120,"iris":1000,"zoom":300}})"},
};

// Runs the table through the parser again, so these cases check which members appear and their
// values, not the spacing of the original text.
TEST(OpenTrackIOMessage, LensMembersOnlyForValuesTheProtocolCanCarry) {
  for (const LensCase& c : kLensCases) {
    CameraSample sample = fullSample();
    c.change(sample);
    const json message = json::parse(openTrackIOMessage(sample, 1, TickTiming{}, kNow));
    if (*c.expectedLens == '\0') {
      EXPECT_FALSE(message.contains("lens")) << c.name;
    } else {
      EXPECT_EQ(message["lens"].dump(), c.expectedLens) << c.name;
    }
  }
}

// A camera's lens file at one tick: the columns given, everything else absent.
ResolvedLens lensFile(std::initializer_list<std::pair<int, float>> values, LensIdentity identity = {"Ardent", "Z 24-200", "42"}) {
  // Each column number serves as an index into values and as a bit in columns. The bit is what
  // tells a column that holds 0.0 from one the file doesn't have.
  ResolvedLens lens;
  for (auto [column, value] : values) {
    lens.values[static_cast<std::size_t>(column)] = value;
    // The or is done in int, so the result is cast back to the 16-bit mask.
    lens.columns = static_cast<std::uint16_t>(lens.columns | (1u << column));
  }
  lens.identity = std::make_shared<const LensIdentity>(std::move(identity));
  return lens;
}

// A lens file with the two objects it affects: its optics go under "lens", its identity under
// "static".
struct LensFileCase {
  const char* name;
  ResolvedLens lens;
  const char* expectedLens;    // the "lens" object without "fStop", "focusDistance" and "rawEncoders"
  const char* expectedStatic;  // the "static" object
};

// The file's focal length wins over the zoom map's, 36.5 against 35.0, and a column that is
// present but zero suppresses both. Without radial terms there is no "distortion" entry, whatever
// else the file has, and "projectionOffset" needs both x and y. Empty identity texts are left out
// one by one; when all are empty, "static" has no "lens".
const LensFileCase kLensFileCases[] = {
    {"every column",
     lensFile({{kLensFocalLength, 36.5f}, {kLensEntrancePupil, 0.125f}, {kLensK1, -0.25f}, {kLensK2, 0.5f}, {kLensK3, -0.125f},
               {kLensP1, 0.001f}, {kLensP2, -0.002f}, {kLensProjectionX, 0.03f}, {kLensProjectionY, -0.02f}, {kLensOverscan, 1.05f}}),
     R"({"distortion":[{"model":"Brown-Conrady D-U","overscan":1.0499999523162842,"radial":[-0.25,0.5,-0.125],"tangential":[0.0010000000474974513,-0.0020000000949949026]}],"entrancePupilOffset":0.125,"pinholeFocalLength":36.5,"projectionOffset":{"x":0.029999999329447746,"y":-0.019999999552965164}})",
     R"({"camera":{"label":"Camera 1"},"lens":{"make":"Ardent","model":"Z 24-200","serialNumber":"42"}})"},
    {"only k1 and k3, no focal length: the zoom map's",
     lensFile({{kLensK1, -0.25f}, {kLensK3, 0.5f}}, {"", "Z", ""}),
     R"({"distortion":[{"model":"Brown-Conrady D-U","radial":[-0.25,0.5]}],"pinholeFocalLength":35.0})",
     R"({"camera":{"label":"Camera 1"},"lens":{"model":"Z"}})"},
    {"tangential without radial, an overscan below 1, only x: none of them",
     lensFile({{kLensP1, 0.001f}, {kLensOverscan, 0.5f}, {kLensProjectionX, 0.5f}}, {}),
     R"({"pinholeFocalLength":35.0})",
     R"({"camera":{"label":"Camera 1"}})"},
    {"a focal length of zero is not sent, not even the zoom map's",
     lensFile({{kLensFocalLength, 0.0f}}),
     R"({})",
     R"({"camera":{"label":"Camera 1"},"lens":{"make":"Ardent","model":"Z 24-200","serialNumber":"42"}})"},
};

TEST(OpenTrackIOMessage, LensFileOpticsOnlyForTheColumnsTheFileHas) {
  for (const LensFileCase& c : kLensFileCases) {
    CameraSample sample = fullSample();
    sample.lens = c.lens;
    json message = json::parse(openTrackIOMessage(sample, 1, TickTiming{}, kNow));
    // These three come from the unchanged baseline and are the same in each case, so they are
    // taken out to keep the expected texts to what the lens file adds.
    for (const char* key : {"fStop", "focusDistance", "rawEncoders"}) message["lens"].erase(key);
    EXPECT_EQ(message["lens"].dump(), c.expectedLens) << c.name;
    EXPECT_EQ(message["static"].dump(), c.expectedStatic) << c.name;
  }
  // A sample without a lens file is written as before.
  EXPECT_EQ(json::parse(openTrackIOMessage(fullSample(), 1, TickTiming{}, kNow))["static"].dump(),
            R"({"camera":{"label":"Camera 1"}})");
}

TEST(OpenTrackIOMessage, OverlongOrInvalidNamesStillGiveALabel) {
  CameraSample sample = fullSample();
  sample.cameraName = std::string(1500, 'x');
  json message = json::parse(openTrackIOMessage(sample, 1, TickTiming{}, kNow));
  // 1500 characters are cut to 1023, the longest label the message carries.
  EXPECT_EQ(message["static"]["camera"]["label"], std::string(1023, 'x'));
  // The id is made from the whole name.
  EXPECT_EQ(message["sourceId"], openTrackIOSourceId(1, sample.cameraName));

  sample.cameraName = "";
  // The limit counts characters, not bytes: 600 two-byte characters make 1200 bytes and must still
  // arrive whole. A cut by bytes would shorten this name.
  for (int i = 0; i < 600; ++i) sample.cameraName += "\xc3\xa9";  // 600 characters, 1200 bytes
  message = json::parse(openTrackIOMessage(sample, 1, TickTiming{}, kNow));
  EXPECT_EQ(message["static"]["camera"]["label"].get<std::string>(), sample.cameraName);

  // A byte that is not valid UTF-8 becomes U+FFFD, the three bytes ef bf bd, so the label remains
  // readable JSON.
  sample.cameraName = "Cam\xff";
  message = json::parse(openTrackIOMessage(sample, 1, TickTiming{}, kNow));
  EXPECT_EQ(message["static"]["camera"]["label"].get<std::string>(), "Cam\xef\xbf\xbd");
}

// ---- Validation against the official schema ----------------------------------------------------

std::filesystem::path schemaPath() {
  // Climbs from this source file's directory: two steps reach the repository root, the third the
  // directory that holds it. The path comes from __FILE__, so it is fixed when the test is
  // compiled and a moved source tree makes the schema check skip.
  return std::filesystem::path(__FILE__).parent_path() / ".." / ".." / ".." / "shared" / "reference" /
         "opentrackio" / "schema-1.0.1.json";
}

// Validates each message (one JSON text per line) with Debian's python3-jsonschema; returns the
// validator's report, empty when every message is valid.
std::string validateAll(const std::vector<std::string>& messages) {
  // The random suffix keeps test runs going on at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("otio-validate-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes both streams before the validator starts; otherwise it could read
    // files whose last part is still buffered.
    std::ofstream lines(dir / "messages.jsonl");
    // One message per line works because JSON escapes line breaks inside strings. The list must
    // not be empty, as the script's counter is first set by its loop.
    for (const std::string& m : messages) lines << m << '\n';
    std::ofstream script(dir / "validate.py");
    // The script prints one line for each schema error and ends with the number of messages read.
    // A schema that is itself malformed raises an exception and so gives a non-zero exit status.
    script << "import json, sys, jsonschema\n"
              "schema = json.load(open(sys.argv[1]))\n"
              "validator = jsonschema.Draft202012Validator(schema)\n"
              "jsonschema.Draft202012Validator.check_schema(schema)\n"
              "bad = 0\n"
              "for n, line in enumerate(open(sys.argv[2])):\n"
              "    for error in validator.iter_errors(json.loads(line)):\n"
              "        bad += 1\n"
              "        print('message', n, list(error.absolute_path), error.message)\n"
              "print('checked', n + 1)\n";
  }
  // The quotes keep paths with spaces in one piece. Error output is sent to the same report, so a
  // Python traceback, for instance for a missing jsonschema module, shows up in the test's failure
  // text.
  const std::string command = "/usr/bin/python3 '" + (dir / "validate.py").string() + "' '" + schemaPath().string() +
                              "' '" + (dir / "messages.jsonl").string() + "' > '" + (dir / "report.txt").string() +
                              "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream reportFile(dir / "report.txt");
  std::stringstream report;
  report << reportFile.rdbuf();
  std::filesystem::remove_all(dir);
  // The report has to equal this line exactly, for example "checked 3" for three messages. Any
  // error line breaks the match, and so does a validator that stopped early or read a different
  // number of lines.
  const std::string expectedTail = "checked " + std::to_string(messages.size()) + "\n";
  const std::string text = report.str();
  const bool clean = status == 0 && text == expectedTail;
  // An empty result means success, so a run that left no report must return some text of its own.
  return clean ? std::string{} : text.empty() ? "validator did not run" : text;
}

// Gathers ordinary, extreme and malformed input and sends it to the validator in one go, as
// starting Python for each message would be slow. A missing schema or interpreter skips the test
// instead of failing it.
TEST(OpenTrackIOSchema, EveryKindOfMessageValidates) {
#ifdef _WIN32
  GTEST_SKIP() << "the schema check runs the build machine's python3; the Linux build runs it on the same messages";
#endif
  if (!std::filesystem::exists(schemaPath())) {
    GTEST_SKIP() << "OpenTrackIO schema not found at " << schemaPath() << " (it sits beside the repository)";
  }
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 not installed";

  std::vector<std::string> messages;
  for (const LensCase& c : kLensCases) {
    CameraSample sample = fullSample();
    c.change(sample);
    messages.push_back(openTrackIOMessage(sample, 1, TickTiming{}, kNow));
  }
  // Includes texts the message can't carry; those must lead to a valid message without a timecode,
  // not to an invalid one.
  const char* timecodes[] = {"10:00:07:12", "10:00:07;12", "23:59:59:119", "24:00:00:00", "-1:0:0:0", "1:2:3", ""};
  for (const char* text : timecodes) {
    CameraSample sample = fullSample();
    sample.timecode = text;
    messages.push_back(openTrackIOMessage(sample, 200, TickTiming{}, kNow));
  }
  // A negative numerator over a zero denominator is no usable rate, yet the rest of the message
  // still has to validate.
  TickTiming odd;
  odd.externalTiming = true;
  odd.dropFrame = true;
  odd.frameRateNumerator = -30;
  odd.frameRateDenominator = 0;
  messages.push_back(openTrackIOMessage(fullSample(), 0, odd, kNow));
  // The largest seconds and nanoseconds their types can hold, with a source number far above the
  // 200 used elsewhere.
  messages.push_back(openTrackIOMessage(fullSample(), 100000, TickTiming{}, {~std::uint64_t{0}, ~std::uint32_t{0}}));
  CameraSample named = fullSample();
  named.cameraName = std::string(5000, 'y');
  messages.push_back(openTrackIOMessage(named, 1, TickTiming{}, kNow));
  named.cameraName = "bad \xff\xfe utf-8 \"quoted\" \\ \n";
  messages.push_back(openTrackIOMessage(named, 1, TickTiming{}, kNow));
  // At 1000 samples a second and the default 25 fps there are 40 samples in a frame, so 39 below
  // is the last sub-frame. 4294967295 is the largest 32-bit sequence number.
  TickTiming counted;
  counted.sampleRateNumerator = 1000;
  for (const OpenTrackIOSampleCount& count : {OpenTrackIOSampleCount{0, true, 0}, OpenTrackIOSampleCount{4294967295u, true, 39},
                                              OpenTrackIOSampleCount{7, false, 0}}) {
    messages.push_back(openTrackIOMessage(fullSample(), 1, counted, kNow, &count));
  }

  for (const LensFileCase& c : kLensFileCases) {
    CameraSample sample = fullSample();
    sample.lens = c.lens;
    messages.push_back(openTrackIOMessage(sample, 1, TickTiming{}, kNow));
    // Points this copy at a new identity rather than editing the old one, which is const and
    // shared with the table entry. The make of 3000 characters tests that long lens names also
    // stay within the schema.
    sample.lens.identity = std::make_shared<const LensIdentity>(LensIdentity{std::string(3000, 'm'), "x", "y"});
    messages.push_back(openTrackIOMessage(sample, 1, TickTiming{}, kNow));
  }

  EXPECT_EQ(validateAll(messages), "");
  // The check itself must be able to fail.
  EXPECT_NE(validateAll({R"({"lens":{"focusDistance":0.0}})"}), "");
}

// ---- Datagrams -------------------------------------------------------------------------------------

TEST(OpenTrackIODatagram, SmallestMessageHeaderBytes) {
  std::uint16_t sequence = 1;
  const auto datagrams = openTrackIODatagrams("{}", sequence);
  ASSERT_EQ(datagrams.size(), 1u);
  // The length of 18 is given because the text contains zero bytes. After the fixed start come the
  // number 1 at offset 6, segment offset 0 at 8, and at 12 the length 2 with the top bit set for
  // the last segment. The checksum 14 fc can be worked out by hand: the bytes outside it add up to
  // 764, which is 252 or fc modulo 256.
  const std::string expected("OTrk\x00\x01\x00\x01\x00\x00\x00\x00\x80\x02\x14\xfc{}", 18);
  EXPECT_EQ(datagrams[0], expected);
  // The caller's number is moved on by one for each datagram, ready for the next message.
  EXPECT_EQ(sequence, 2);
}

TEST(OpenTrackIODatagram, LongTextIsSegmentedWithOneNumberPerDatagram) {
  std::string text(2500, 'a');
  // The letters repeat every 26 bytes and 1184 is not a multiple of 26, so the segments start with
  // different letters and a swapped or shifted one shows up in the joined text.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  std::uint16_t sequence = 40;
  const auto datagrams = openTrackIODatagrams(text, sequence);
  ASSERT_EQ(datagrams.size(), 3u);
  // 2500 bytes split into 1184 + 1184 + 132; with the 16-byte header a full datagram is 1200
  // bytes.
  const std::uint32_t offsets[] = {0, 1184, 2368};
  const std::uint16_t lengths[] = {1184, 1184, 132};
  std::string joined;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string& d = datagrams[i];
    EXPECT_EQ(d.substr(0, 6), std::string("OTrk\x00\x01", 6));
    EXPECT_EQ(be16(d, 6), 40 + i) << i;
    EXPECT_EQ(be32(d, 8), offsets[i]) << i;
    // The low 15 bits hold the segment's length, the top bit marks the last segment.
    EXPECT_EQ(be16(d, 12) & 0x7FFF, lengths[i]) << i;
    EXPECT_EQ((be16(d, 12) & 0x8000) != 0, i == 2) << i;
    EXPECT_EQ(d.size(), 16u + lengths[i]);
    EXPECT_TRUE(checksumValid(d)) << i;
    joined += d.substr(16);
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(sequence, 43);

  // Both sides of the segment limit: 1184 bytes still fit in one datagram, one more byte needs a
  // second. An empty text sends nothing and uses no number, so the count goes from 43 to 44, then
  // to 46, and stays there.
  EXPECT_EQ(openTrackIODatagrams(std::string(1184, 'x'), sequence).size(), 1u);
  EXPECT_EQ(openTrackIODatagrams(std::string(1185, 'x'), sequence).size(), 2u);
  EXPECT_TRUE(openTrackIODatagrams("", sequence).empty());
  EXPECT_EQ(sequence, 46);
}

// 3000 bytes need three datagrams, which take 65534, 65535 and 1 and leave 2 for the next message.
TEST(OpenTrackIODatagram, NumbersWrapFrom65535ToOneAndNeverUseZero) {
  std::uint16_t sequence = 65534;
  const auto datagrams = openTrackIODatagrams(std::string(3000, 'z'), sequence);
  ASSERT_EQ(datagrams.size(), 3u);
  EXPECT_EQ(be16(datagrams[0], 6), 65534);
  EXPECT_EQ(be16(datagrams[1], 6), 65535);
  EXPECT_EQ(be16(datagrams[2], 6), 1);
  EXPECT_EQ(sequence, 2);

  // A caller that starts at zero gets 1 in its first datagram.
  sequence = 0;
  EXPECT_EQ(be16(openTrackIODatagrams("{}", sequence)[0], 6), 1);
}

}  // namespace
}  // namespace tarvo
