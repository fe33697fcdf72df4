/*
 * Exercises SettingsDocument, the element tree behind the settings file, through text, values, a
 * cursor and files. Tests fill a document by parsing text or by setValue with colon-separated
 * paths, which creates missing elements on the way; pushTag and popTag move the cursor from which
 * such paths start. The result is then often compared with the exact printed text, so the order of
 * calls in buildSampleSettings decides the order of elements that has to equal kSampleSettings.
 * The file tests work in a temporary folder and check what save and load leave behind, on disk and
 * in memory, also when they fail.
 */
#include "settings/settings_document.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "platform/log.h"
#include "test_support.h"
#include "sample_settings.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// The steps the settings writer takes, in its order (settings:ipAddress last).
void buildSampleSettings(SettingsDocument& doc) {
  // The first of these paths creates the "settings" section; the following ones find it and append
  // to it.
  doc.setValue("settings:version", 2);
  doc.setValue("settings:outputrate", 500);
  doc.setValue("settings:delayms", static_cast<double>(0.0f));
  doc.setValue("settings:tcframerate", 2);
  doc.setValue("settings:tcdropframe", 0);

  doc.addTag("tarvo2");
  doc.pushTag("tarvo2");
  // addTag returns the position of the new element among its siblings of the same name, counted
  // from 0, and pushTag takes that position to enter it.
  int n = doc.addTag("node");
  doc.pushTag("node", n);
  doc.setValue("ip", "10.0.0.20:60608");
  // One pop for each push: the first leaves "node", the second "tarvo2". A missing pop would nest
  // the next section inside this one.
  doc.popTag();
  doc.popTag();

  doc.addTag("osc");
  doc.pushTag("osc");
  doc.setValue("sendAsInt", 0);
  doc.popTag();

  doc.addTag("opentrackio");
  doc.pushTag("opentrackio");
  doc.setValue("sourceNumber", 1);
  doc.popTag();

  doc.addTag("serialencoders");
  doc.pushTag("serialencoders");
  n = doc.addTag("port");
  doc.pushTag("port", n);
  doc.setValue("path", "COM3");
  doc.popTag();
  doc.popTag();

  doc.addTag("cameras");
  doc.pushTag("cameras");
  n = doc.addTag("camera");
  doc.pushTag("camera", n);
  doc.setValue("name", "Camera 1");
  doc.setValue("focus", 1);
  doc.setValue("iris", 0);
  doc.setValue("zoom", 0);
  doc.setValue("focusEncoder", "USB CDC COM3");
  // An empty value still creates its element, which the sample text shows as an empty pair of
  // tags.
  doc.setValue("irisEncoder", "");
  doc.setValue("zoomEncoder", "");
  doc.setValue("freeDId", 0);
  doc.popTag();
  doc.popTag();

  doc.addTag("encoders");
  doc.pushTag("encoders");
  const struct {
    const char* name;
    int map;
    const char* mapName;
  } encoders[] = {{"None", 0, ""}, {"USB CDC COM3", 1, "Prime 50.csv"}};
  for (const auto& e : encoders) {
    n = doc.addTag("encoder");
    // Checked because a failed push leaves the cursor on "encoders": the values would land in the
    // section itself and the popTag below would leave it too early.
    EXPECT_TRUE(doc.pushTag("encoder", n));
    doc.setValue("name", e.name);
    doc.setValue("map", e.map);
    doc.setValue("mapName", e.mapName);
    doc.popTag();
  }
  doc.popTag();

  // The cursor is back at the top level, so the path finds the first "settings" again and
  // ipAddress becomes its last child, although the other sections were added in between.
  doc.setValue("settings:ipAddress", "ANY");
}

TEST(SettingsDocumentText, SampleSettingsIsPrintedByteForByte) {
  SettingsDocument doc;
  buildSampleSettings(doc);
  EXPECT_EQ(doc.toText(), kSampleSettings);
  // Shows that the pushes and pops of the builder are balanced.
  EXPECT_EQ(doc.depth(), 0);
}

