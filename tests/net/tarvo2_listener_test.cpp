// The device listener's message handling without a network: datagrams in, device encoders, the
// timecode state and warnings out.
#include "net/tarvo2_listener.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>
#include <string>

#include "common/log_capture.h"
#include "net/base64.h"

namespace tarvo {
namespace {

using test::LogCapture;
using namespace std::string_literals;

constexpr const char* kModule = "Tarvo2Listener";
// kMalformed, kUnexpected and kVposA are initialised at run time in the order they stand in this
// file, and kCases copies them into its rows. They must stay above that table, or its rows would
// be built from strings that do not exist yet.
const std::string kMalformed = "Ignoring malformed/truncated packet (";
const std::string kUnexpected = "Ignoring packet with unexpected fields: ";

// Hands the bytes to the listener as if they had come from `sender`. The length is taken from the
// string, so a NUL inside the datagram arrives as an ordinary byte. The sender's address becomes
// the part after the @ in an encoder's name, which is why the expected names below carry the
// default one.
void handle(Tarvo2Listener& listener, const std::string& bytes, const std::string& sender = "10.0.0.21") {
  listener.handleDatagram(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), sender);
}

// Copies name and raw value of each device encoder into a plain map, so one comparison covers
// names, values and the absence of extra encoders, and a failure prints numbers instead of
// pointers.
std::map<std::string, std::int32_t> encoderValues(const Tarvo2Listener& listener) {
  std::map<std::string, std::int32_t> values;
  for (const auto& [name, encoder] : listener.deviceEncoders) values[name] = encoder->rawValue.get();
  return values;
}

// Builds a report whose ZEFRA entry stands second, behind an entry with another protocol. Its
// encoder is named after the position counted from 1, hence "2@" in the expected names, and "1@"
// where a case puts the entry first. The default command equals the PollPacket of the protocol
// definition; the case with a different one expects no encoder. Arguments go in without escaping,
// so they must already be valid inside a JSON string.
std::string zefraReport(const std::string& data, const std::string& sentCommand = "JGcK",
                        const std::string& timecode = "Free Run") {
  return R"({"type":"device_report","Timecode":")" + timecode + R"(","interfaces":[{"Protocol":"Other"},)" +
         R"({"Protocol":"ZEFRA Encoder","sentCommand":")" + sentCommand + R"(","Data":")" + data + R"("}]})";
}

struct Case {
  const char* what;
  std::string datagram;
  std::map<std::string, std::int32_t> encoders;  // device encoders afterwards
  std::string warning;                           // start of the one warning expected, "" for none
  // Both defaults are also the state of a fresh listener: the malformed cases rely on them to show
  // that a refused datagram leaves the timecode alone.
  bool timecodeActive = false;
  std::string timecode = "Free Run";
};

// `json` must end in its closing brace and be no longer than `size`. The subtraction is unsigned,
// so a longer text would wrap round to a huge count of blanks.
std::string padTo(std::string json, std::size_t size) {
  // Valid JSON of exactly `size` bytes: white space before the closing brace.
  json.insert(json.size() - 1, std::string(size - json.size(), ' '));
  return json;
}

// The fraction is deliberate: wherever this datagram is accepted the encoder must read 81, so a
// rounded 82 would show up in those cases too.
const std::string kVposA = R"({"type":"vpos_encoder","RawValue":81.5,"DeviceName":"A","Timecode":"Free Run"})";

// Each row is one datagram given to a fresh listener. Numbers: 4294967301 is 2^32 + 5, so its low
// 32 bits give 5, while 1e20 has an exponent, counts as a fraction and is held at 2147483647.
// Data: "NTEy*TQ=" is decoded up to the asterisk, and "NTEy" gives the text "512". Framing: 1000
// bytes of JSON are the most that is handled, and a NUL ends the text before it is parsed. A wrong
// field gives kUnexpected, text that is no single JSON object gives kMalformed.
const Case kCases[] = {
    {"fraction truncated", kVposA, {{"A@10.0.0.21", 81}}, ""},
    {"negative fraction toward zero", R"({"type":"vpos_encoder","RawValue":-3.7,"DeviceName":"A","Timecode":"Free Run"})",
     {{"A@10.0.0.21", -3}}, ""},
    {"true as 1", R"({"type":"vpos_encoder","RawValue":true,"DeviceName":"A","Timecode":"Free Run"})", {{"A@10.0.0.21", 1}}, ""},
    {"integer keeps its low 32 bits", R"({"type":"vpos_encoder","RawValue":4294967301,"DeviceName":"A","Timecode":"Free Run"})",
     {{"A@10.0.0.21", 5}}, ""},
    {"huge fraction held at the end", R"({"type":"vpos_encoder","RawValue":1e20,"DeviceName":"A","Timecode":"Free Run"})",
     {{"A@10.0.0.21", 2147483647}}, ""},
    {"RawValue as a string refused", R"({"type":"vpos_encoder","RawValue":"81","DeviceName":"A","Timecode":"Free Run"})", {},
     kUnexpected + "\"RawValue\" is string"},
    {"DeviceName missing", R"({"type":"vpos_encoder","RawValue":1,"Timecode":"Free Run"})", {}, kUnexpected + "missing \"DeviceName\""},
    {"Timecode a number", R"({"type":"vpos_encoder","RawValue":1,"DeviceName":"A","Timecode":5})", {}, kUnexpected + "\"Timecode\" is number"},
    {"running timecode", R"({"type":"vpos_encoder","RawValue":7,"DeviceName":"A","Timecode":"00:00:10:05"})",
     {{"A@10.0.0.21", 7}}, "", true, "00:00:10:05"},
    {"type not a string", R"({"type":5})", {}, kUnexpected + "\"type\" is number"},
    {"missing type is ignored", R"({"RawValue":1})", {}, ""},
    {"own protocol definition ignored", protocolDefinitionText(), {}, ""},
    {"ZEFRA entry read", zefraReport(base64Encode("5120\r")), {{"2@10.0.0.21", 5120}}, ""},
    {"Data without fill", zefraReport("NTE"), {{"2@10.0.0.21", 51}}, ""},
    {"Data with fill", zefraReport("NTE="), {{"2@10.0.0.21", 51}}, ""},
    {"Data stops at an invalid character", zefraReport("NTEy*TQ="), {{"2@10.0.0.21", 512}}, ""},
    {"Data without digits gives 0", zefraReport(base64Encode("OK\r")), {{"2@10.0.0.21", 0}}, ""},
    {"Data signed with blanks", zefraReport(base64Encode("  -42x")), {{"2@10.0.0.21", -42}}, ""},
    {"ZEFRA entry with another command only sets the timecode", zefraReport(base64Encode("9\r"), "AAAA", "01:02:03:04"), {}, "",
     true, "01:02:03:04"},
    {"interfaces as an object, values in key order",
     R"({"type":"device_report","Timecode":"Free Run","interfaces":{"b":{"Protocol":"ZEFRA Encoder","sentCommand":"JGcK","Data":"Mg=="},"a":{"Protocol":"x"}}})",
     {{"2@10.0.0.21", 2}}, ""},
    {"interfaces null", R"({"type":"device_report","interfaces":null})", {}, ""},
    {"interfaces a string", R"({"type":"device_report","interfaces":"x"})", {}, kUnexpected + "\"interfaces\" is string"},
    {"entry not an object: earlier entries stay",
     R"({"type":"device_report","Timecode":"Free Run","interfaces":[{"Protocol":"ZEFRA Encoder","sentCommand":"JGcK","Data":"Mw=="},7]})",
     {{"1@10.0.0.21", 3}}, kUnexpected + "interface entry 2 is number"},
    {"ZEFRA entry without Timecode",
     R"({"type":"device_report","interfaces":[{"Protocol":"ZEFRA Encoder","sentCommand":"JGcK","Data":"Mw=="}]})", {},
     kUnexpected + "missing \"Timecode\""},
    {"NUL ends the text", kVposA + "\0"s, {{"A@10.0.0.21", 81}}, ""},
    {"NUL and bytes after it", kVposA + "\0garbage{"s, {{"A@10.0.0.21", 81}}, ""},
    {"byte-order mark and white space", "\xEF\xBB\xBF \n" + kVposA + " \r\n", {{"A@10.0.0.21", 81}}, ""},
    {"1000 bytes of JSON handled", padTo(kVposA, 1000), {{"A@10.0.0.21", 81}}, ""},
    {"1001 bytes of JSON not handled", padTo(kVposA, 1001), {}, kMalformed + "1001 bytes)"},
    {"an array", "[1,2]", {}, kMalformed + "5 bytes)"},
    {"plain text", "hello", {}, kMalformed + "5 bytes)"},
    {"cut short", kVposA.substr(0, 30), {}, kMalformed + "30 bytes)"},
    {"empty", "", {}, kMalformed + "0 bytes)"},
    {"two values", kVposA + kVposA, {}, kMalformed},
};

class Tarvo2ListenerCases : public testing::TestWithParam<Case> {};

// Nothing is adopted here, so newEncoderNames must hold as many names as there are encoders. The
// log capture has to exist before the datagram is handled, or the warning would be missed.
TEST_P(Tarvo2ListenerCases, DatagramGivesEncodersTimecodeAndWarnings) {
  const Case& c = GetParam();
  Tarvo2Listener listener;
  LogCapture log;
  handle(listener, c.datagram);
  EXPECT_EQ(encoderValues(listener), c.encoders);
  EXPECT_EQ(listener.newEncoderNames.size(), c.encoders.size());
  auto warnings = log.entries(kModule);
  if (c.warning.empty()) {
    // The streamed message is evaluated only when the expectation fails, that is when there is a
    // first warning to print; front() is not called on an empty list.
    EXPECT_TRUE(warnings.empty()) << warnings.front().text;
  } else {
    // ASSERT rather than EXPECT: with no warning the test stops here instead of reading element 0
    // of an empty list.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, LogLevel::Warning);
    // Only the start is compared, so a row may leave out the tail. "two values" gives just
    // kMalformed, without the byte count.
    EXPECT_EQ(warnings[0].text.substr(0, c.warning.size()), c.warning) << warnings[0].text;
  }
  EXPECT_EQ(listener.timecodeActive(), c.timecodeActive);
  EXPECT_EQ(listener.timecodeText(), c.timecode);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, Tarvo2ListenerCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and wants them unique, so two descriptions must differ in more
                           // than punctuation: "byte-order mark" becomes "byte_order_mark". The
                           // cast is needed because isalnum is undefined for negative char values.
                           for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

// Compared as bytes, so the order of the keys counts: sorted by character code, with capitals
// ahead of the lower-case "type", and without blanks between the parts.
TEST(Tarvo2Listener, ProtocolDefinitionBytes) {
  EXPECT_EQ(protocolDefinitionText(),
            R"({"EOF":"Cg==","HostApplication":"TARVO Server","PollPacket":"JGcK","ProtocolName":"ZEFRA Encoder",)"
            R"("ProtocolType":"rs232","ProtocolVersion":"2.0.0","SendCondition":0,"StartPacket":"JGcK",)"
            R"("type":"protocol_definition"})");
}

// The number after each line is the result of sending the protocol definition. A second
// announcement from the same sender is answered like the first, and the unknown "extra" field does
// no harm.
TEST(Tarvo2Listener, AnnouncementEveryTimeGivesTheLineAndADefinition) {
  Tarvo2Listener listener;  // not started: the send fails and reports -1
  testing::internal::CaptureStdout();
  handle(listener, R"({"type":"device_announcement","extra":[1]})");
  handle(listener, R"({"type":"device_announcement"})");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "New Device Connected\n-1\nNew Device Connected\n-1\n");
}

// The same DeviceName from two senders makes two encoders, since the address is part of the name.
// Adoption puts the new ones into the engine's list and empties newEncoderNames, so a later report
// changes the existing encoder and a second adoption adds nothing.
TEST(Tarvo2Listener, KnownEncoderUpdatedSharedWithTheEngineAndAdoptedOnce) {
  Tarvo2Listener listener;
  handle(listener, kVposA);
  handle(listener, R"({"type":"vpos_encoder","RawValue":90,"DeviceName":"A","Timecode":"Free Run"})", "10.0.0.22");
  EncoderList engine;
  listener.adoptNewEncoders(engine);
  ASSERT_EQ(engine.size(), 2u);
  EXPECT_EQ(engine[0]->name, "A@10.0.0.21");
  EXPECT_EQ(engine[1]->name, "A@10.0.0.22");
  EXPECT_TRUE(listener.newEncoderNames.empty());
  handle(listener, R"({"type":"vpos_encoder","RawValue":-12,"DeviceName":"A","Timecode":"Free Run"})");
  EXPECT_EQ(engine[0]->rawValue.get(), -12);  // seen at once through the shared value
  listener.adoptNewEncoders(engine);
  EXPECT_EQ(engine.size(), 2u);
}

// Clearing drops only the flag and keeps the last text. The report that follows carries that same
// text and still raises the flag, so the flag tells that a running timecode was reported, not that
// it changed. "Free Run" lowers it and replaces the text.
TEST(Tarvo2Listener, TimecodeFlagClearedByTheEngineAndRaisedByTheNextReport) {
  Tarvo2Listener listener;
  handle(listener, R"({"type":"vpos_encoder","RawValue":1,"DeviceName":"A","Timecode":"00:00:10:05"})");
  ASSERT_TRUE(listener.timecodeActive());
  listener.clearTimecodeActive();
  EXPECT_FALSE(listener.timecodeActive());
  EXPECT_EQ(listener.timecodeText(), "00:00:10:05");
  handle(listener, R"({"type":"vpos_encoder","RawValue":1,"DeviceName":"A","Timecode":"00:00:10:05"})");
  EXPECT_TRUE(listener.timecodeActive());
  handle(listener, kVposA);
  EXPECT_FALSE(listener.timecodeActive());
  EXPECT_EQ(listener.timecodeText(), "Free Run");
}

TEST(Tarvo2Listener, DeviceEncoderCeilingWithOneWarning) {
  Tarvo2Listener listener;
  LogCapture log;
  // With a limit of 256 this makes 296 different names from one sender, of which 40 are refused.
  // Those 40 refusals may log only one warning between them.
  const std::size_t senders = Tarvo2Listener::kMaxDeviceEncoders + 40;
  for (std::size_t i = 0; i < senders; ++i) {
    handle(listener, R"({"type":"vpos_encoder","RawValue":1,"DeviceName":"D)" + std::to_string(i) + R"(","Timecode":"Free Run"})");
  }
  EXPECT_EQ(listener.deviceEncoders.size(), Tarvo2Listener::kMaxDeviceEncoders);
  EXPECT_EQ(listener.newEncoderNames.size(), Tarvo2Listener::kMaxDeviceEncoders);
  EXPECT_EQ(log.count(LogLevel::Warning, kModule, "Device encoder limit of 256 reached"), 1u);
  // Known channels still update.
  handle(listener, R"({"type":"vpos_encoder","RawValue":77,"DeviceName":"D0","Timecode":"Free Run"})");
  EXPECT_EQ(listener.deviceEncoders.at("D0@10.0.0.21")->rawValue.get(), 77);
}

// `device` goes into the JSON without escaping, so it must hold no quotes or backslashes.
std::string vpos(const std::string& device, int value) {
  return R"({"type":"vpos_encoder","RawValue":)" + std::to_string(value) + R"(,"DeviceName":")" + device +
         R"(","Timecode":"Free Run"})";
}

