// The lens-map folder is shown by starting xdg-open with the folder as its one argument, without a
// shell: a stand-in xdg-open early on PATH records the arguments it was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "common/temp_files.h"
#include "platform/folder_browser.h"
#include "platform/platform_error.h"

namespace tarvo {
namespace {

class FolderBrowserTest : public testing::Test {
 protected:
  FolderBrowserTest() {
    const char* path = std::getenv("PATH");
    oldPath_ = path != nullptr ? path : "";
    record_ = bin_.path() / "arguments.txt";
    const std::filesystem::path program = bin_.path() / "xdg-open";
    // Each argument on a line of its own, then a marker that the program ran to its end.
    test::writeFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record_.string() +
                                 ".part'\nmv '" + record_.string() + ".part' '" + record_.string() + "'\n");
    ::chmod(program.c_str(), 0755);
    ::setenv("PATH", (bin_.path().string() + ":" + oldPath_).c_str(), 1);
  }
  ~FolderBrowserTest() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  std::string waitForRecord() {
    for (int i = 0; i < 200 && !std::filesystem::exists(record_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return test::readFile(record_);
  }

  test::TempFolder bin_;
  std::filesystem::path record_;
  std::string oldPath_;
};

TEST_F(FolderBrowserTest, TheFolderIsTheOneArgumentAsItIs) {
  test::TempFolder data;
  const std::filesystem::path folder = data.path() / "lens maps; $(touch pwned) `id` 'x'";
  ASSERT_TRUE(showFolderInFileBrowser(folder));
  EXPECT_EQ(waitForRecord(), folder.string() + "\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST_F(FolderBrowserTest, RepeatedCallsEachStartTheBrowser) {
  for (int i = 0; i < 3; ++i) {
    std::filesystem::remove(record_);
    ASSERT_TRUE(showFolderInFileBrowser("/tmp/lensmaps"));
    EXPECT_EQ(waitForRecord(), "/tmp/lensmaps\n");
  }
}

TEST(FolderBrowser, NoBrowserProgramIsReportedNotFatal) {
  const char* path = std::getenv("PATH");
  const std::string old = path != nullptr ? path : "";
  test::TempFolder empty;
  ::setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(showFolderInFileBrowser("/tmp/lensmaps"));
  EXPECT_EQ(lastPlatformError(), ENOENT);
  EXPECT_EQ(lastPlatformErrorText().rfind("Unable to start xdg-open: ", 0), 0u) << lastPlatformErrorText();
  ::setenv("PATH", old.c_str(), 1);
}

}  // namespace
}  // namespace tarvo