TEST(SettingsDocumentText, ParseAndPrintRoundTrips) {
  // These texts are already in the printed form, with four spaces per level and empty elements as
  // a pair of tags, so parsing and printing has to give back the same bytes.
  const std::vector<std::string> texts = {
      kSampleSettings,
      "<a>\n    <b>\n        <c>x</c>\n    </b>\n</a>\n<d></d>\n",
      "<x>1</x>\n<x>2</x>\n<y>&amp;&lt;&gt;&quot;&apos;&#x0A;x</y>\n",
  };
  for (const std::string& text : texts) {
    SettingsDocument doc;
    ASSERT_TRUE(doc.loadFromText(text)) << doc.lastError();
    EXPECT_EQ(doc.toText(), text);
  }
}

TEST(SettingsDocumentText, ShortEmptyFormIsReadButNeverWritten) {
  SettingsDocument doc;
  // The input has no indentation and uses the short form at two levels. The output gets the
  // indentation and the long form.
  ASSERT_TRUE(doc.loadFromText("<tarvo2/>\n<osc>\n<sendAsInt/>\n</osc>"));
  EXPECT_EQ(doc.toText(), "<tarvo2></tarvo2>\n<osc>\n    <sendAsInt></sendAsInt>\n</osc>\n");
  // An empty element counts as having no value, so the caller's default 7 comes back and not 0.
  EXPECT_EQ(doc.getValue("osc:sendAsInt", 7), 7);
}

TEST(SettingsDocumentText, EmptySectionIsOneLine) {
  SettingsDocument doc;
  doc.addTag("tarvo2");
  // Here the section is created by the path alone, without addTag, and an empty string is stored
  // as an element without text.
  doc.setValue("settings:ipAddress", "");
  EXPECT_EQ(doc.toText(), "<tarvo2></tarvo2>\n<settings>\n    <ipAddress></ipAddress>\n</settings>\n");
}

TEST(SettingsDocumentText, EscapesAndReadsBack) {
  const struct {
    std::string value;
    std::string written;
    std::string readBack;
  } cases[] = {
      {"A & B", "A &amp; B", "A & B"},
      {"<cam>", "&lt;cam&gt;", "<cam>"},
      {"say \"hi\"", "say &quot;hi&quot;", "say \"hi\""},
      {"it's", "it&apos;s", "it's"},
      {std::string("a\x01z\x1f", 4), "a&#x01;z&#x1F;", std::string("a\x01z\x1f", 4)},
      {"tab\there", "tab&#x09;here", "tab\there"},
      {"line\nbreak", "line&#x0A;break", "line\nbreak"},
      {"&#x41;", "&#x41;", "A"},             // a character reference stays as written
      {"&#xZZ", "&amp;#xZZ", "&#xZZ"},      // not one: escaped, so the file stays readable
      {"&#x41", "&amp;#x41", "&#x41"},
      {"caf\xC3\xA9 \x7F", "caf\xC3\xA9 \x7F", "caf\xC3\xA9 \x7F"},  // other bytes unchanged
  };
  // Each value is set, printed and parsed again by a second document. The read-back column differs
  // from the value only for "&#x41;", which goes out as a character reference and so returns as
  // the letter A.
  for (const auto& c : cases) {
    SettingsDocument doc;
    doc.setValue("cameras:camera:name", c.value);
    const std::string text = doc.toText();
    EXPECT_EQ(text, "<cameras>\n    <camera>\n        <name>" + c.written + "</name>\n    </camera>\n</cameras>\n");
    SettingsDocument back;
    ASSERT_TRUE(back.loadFromText(text)) << back.lastError() << " for " << c.written;
    EXPECT_EQ(back.getValue("cameras:camera:name", "default"), c.readBack) << c.written;
  }
}