TEST(Tarvo2Listener, CeilingCountsOnlyChannelsHeardInTheLastMinute) {
  std::uint64_t now = 5'000'000;
  Tarvo2Listener listener;
  // The clock reads `now` by reference, so the test moves time by changing the variable. It is
  // declared before the listener and therefore outlives it.
  listener.setClock([&] { return now; });
  LogCapture log;
  // 300 spoofed channels, each from a sender of its own: 256 are taken, the 257th sender is named.
  for (int i = 0; i < 300; ++i) {
    // The sender changes with i: S0 to S255 share one third number, and i = 256 moves on to the
    // next with a last number of 0. That is the first channel refused and the one the warning must
    // name.
    handle(listener, vpos("S" + std::to_string(i), i), "10.66." + std::to_string(i / 256) + "." + std::to_string(i % 256));
  }
  EXPECT_EQ(listener.deviceEncoders.size(), Tarvo2Listener::kMaxDeviceEncoders);
  EXPECT_EQ(listener.liveDeviceEncoders(), Tarvo2Listener::kMaxDeviceEncoders);
  ASSERT_EQ(log.count(LogLevel::Warning, kModule, "Device encoder limit of 256 reached"), 1u);
  // Both counts match the same log entry: the shorter text shows there is just one warning, the
  // longer one that it names the first refused channel and its sender.
  EXPECT_EQ(log.count(LogLevel::Warning, kModule, "Device encoder limit of 256 reached; refused the new channel \"S256@10.66.1.0\" from 10.66.1.0"), 1u);
  EncoderList engine;
  listener.adoptNewEncoders(engine);

  // Silence. Just short of a minute the real device is still locked out; at a minute it is adopted.
  now += Tarvo2Listener::kSilentMicros - 1;
  // The flood was last heard kSilentMicros - 1 ago, so its 256 channels still count as live and
  // the new one is refused. One microsecond later the age equals kSilentMicros, which already
  // counts as silent.
  handle(listener, vpos("Lens A", 5120));
  EXPECT_EQ(listener.deviceEncoders.count("Lens A@10.0.0.21"), 0u);
  now += 1;
  EXPECT_EQ(listener.liveDeviceEncoders(), 0u);
  handle(listener, vpos("Lens A", 5120));
  // The earlier adoption emptied the list of new names, so the accepted channel must be alone in
  // it. The next adoption appends it, which is why it is looked for at the engine's back.
  ASSERT_EQ(listener.newEncoderNames, std::vector<std::string>{"Lens A@10.0.0.21"});
  listener.adoptNewEncoders(engine);
  EXPECT_EQ(engine.back()->name, "Lens A@10.0.0.21");
  EXPECT_EQ(engine.back()->rawValue.get(), 5120);

  // A silent channel that speaks again carries on with the encoder the engine has: no second one.
  handle(listener, vpos("S0", 42), "10.66.0.0");
  // S0 went silent but was kept, so its report reaches the encoder already adopted. Were it made
  // anew, the engine would hold a stale encoder beside a second one of the same name.
  EXPECT_TRUE(listener.newEncoderNames.empty());
  EXPECT_EQ(engine.front()->rawValue.get(), 42);

  // The ceiling holds for live channels: a new flood fills it up again and no further.
  for (int i = 0; i < 300; ++i) handle(listener, vpos("T" + std::to_string(i), i), "10.67.0." + std::to_string(i % 256));
  // Two channels are live before this flood, the lens and S0, so 254 of the 300 new ones fit.
  // Since the first flood only one more warning has been logged.
  EXPECT_EQ(listener.liveDeviceEncoders(), Tarvo2Listener::kMaxDeviceEncoders);
  EXPECT_EQ(log.count(LogLevel::Warning, kModule, "Device encoder limit of 256 reached"), 2u);
}

