// The companion link without a companion: datagrams in, Veltrin encoders and warnings out; the
// commands the encoders queue; adoption into the engine; a companion that cannot be started.
#include "inputs/veltrin1_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/log_capture.h"
#include "common/temp_files.h"

namespace tarvo {
namespace {

using test::LogCapture;
using namespace std::string_literals;

// Feeds raw bytes to a Veltrin1Listener in place of network traffic and compares the encoder list,
// the queued commands and the log entries that result. The rules for single datagrams are checked
// by a table, each row on a fresh link; the later tests run longer sequences in which connect
// reports create entries, adoptNewEncoders() carries them into an engine list and value reports
// then show up there. Where time matters, a test replaces the link's clock and moves it by hand.
// Each LogCapture exists before the steps whose entries it counts, and is read through this module
// name, so the text must match the one the link logs under.
constexpr const char* kModule = "Veltrin1Listener";

// Passes the string's full size, so NUL bytes inside it reach the link instead of ending the
// datagram early.
void handle(Veltrin1Listener& link, const std::string& bytes) {
  link.handleDatagram(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Keeps the link's order and its duplicates, so comparing the result also checks how many entries
// there are and in which order they came.
std::vector<std::pair<std::string, std::int32_t>> values(const Veltrin1Listener& link) {
  std::vector<std::pair<std::string, std::int32_t>> out;
  for (const auto& v : link.veltrins) out.emplace_back(v->name, v->rawValue.get());
  return out;
}

// 33 bytes long, which the byte counts in kCases build on. It must stay defined above kCases: both
// are initialised at start-up in order of definition, and the table copies this string.
const std::string kConnectA = R"({"id":"A","type":"connectReport"})";

// The value is pasted in as raw JSON text, so a caller can also pass true or a quoted string to
// get a report of the wrong type.
std::string report(const std::string& value) { return R"({"id":"A","type":"encoderReport","value":)" + value + "}"; }

struct Case {
  const char* what;
  std::vector<std::string> datagrams;
  std::vector<std::pair<std::string, std::int32_t>> encoders;
  std::vector<std::string> warnings;  // exact texts, in order
};

// A new encoder starts at 0, which is what rows without an accepted report expect. 4294967301 is
// 2^32 + 5, so its low 32 bits give 5, while a fraction out of range is held at the nearest limit
// instead. The length limit is met exactly: 32 bytes of JSON, 967 spaces and the closing brace
// make 1000, and one more space is refused. The lowest value is written as -2147483647 - 1 because
// 2147483648 does not fit an int.
const Case kCases[] = {
    {"connect then report", {kConnectA, report("1234")}, {{"A", 1234}}, {}},
    {"12.9 gives 12", {kConnectA, report("12.9")}, {{"A", 12}}, {}},
    {"-3.5 gives -3", {kConnectA, report("-3.5")}, {{"A", -3}}, {}},
    {"true ignored", {kConnectA, report("1"), report("true")}, {{"A", 1}}, {}},
    {"string 5 ignored", {kConnectA, report("1"), report(R"("5")")}, {{"A", 1}}, {}},
    {"missing value ignored", {kConnectA, report("1"), R"({"id":"A","type":"encoderReport"})"}, {{"A", 1}}, {}},
    {"integer keeps its low 32 bits", {kConnectA, report("4294967301")}, {{"A", 5}}, {}},
    {"huge fraction held at the end", {kConnectA, report("-1e30")}, {{"A", -2147483647 - 1}}, {}},
    {"report before connect is lost", {report("99"), kConnectA}, {{"A", 0}}, {}},
    {"report for another id", {kConnectA, R"({"id":"B","type":"encoderReport","value":5})"}, {{"A", 0}}, {}},
    {"repeated connect: two entries with the same values", {kConnectA, kConnectA, report("7")}, {{"A", 7}, {"A", 7}}, {}},
    {"type hello ignored without a warning", {R"({"id":"A","type":"hello"})"}, {}, {}},
    {"connect without id", {R"({"type":"connectReport"})"}, {}, {"Ignoring malformed packet (24 bytes)"}},
    {"id a number", {R"({"id":5,"type":"connectReport"})"}, {}, {"Ignoring malformed packet (31 bytes)"}},
    {"a JSON array", {"[1,2,3]"}, {}, {"Ignoring malformed packet (7 bytes)"}},
    {"plain text", {"hello there"}, {}, {"Ignoring malformed packet (11 bytes)"}},
    {"NUL-terminated", {kConnectA + "\0"s}, {{"A", 0}}, {}},
    {"NUL and bytes after it", {kConnectA + "\0{]x"s}, {{"A", 0}}, {}},
    {"NUL first", {"\0"s + kConnectA}, {}, {"Ignoring malformed packet (34 bytes)"}},
    {"1001 bytes", {R"({"id":"A","type":"connectReport")" + std::string(968, ' ') + "}"}, {},
     {"Ignoring malformed packet (1001 bytes)"}},
    {"1000 bytes accepted", {R"({"id":"A","type":"connectReport")" + std::string(967, ' ') + "}"}, {{"A", 0}}, {}},
};

class Veltrin1ListenerCases : public testing::TestWithParam<Case> {};

TEST_P(Veltrin1ListenerCases, DatagramsGiveEncodersAndWarnings) {
  const Case& c = GetParam();
  Veltrin1Listener link("/nonexistent");
  LogCapture log;
  for (const std::string& d : c.datagrams) handle(link, d);
  EXPECT_EQ(values(link), c.encoders);
  std::vector<std::string> warnings;
  // Entries of every level are looked at, so a notice or error from the link fails the row even if
  // its text were expected.
  for (const auto& e : log.entries(kModule)) {
    EXPECT_EQ(e.level, LogLevel::Warning);
    warnings.push_back(e.text);
  }
  EXPECT_EQ(warnings, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, Veltrin1ListenerCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // googletest accepts only letters, digits and underscores here and
                           // needs unique names: "12.9 gives 12" becomes 12_9_gives_12. Two rows
                           // must therefore differ in more than punctuation.
                           std::string name;
                           // The cast matters because isalnum is undefined for a negative char.
                           for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(Veltrin1, CommandsAreCompactJsonAndOneWaitsPerEncoder) {
  EXPECT_EQ(companionCommandText("E7", "flashLED", true), R"({"id":"E7","type":"flashLED","value":true})");
  // 42 is the bare JSON text, with no newline or terminating NUL counted.
  EXPECT_EQ(companionCommandText("E7", "flashLED", true).size(), 42u);
  EXPECT_EQ(companionCommandText("Lins\xC3\xA9", "blackout", false), "{\"id\":\"Lins\xC3\xA9\",\"type\":\"blackout\",\"value\":false}");

  Veltrin1 encoder;
  encoder.name = "A";
  // Holds from construction, before any datagram has come in.
  EXPECT_STREQ(statusText(encoder.status()), "Receiving");
  // Each set() inverts the state the encoder holds and replaces the waiting command: off to on
  // queues true, on to off then overwrites it with false.
  encoder.identify.set(true);
  encoder.identify.set(true);  // two clicks before the poll: one command, value false
  EXPECT_EQ(encoder.takeQueuedCommand(), R"({"id":"A","type":"flashLED","value":false})");
  EXPECT_EQ(encoder.takeQueuedCommand(), "");
  encoder.blackoutSwitch.set(false);  // the argument does not matter: the state is inverted
  EXPECT_EQ(encoder.queuedCommand(), R"({"id":"A","type":"blackout","value":true})");
}

TEST(Veltrin1Listener, AdoptsTheFirstOfEachNameAndItsSwitchesQueueOnTheDevice) {
  Veltrin1Listener link("/nonexistent");
  EncoderList engine;
  // An engine encoder that is there beforehand, so adopted ones must be appended after it, from
  // index 1.
  auto none = std::make_unique<EncoderObject>();
  none->name = "None";
  engine.push_back(std::move(none));
  handle(link, kConnectA);
  handle(link, kConnectA);
  handle(link, R"({"id":"B","type":"connectReport"})");
  link.adoptNewEncoders(engine);
  ASSERT_EQ(engine.size(), 3u);
  EXPECT_EQ(engine[1]->name, "A");
  EXPECT_EQ(engine[2]->name, "B");
  // Counts the link's entries already gone through, the duplicate A included: three, although only
  // two encoders joined the engine.
  EXPECT_EQ(link.adoptedVeltrinCount, 3u);
  handle(link, report("4321"));
  EXPECT_EQ(engine[1]->rawValue.get(), 4321);
  engine[1]->identify.set(true);  // the encoders panel's status button
  EXPECT_EQ(link.veltrins[0]->queuedCommand(), R"({"id":"A","type":"flashLED","value":true})");
  // The duplicate A receives the same reports but gets no command, so one click does not flash the
  // device twice.
  EXPECT_EQ(link.veltrins[1]->queuedCommand(), "");
  // A second call finds no entries beyond the three already counted and adds nothing.
  link.adoptNewEncoders(engine);
  EXPECT_EQ(engine.size(), 3u);
}

TEST(Veltrin1Listener, CompanionEncoderCeilingWithOneWarning) {
  Veltrin1Listener link("/nonexistent");
  LogCapture log;
  // A repeated connect adds an entry even for a known id, so one id alone can fill the list. The
  // 30 refused ones share a single warning.
  for (std::size_t i = 0; i < Veltrin1Listener::kMaxCompanionEncoders + 30; ++i) handle(link, kConnectA);
  EXPECT_EQ(link.veltrins.size(), Veltrin1Listener::kMaxCompanionEncoders);
  EXPECT_EQ(log.count(LogLevel::Warning, kModule, "Companion encoder limit of 256 reached"), 1u);
}

// The ceiling heals: encoders that stay silent for a minute stop counting, so a new id gets in; one
// that is still heard keeps its place. The refused id is named in the one warning.
TEST(Veltrin1Listener, CeilingFreedByEncodersSilentForAMinute) {
  Veltrin1Listener link("/nonexistent");
  std::uint64_t now = 5000000;
  // The test's own clock lets a minute pass without waiting.
  link.clock = [&now] { return now; };
  LogCapture log;
  EncoderList engine;
  auto connect = [&](const std::string& id) { handle(link, R"({"id":")" + id + R"(","type":"connectReport"})"); };
  auto numbered = [](char letter, int i) { return std::string(1, letter).append(std::to_string(i)); };
  // E0 to E255 take the 256 places, so E256 is the first one refused and the one the warning
  // names.
  for (int i = 0; i < 300; ++i) connect(numbered('E', i));
  link.adoptNewEncoders(engine);
  ASSERT_EQ(link.veltrins.size(), Veltrin1Listener::kMaxCompanionEncoders);
  ASSERT_EQ(engine.size(), Veltrin1Listener::kMaxCompanionEncoders);
  const auto warnings = log.entries(kModule);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, LogLevel::Warning);
  EXPECT_NE(warnings[0].text.find("\"E256\" from 127.0.0.1"), std::string::npos) << warnings[0].text;

  // E0 keeps reporting; the others fall silent. Just short of a minute: still full.
  now += Veltrin1Listener::kSilenceMicros - 1;
  // Any report renews the time an encoder was last heard, not just a connect.
  handle(link, R"({"id":"E0","type":"encoderReport","value":17})");
  connect("LATE");
  EXPECT_EQ(link.veltrins.size(), Veltrin1Listener::kMaxCompanionEncoders);

  // The others have now been silent for exactly kSilenceMicros, which is enough to stop counting;
  // E0 was heard one microsecond ago. One place of 256 is taken, so NEW gets in.
  now += 1;
  connect("NEW");
  link.adoptNewEncoders(engine);
  ASSERT_EQ(link.veltrins.size(), Veltrin1Listener::kMaxCompanionEncoders + 1);
  EXPECT_EQ(link.veltrins.back()->name, "NEW");
  ASSERT_EQ(engine.size(), Veltrin1Listener::kMaxCompanionEncoders + 1);
  EXPECT_EQ(engine.back()->name, "NEW");
  handle(link, R"({"id":"NEW","type":"encoderReport","value":42})");
  EXPECT_EQ(engine.back()->rawValue.get(), 42);
  EXPECT_EQ(engine.front()->rawValue.get(), 17);  // the silent ones keep their entries and values
  // LATE was refused without a second warning, as the ceiling had stayed full since the first.
  EXPECT_EQ(log.entries(kModule).size(), 1u);

  // 255 more fill it again: E0 (heard a moment ago) and NEW count, the silent ones do not.
  for (int i = 0; i < 260; ++i) connect(numbered('F', i));
  // F0 to F253 raise the two that count to 256, and F254 is refused. The list holds 257 + 254 =
  // 511 entries, and the warning comes again because there had been room in between.
  EXPECT_EQ(link.veltrins.size(), 2 * Veltrin1Listener::kMaxCompanionEncoders - 1);
  ASSERT_EQ(log.entries(kModule).size(), 2u);
  EXPECT_NE(log.entries(kModule)[1].text.find("\"F254\""), std::string::npos) << log.entries(kModule)[1].text;
}

// However the ids churn (a new batch each minute), the list stops at kMaxCompanionEntries, and the
// warning says it is for good.
TEST(Veltrin1Listener, ChurningIdsStopAtTheWholeListsBound) {
  Veltrin1Listener link("/nonexistent");
  std::uint64_t now = 0;
  link.clock = [&now] { return now; };
  LogCapture log;
  for (std::size_t i = 1; i <= Veltrin1Listener::kMaxCompanionEntries + 10; ++i) {
    handle(link, R"({"type":"connectReport","id":")" + std::to_string(i) + R"("})");
    // Silences each full batch before the next begins, so the ceiling on live encoders never
    // refuses one. After entry 1024 nobody counts as live, yet 1025 is refused: only the bound on
    // the whole list can be the cause.
    if (i % Veltrin1Listener::kMaxCompanionEncoders == 0) now += Veltrin1Listener::kSilenceMicros;
  }
  EXPECT_EQ(link.veltrins.size(), Veltrin1Listener::kMaxCompanionEntries);
  const auto warnings = log.entries(kModule);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("\"1025\" from 127.0.0.1 ignored; further ones are ignored for good"), std::string::npos)
      << warnings[0].text;
}

TEST(Veltrin1Listener, MissingCompanionLoggedOnceAndThePollDoesNothing) {
  test::TempFolder folder;
  const auto missing = folder.path() / "veltriniserver-linux-x64" / "veltriniserver";
  Veltrin1Listener link(missing);
  LogCapture log;
  testing::internal::CaptureStdout();
  link.startCompanion();
#ifdef _WIN32
  // The folder is missing as well as the file, hence 3 and not the 2 that Windows gives for a
  // missing file alone.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateProcess failed (3).\n");  // ERROR_PATH_NOT_FOUND
#else
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "CreateProcess failed (2).\n");
#endif
  // Many polls show that a failed start is neither retried nor logged again.
  for (int i = 0; i < 1000; ++i) link.pollCompanion();
  auto entries = log.entries(kModule);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, LogLevel::Error);
  EXPECT_NE(entries[0].text.find(missing.string()), std::string::npos) << entries[0].text;
#ifndef _WIN32
  EXPECT_NE(entries[0].text.find("No such file or directory"), std::string::npos) << entries[0].text;
#endif
  EXPECT_FALSE(link.socketOpen());
  EXPECT_TRUE(log.entries().size() == 1u) << log.entries().back().text;  // no socket errors either
  // Stopping must also work when no companion was ever started.
  link.stopCompanion();
}

TEST(Veltrin1Listener, FuzzEntryTakesAnyBytes) {
  // 1e400 is beyond the range of a double, and 3000 braces exceed the datagram limit as well as
  // nesting deeply. The s suffix keeps both NUL bytes; a plain literal would give an empty string.
  const std::string inputs[] = {"", "{", kConnectA, report("1e400"), std::string(3000, '{'), "\0\0"s};
  // There is nothing to compare: the test passes when each call returns.
  for (const std::string& bytes : inputs) veltrin1ListenerFuzzInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace
}  // namespace tarvo
