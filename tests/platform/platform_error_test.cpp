// Failing platform calls keep their error for the calling thread, with a text that says what failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "common/temp_files.h"
#include "platform/file_replace.h"
#include "platform/platform_error.h"
#include "platform/process.h"

namespace tarvo {
namespace {

// The codes are the system's own: errno values, or Windows' system error codes.
#ifdef _WIN32
constexpr int kMissingFolder = 3;   // ERROR_PATH_NOT_FOUND
constexpr int kIsAFolder = 5;       // ERROR_ACCESS_DENIED
constexpr int kMissingProgram = 2;  // ERROR_FILE_NOT_FOUND
// Windows' codes have their texts in the system category, while errno values are looked up in the
// generic one, hence a function for each branch.
std::string systemText(int code) { return std::system_category().message(code); }
#else
constexpr int kMissingFolder = ENOENT;
// What POSIX rename() reports when a file is to take the place of an existing folder.
constexpr int kIsAFolder = EISDIR;
constexpr int kMissingProgram = ENOENT;
std::string systemText(int code) { return std::generic_category().message(code); }
#endif

// Both functions take the folder as a parameter because each run makes a new temporary one, whose
// path is not known when the table is built.
struct FailingCall {
  const char* title;
  std::function<bool(const std::filesystem::path& folder)> fails;  // true when the call reported failure
  int code;
  std::function<std::string(const std::filesystem::path& folder)> what;  // the text before ": <reason>"
};

// The calls report failure differently, replaceFileContents() with -1 and start() with false; the
// lambdas turn both into true. The expected texts show the two stages of a replace: first
// "<name>.tmp" is created, then it is renamed over the target.
const FailingCall kFailingCalls[] = {
    {"replace a file in a missing folder",
     [](const std::filesystem::path& folder) { return replaceFileContents(folder / "none" / "a.csv", "x") == -1; },
     kMissingFolder, [](const std::filesystem::path& folder) { return "cannot create " + (folder / "none" / "a.csv.tmp").string(); }},
    {"replace a folder by a file",
     [](const std::filesystem::path& folder) {
       // The parent folder is there, so creating "taken.tmp" works and the failure comes only at
       // the rename.
       std::filesystem::create_directories(folder / "taken" / "x");
       return replaceFileContents(folder / "taken", "x") == -1;
     },
     kIsAFolder, [](const std::filesystem::path& folder) { return "cannot rename into place " + (folder / "taken").string(); }},
    {"start a missing program",
     [](const std::filesystem::path& folder) {
       // The object is gone before the test reads the error, so code and text must outlive the
       // ChildProcess that failed.
       ChildProcess child;
       return !child.start(folder / "missing");
     },
     kMissingProgram, [](const std::filesystem::path& folder) { return (folder / "missing").string(); }},
};

TEST(PlatformError, FailingCallsKeepCodeAndTextForTheirThread) {
  // All cases run on one thread, so each failure also has to replace the code and text kept from
  // the one before.
  for (const FailingCall& c : kFailingCalls) {
    SCOPED_TRACE(c.title);
    test::TempFolder folder;
    ASSERT_TRUE(c.fails(folder.path()));
    EXPECT_EQ(lastPlatformError(), c.code);
    EXPECT_EQ(lastPlatformErrorText(), c.what(folder.path()) + ": " + systemText(c.code));

    // Another thread has its own: it sees nothing of this failure.
    int otherCode = -1;
    // Both start values differ from the expected 0 and "", so a match proves that the other thread
    // really read its own state.
    std::string otherText = "unset";
    std::thread([&] {
      otherCode = lastPlatformError();
      otherText = lastPlatformErrorText();
    }).join();
    EXPECT_EQ(otherCode, 0);
    EXPECT_EQ(otherText, "");
  }
}

TEST(PlatformError, ASuccessfulReplaceLeavesTheFileAndNoTemporary) {
  test::TempFolder folder;
  const auto target = folder.path() / "map.csv";
  ASSERT_EQ(replaceFileContents(target, "1,2\n3,4\n"), 0) << lastPlatformErrorText();
  EXPECT_EQ(test::readFile(target), "1,2\n3,4\n");
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "map.csv.tmp"));
}

}  // namespace
}  // namespace tarvo