TEST(SettingsDocumentText, CrLfInputAndCondensedWhiteSpace) {
  std::string crlf;
  for (char c : kSampleSettings) {
    // Puts a carriage return before each line feed; the parsed result has to print with plain line
    // feeds again.
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  SettingsDocument doc;
  ASSERT_TRUE(doc.loadFromText(crlf)) << doc.lastError();
  EXPECT_EQ(doc.toText(), kSampleSettings);

  // Runs of blanks, tabs and line ends inside a text shrink to one space, and those at its ends
  // disappear. A carriage return on its own also passes as white space.
  ASSERT_TRUE(doc.loadFromText("<cameras>\r\n  <camera>\r\n    <name>  Camera \r\n\t 1  </name>\r\n  </camera>\r</cameras>\r"));
  EXPECT_EQ(doc.getValue("cameras:camera:name", ""), "Camera 1");
}

TEST(SettingsDocumentValues, ReadsWithDefaults) {
  SettingsDocument doc;
  ASSERT_TRUE(doc.loadFromText(
      "<s>\n<empty></empty>\n<short/>\n<nested><x>5</x></nested>\n<word>abc</word>\n<lead>12abc</lead>\n"
      "<neg>  -7</neg>\n<plus>+3</plus>\n<frac>2.75</frac>\n<exp>1e3</exp>\n<huge>99999999999</huge>\n"
      "<tiny>-99999999999</tiny>\n<text>ANY</text>\n</s>\n"));
  const struct {
    const char* path;
    std::int32_t integer;
    double real;
    const char* text;
  } cases[] = {
      {"s:missing", -1, -1.5, "dflt"},
      {"nothere:x", -1, -1.5, "dflt"},
      {"s:empty", -1, -1.5, "dflt"},
      {"s:short", -1, -1.5, "dflt"},
      {"s:nested", -1, -1.5, "dflt"},  // begins with an element, not text
      {"s:nested:x", 5, 5.0, "5"},
      {"s:word", 0, 0.0, "abc"},
      {"s:lead", 12, 12.0, "12abc"},
      {"s:neg", -7, -7.0, "-7"},
      {"s:plus", 3, 3.0, "+3"},
      {"s:frac", 2, 2.75, "2.75"},
      {"s:exp", 1, 1000.0, "1e3"},
      {"s:huge", std::numeric_limits<std::int32_t>::max(), 99999999999.0, "99999999999"},
      {"s:tiny", std::numeric_limits<std::int32_t>::min(), -99999999999.0, "-99999999999"},
      {"s:text", 0, 0.0, "ANY"},
  };
  // The type of the default selects the overload. An element with text but no number gives 0 and
  // not the default. The integer form stops at the first character that does not fit, so "1e3" is
  // 1 as an integer and 1000.0 as a double, and it clamps to the 32-bit range.
  for (const auto& c : cases) {
    EXPECT_EQ(doc.getValue(c.path, std::int32_t{-1}), c.integer) << c.path;
    EXPECT_EQ(doc.getValue(c.path, -1.5), c.real) << c.path;
    EXPECT_EQ(doc.getValue(c.path, "dflt"), c.text) << c.path;
  }
}

TEST(SettingsDocumentValues, WritesNumbers) {
  SettingsDocument doc;
  // Doubles are written with nine fixed decimals, whatever their value.
  doc.setValue("a", 0.0);
  EXPECT_EQ(doc.getValue("a", ""), "0.000000000");
  // The float nearest to 0.1 is about 0.10000000149, and the widening to double makes that visible
  // in the ninth decimal.
  doc.setValue("a", static_cast<double>(0.1f));  // a float delay widened to double
  EXPECT_EQ(doc.getValue("a", ""), "0.100000001");
  doc.setValue("a", -1.5);
  EXPECT_EQ(doc.getValue("a", ""), "-1.500000000");
  doc.setValue("a", std::int32_t{-42});
  EXPECT_EQ(doc.getValue("a", ""), "-42");
  EXPECT_EQ(doc.toText(), "<a>-42</a>\n");  // replaced, not added
}

TEST(SettingsDocumentValues, SetCreatesAtTheEndAndUsesFirstOfEachName) {
  SettingsDocument doc;
  ASSERT_TRUE(doc.loadFromText("<s><a>1</a><a>2</a></s><s><b>3</b></s>"));
  // Changes the first "a" in the first "s"; the second "a" and the second "s" stay as parsed.
  doc.setValue("s:a", 9);
  // There is no "c" yet, so it is appended as the last child of the first "s".
  doc.setValue("s:c", 4);
  EXPECT_EQ(doc.toText(), "<s>\n    <a>9</a>\n    <a>2</a>\n    <c>4</c>\n</s>\n<s>\n    <b>3</b>\n</s>\n");
  EXPECT_EQ(doc.getValue("s:b", 0), 0);  // only the first "s" is looked into
  EXPECT_EQ(doc.getNumTags("s"), 2);
  EXPECT_EQ(doc.getNumTags("s:a"), 2);
  // Positions count from 0, so 1 is the second "s". Paths and counts now start inside it, which
  // makes "b" reachable while no "a" is found.
  ASSERT_TRUE(doc.pushTag("s", 1));
  EXPECT_EQ(doc.getValue("b", 0), 3);
  EXPECT_EQ(doc.getNumTags("a"), 0);
}

TEST(SettingsDocumentCursor, PushTagFailureIsLoggedAndLeavesTheCursor) {
  SettingsDocument doc;
  ASSERT_TRUE(doc.loadFromText("<cameras><camera><name>A</name></camera></cameras>"));
  ASSERT_TRUE(doc.pushTag("cameras"));
  // Created after the successful push, so it collects just the two failures that follow.
  LogCapture log;
  // One camera exists, so position 1 is already past the end; the next call fails because the name
  // is unknown.
  EXPECT_FALSE(doc.pushTag("camera", 1));
  EXPECT_FALSE(doc.pushTag("lens"));
  EXPECT_EQ(doc.depth(), 1);
  EXPECT_EQ(doc.getNumTags("camera"), 1);
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, LogLevel::Error);
  EXPECT_EQ(entries[0].module, "Settings");
  EXPECT_NE(entries[1].text.find("lens"), std::string::npos);

  // Popping from depth 1 gives 0, and a further pop at the top level gives 0 again without going
  // negative.
  EXPECT_EQ(doc.popTag(), 0);
  EXPECT_EQ(doc.popTag(), 0);  // at top level it stays
  EXPECT_EQ(doc.getNumTags("cameras"), 1);
}