TEST(Tarvo2Listener, ChannelsKeptAreBoundedSilentLongestForgottenFirst) {
  std::uint64_t now = 0;
  Tarvo2Listener listener;
  listener.setClock([&] { return now; });
  // Waves of 256 new channels a minute apart: the live ones never pass the ceiling, the kept ones
  // never pass their bound, and the oldest wave goes first.
  const int waves = static_cast<int>(Tarvo2Listener::kMaxKeptDeviceEncoders / Tarvo2Listener::kMaxDeviceEncoders) + 1;
  for (int wave = 0; wave < waves; ++wave) {
    for (std::size_t i = 0; i < Tarvo2Listener::kMaxDeviceEncoders; ++i) {
      handle(listener, vpos("W" + std::to_string(wave) + "-" + std::to_string(i), 1));
    }
    EXPECT_EQ(listener.liveDeviceEncoders(), Tarvo2Listener::kMaxDeviceEncoders);
    // A full silent period passes after each wave, so its channels no longer count as live and the
    // next 256 all fit under the ceiling.
    now += Tarvo2Listener::kSilentMicros;
  }
  EXPECT_EQ(listener.deviceEncoders.size(), Tarvo2Listener::kMaxKeptDeviceEncoders);
  // The last wave pushes out the first one and no more: W0 is gone while W1, the next oldest, is
  // still kept.
  EXPECT_EQ(listener.deviceEncoders.count("W0-0@10.0.0.21"), 0u);
  EXPECT_EQ(listener.deviceEncoders.count("W1-0@10.0.0.21"), 1u);
}

