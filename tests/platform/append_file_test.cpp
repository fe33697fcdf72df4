// AppendFile's failures: kept for the calling thread like every platform call, with the text the call
// also gives; a piece the disk refuses part-way leaves the file as it was before the piece.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/temp_files.h"
#include "platform/append_file.h"
#include "platform/platform_error.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace tarvo {
namespace {

TEST(AppendFileErrors, AreKeptWithTheTextTheCallGives) {
  test::TempFolder folder;
  const auto path = folder.path() / "take.csv";
  std::string error;
  AppendFile first;
  ASSERT_TRUE(first.create(path, error)) << error;

  AppendFile second;
  EXPECT_FALSE(second.create(path, error));
  EXPECT_EQ(error, path.string() + ": " + std::strerror(EEXIST));
  EXPECT_EQ(lastPlatformError(), EEXIST);
  EXPECT_EQ(lastPlatformErrorText(), error);

  EXPECT_FALSE(second.append("a\n", error));
  EXPECT_EQ(error, "file not open");
  EXPECT_EQ(lastPlatformError(), EBADF);
  EXPECT_EQ(lastPlatformErrorText(), "file not open");
  EXPECT_TRUE(second.close());  // nothing open: nothing to report
}

TEST(AppendFileSync, AnOpenFileSyncsWhatItHoldsAClosedOneSaysSo) {
  test::TempFolder folder;
  const auto path = folder.path() / "take.jsonl";
  std::string error;
  AppendFile file;
  ASSERT_TRUE(file.create(path, error)) << error;
  ASSERT_TRUE(file.append("{\"a\":1}\n", error)) << error;
  EXPECT_TRUE(file.sync(error)) << error;
  ASSERT_TRUE(file.append("{\"a\":2}\n", error)) << error;
  EXPECT_TRUE(file.sync(error)) << error;
  EXPECT_EQ(test::readFile(path), "{\"a\":1}\n{\"a\":2}\n");
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file.sync(error));
  EXPECT_EQ(error, "file not open");
  EXPECT_EQ(lastPlatformError(), EBADF);
}

#ifndef _WIN32
// The process's file-size limit makes the disk refuse bytes past it (EFBIG), a stand-in for a full
// disk that needs no disk of its own.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = signal(SIGXFSZ, SIG_IGN);  // the write then fails instead of ending the process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(AppendFileErrors, ARefusedPieceLeavesTheFileAsItWas) {
  struct Case {
    const char* name;
    rlim_t limit;       // bytes the disk takes
    const char* piece;  // appended after "12345678\n"
  };
  const Case cases[] = {
      {"refused part-way", 12, "abcdefgh\n"},  // 3 bytes go, then the rest is refused: cut back
      {"refused at once", 9, "abcdefgh\n"},    // nothing goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempFolder folder;
    const auto path = folder.path() / "take.jsonl";
    std::string error;
    AppendFile file;
    ASSERT_TRUE(file.create(path, error)) << error;
    ASSERT_TRUE(file.append("12345678\n", error)) << error;
    {
      FileSizeLimit limit(c.limit);
      EXPECT_FALSE(file.append(c.piece, error));
    }
    EXPECT_EQ(error, std::strerror(EFBIG));
    EXPECT_EQ(lastPlatformError(), EFBIG);
    EXPECT_EQ(lastPlatformErrorText(), error);
    EXPECT_EQ(file.size(), 9u);
    EXPECT_EQ(test::readFile(path), "12345678\n");
    // The next piece goes on from the last whole one.
    ASSERT_TRUE(file.append("next\n", error)) << error;
    EXPECT_TRUE(file.close());
    EXPECT_EQ(test::readFile(path), "12345678\nnext\n");
  }
}
#endif

}  // namespace
}  // namespace tarvo