TEST(SettingsDocumentCursor, ClearEmptiesTheDocument) {
  SettingsDocument doc;
  buildSampleSettings(doc);
  // The document has to stay usable after clear: the next setValue builds a new section from
  // nothing.
  doc.clear();
  EXPECT_EQ(doc.toText(), "");
  doc.setValue("settings:version", 2);
  EXPECT_EQ(doc.toText(), "<settings>\n    <version>2</version>\n</settings>\n");
}

TEST(SettingsDocumentFile, UnparsableOrMissingFileFailsAndKeepsTheContent) {
  TempFolder folder;
  SettingsDocument doc;
  doc.setValue("keep", 1);
  // No file has been written yet, so this is the missing-file case.
  EXPECT_FALSE(doc.load(folder.path() / "settings.xml"));
  EXPECT_FALSE(doc.lastError().empty());
  // An empty file, one with white space alone, a closing tag that does not match, and a malformed
  // character reference: each makes load fail.
  for (const std::string bad : {"", "   \n", "<settings><version>2</settings>", "<a>&#xZZ;</a>"}) {
    writeFile(folder.path() / "settings.xml", bad);
    EXPECT_FALSE(doc.load(folder.path() / "settings.xml")) << bad;
  }
  // The value set before the first attempt has survived five failed loads, so load must not touch
  // the tree until parsing has succeeded.
  EXPECT_EQ(doc.toText(), "<keep>1</keep>\n");
}

TEST(SettingsDocumentFile, SaveAndLoadRoundTrip) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.xml";
  SettingsDocument doc;
  buildSampleSettings(doc);
  ASSERT_TRUE(doc.save(file)) << doc.lastError();
  EXPECT_EQ(readTextFile(file), kSampleSettings);
  // save writes under this name first and then renames, so nothing may remain of it after a
  // success.
  EXPECT_FALSE(fs::exists(folder.path() / "settings.xml.tmp"));

  SettingsDocument back;
  ASSERT_TRUE(back.load(file)) << back.lastError();
  EXPECT_FALSE(back.hasByteOrderMark());
  EXPECT_EQ(back.toText(), kSampleSettings);
  ASSERT_TRUE(back.pushTag("encoders"));
  // Position 0 is the "None" entry; 1 is the serial encoder.
  ASSERT_TRUE(back.pushTag("encoder", 1));
  EXPECT_EQ(back.getValue("mapName", ""), "Prime 50.csv");
  EXPECT_EQ(back.getValue("map", 0), 1);
}

