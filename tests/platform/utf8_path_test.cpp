// Paths from UTF-8 text and back: the same bytes on the disk and in the text on every system, the
// log file in a folder with such a name, and its rotation.
#include <gtest/gtest.h>

#include <spdlog/details/log_msg.h>
#include <spdlog/details/os.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_files.h"
#include "platform/log_file_sink.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

struct NameCase {
  std::string text;      // as given
  std::string expected;  // as read back from the file system
};

class Utf8PathTest : public ::testing::TestWithParam<NameCase> {};

// The file is made and then found by listing the folder: the name on the disk is the text's.
TEST_P(Utf8PathTest, AFileNamedFromTextIsListedWithTheSameText) {
  test::TempFolder temp;
  const std::filesystem::path file = temp.path() / pathFromUtf8(GetParam().text);
  test::writeFile(file, "x");
  std::vector<std::string> listed;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
    listed.push_back(pathToUtf8(entry.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{GetParam().expected});
  EXPECT_EQ(test::readFile(temp.path() / pathFromUtf8(GetParam().expected)), "x");
  EXPECT_EQ(pathToUtf8(file), pathToUtf8(temp.path()) + pathToUtf8(std::filesystem::path("/").make_preferred()) +
                                  GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Utf8PathTest,
    ::testing::Values(NameCase{"plain.csv", "plain.csv"}, NameCase{"Jos\xC3\xA9.csv", "Jos\xC3\xA9.csv"},
                      NameCase{"\xC3\x98ster.jsonl", "\xC3\x98ster.jsonl"},
                      NameCase{"\xE6\x97\xA5\xE6\x9C\xAC_Cam.usda", "\xE6\x97\xA5\xE6\x9C\xAC_Cam.usda"},
                      // Four bytes: outside UTF-16's first plane (a surrogate pair on Windows).
                      NameCase{"\xF0\x9F\x8E\xA5.csv", "\xF0\x9F\x8E\xA5.csv"},
                      // A broken sequence from a hand-edited file: U+FFFD, the rest kept.
                      NameCase{"bad\xC3(.csv", "bad\xEF\xBF\xBD(.csv"}));

TEST(Utf8Path, ANonLatinFolderHoldsFoldersAndKeepsItsNameThroughTheParts) {
  test::TempFolder temp;
  const std::filesystem::path folder = temp.path() / pathFromUtf8("Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC") / "logs";
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  EXPECT_EQ(pathToUtf8(folder.parent_path().filename()), "Jos\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(pathToUtf8(pathFromUtf8("\xC3\x98.take.jsonl").stem()), "\xC3\x98.take");
  EXPECT_EQ(pathToUtf8(pathFromUtf8("\xC3\x98.take.jsonl").extension()), ".jsonl");
}

void writeLine(RotatingLogFile& sink, const std::string& text) {
  sink.set_pattern("%v");
  sink.log(spdlog::details::log_msg("tarvo", spdlog::level::info, text));
}

TEST(RotatingLogFile, WritesInAFolderWithANonLatinNameAndRotatesThere) {
  test::TempFolder temp;
  const std::filesystem::path folder = temp.path() / pathFromUtf8("Jos\xC3\xA9 \xC3\x98 \xE6\x97\xA5\xE6\x9C\xAC");
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "tarvo-server.log";
  {
    RotatingLogFile sink(file, 100, 2);
    for (char c = 'a'; c <= 'h'; ++c) writeLine(sink, std::string(30, c));  // 31 bytes a line
    sink.flush();
  }
  // Three lines a file; the oldest beyond two older files are gone.
  const std::string eol = spdlog::details::os::default_eol;
  EXPECT_EQ(test::readFile(file), std::string(30, 'g') + eol + std::string(30, 'h') + eol);
  EXPECT_EQ(test::readFile(RotatingLogFile::olderFile(file, 1)),
            std::string(30, 'd') + eol + std::string(30, 'e') + eol + std::string(30, 'f') + eol);
  EXPECT_EQ(test::readFile(RotatingLogFile::olderFile(file, 2)),
            std::string(30, 'a') + eol + std::string(30, 'b') + eol + std::string(30, 'c') + eol);
  EXPECT_FALSE(std::filesystem::exists(RotatingLogFile::olderFile(file, 3)));
  EXPECT_EQ(pathToUtf8(RotatingLogFile::olderFile(file, 2).filename()), "tarvo-server.2.log");
  // Opened again, it appends and counts what is there.
  {
    RotatingLogFile sink(file, 100, 2);
    writeLine(sink, std::string(30, 'i'));
    writeLine(sink, std::string(30, 'j'));
    sink.flush();
  }
  EXPECT_EQ(test::readFile(file), std::string(30, 'j') + eol);
  EXPECT_EQ(test::readFile(RotatingLogFile::olderFile(file, 1)),
            std::string(30, 'g') + eol + std::string(30, 'h') + eol + std::string(30, 'i') + eol);
}

TEST(RotatingLogFile, AFolderThatCannotHoldTheFileIsReportedByAnException) {
  test::TempFolder temp;
  EXPECT_THROW(RotatingLogFile(temp.path() / "missing" / "tarvo-server.log", 100, 2), spdlog::spdlog_ex);
}

}  // namespace
}  // namespace tarvo