// There is nothing to compare; the test passes if each call returns. The inputs include cut-off
// JSON, 2000 nested opening brackets and Data that decodes to three 0xFF bytes.
TEST(Tarvo2Listener, FuzzEntryTakesAnyBytes) {
  const std::string inputs[] = {"", "{", kVposA, zefraReport("////"), std::string(2000, '['), "\xEF\xBB\xBF\0"s};
  for (const std::string& bytes : inputs) tarvo2ListenerFuzzInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

struct Base64Case {
  std::string bytes;
  std::string text;
};

TEST(Base64, EncodesAndDecodesWithAndWithoutFill) {
  const Base64Case cases[] = {{"", ""}, {"$g\n", "JGcK"}, {"\n", "Cg=="}, {"51", "NTE="}, {"5120\r", "NTEyMA0="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes);
    // Without a fill character find returns npos and substr keeps the whole text, so the same line
    // serves both kinds: "NTE=" becomes "NTE", "JGcK" stays as it is.
    std::string unfilled = c.text.substr(0, c.text.find('='));
    EXPECT_EQ(base64Decode(unfilled), c.bytes) << unfilled;
  }
  EXPECT_EQ(base64Decode("N"), "");  // a lone sextet makes no byte
}

TEST(LeadingDecimalInteger, ReadsLikeADeviceCount) {
  // Blanks and one sign may come first, and reading stops at the first character that is no digit.
  // Values out of range are held at the ends; twenty nines would overflow even a 64-bit sum. The
  // lowest value is written as -2147483647 - 1 because 2147483648 by itself does not fit a 32-bit
  // int.
  const std::pair<std::string, std::int32_t> cases[] = {
      {"5120\r", 5120}, {" \t+7", 7}, {"-0", 0}, {"x1", 0}, {"", 0}, {"12ab34", 12},
      {"2147483647", 2147483647}, {"99999999999999999999", 2147483647}, {"-2147483648", -2147483647 - 1},
      {"-99999999999", -2147483647 - 1}};
  for (const auto& [text, value] : cases) EXPECT_EQ(leadingInteger(text), value) << text;
}

}  // namespace
}  // namespace tarvo