TEST(SettingsDocumentFile, ByteOrderMarkIsKeptForEveryLaterSave) {
  TempFolder folder;
  const fs::path file = folder.path() / "settings.xml";
  // These three bytes are the UTF-8 byte-order mark.
  writeFile(file, "\xEF\xBB\xBF" + kSampleSettings);
  SettingsDocument doc;
  ASSERT_TRUE(doc.load(file)) << doc.lastError();
  EXPECT_TRUE(doc.hasByteOrderMark());
  EXPECT_EQ(doc.toText(), kSampleSettings);  // the printed text itself carries no mark

  // clear empties the tree but not the memory of the mark, which the next save puts in front
  // again.
  doc.clear();
  doc.setValue("settings:version", 2);
  ASSERT_TRUE(doc.save(file));
  EXPECT_EQ(readTextFile(file), "\xEF\xBB\xBF<settings>\n    <version>2</version>\n</settings>\n");

  // A later file without the mark does not take it away.
  writeFile(file, kSampleSettings);
  ASSERT_TRUE(doc.load(file));
  ASSERT_TRUE(doc.save(file));
  EXPECT_EQ(readTextFile(file), "\xEF\xBB\xBF" + kSampleSettings);
}

// A save that cannot complete leaves the old file as it was and no temporary file behind.
TEST(SettingsDocumentFile, FailedSaveKeepsTheOldFile) {
  const std::string old = "<settings>\n    <version>2</version>\n</settings>\n";
  SettingsDocument doc;
  // The document differs from the old text, so a partly completed save would show up in the
  // comparisons below.
  buildSampleSettings(doc);

  {  // the temporary file cannot be created (a folder sits at its name; stops root too)
    TempFolder folder;
    const fs::path file = folder.path() / "settings.xml";
    writeFile(file, old);
    fs::create_directory(folder.path() / "settings.xml.tmp");
    EXPECT_FALSE(doc.save(file));
    EXPECT_FALSE(doc.lastError().empty());
    EXPECT_EQ(readFile(file), old);
    // The failed save must not remove a folder it did not create while cleaning up.
    EXPECT_TRUE(fs::is_directory(folder.path() / "settings.xml.tmp"));
  }
  {  // the rename cannot replace the target (a non-empty folder sits at its name)
    TempFolder folder;
    const fs::path file = folder.path() / "settings.xml";
    fs::create_directory(file);
    // The entry inside keeps the folder from being replaced by a rename. By then the temporary
    // file has been written, so this case checks that it is removed again.
    writeFile(file / "inside", old);
    EXPECT_FALSE(doc.save(file));
    EXPECT_EQ(readFile(file / "inside"), old);
    EXPECT_FALSE(fs::exists(folder.path() / "settings.xml.tmp"));
  }
  {  // the folder is a regular file
    TempFolder folder;
    writeFile(folder.path() / "data", old);
    // The path leads through a regular file, so no temporary file can be created there either.
    EXPECT_FALSE(doc.save(folder.path() / "data" / "settings.xml"));
    EXPECT_EQ(readFile(folder.path() / "data"), old);
  }
}

#ifndef _WIN32  // folder permissions of POSIX
TEST(SettingsDocumentFile, FailedSaveIntoReadOnlyFolderKeepsTheOldFile) {
  if (geteuid() == 0) GTEST_SKIP() << "running as root: folder permissions do not stop writes (covered by "
                                      "FailedSaveKeepsTheOldFile)";
  TempFolder folder;
  const fs::path file = folder.path() / "settings.xml";
  const std::string old = "<settings></settings>\n";
  writeFile(file, old);
  // 0555 allows reading and entering the folder but not writing to it, and creating the temporary
  // file needs write permission on the folder, not on the old file.
  ASSERT_EQ(chmod(folder.path().c_str(), 0555), 0);
  SettingsDocument doc;
  buildSampleSettings(doc);
  EXPECT_FALSE(doc.save(file));
  EXPECT_EQ(readFile(file), old);
  EXPECT_FALSE(fs::exists(folder.path() / "settings.xml.tmp"));
}
#endif

}  // namespace
}  // namespace tarvo
