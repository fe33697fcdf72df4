// Where the program keeps its files: --data-dir, then the service's state folder, then "data" beside
// the executable when it can be written, then the user's XDG folders; and where the font comes from.
#include "platform/paths.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <string>

#include "common/temp_files.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary root, with prefix/bin made on the disk as the executable's
// folder and "home" only named, not created. The tests then add inputs or folders one at a time,
// so a changed result can be put down to the one thing that was added.
class DataFolderChoice : public testing::Test {
 protected:
  DataFolderChoice() {
    fs::create_directories(root_.path() / "prefix" / "bin");
    inputs_.executableDir = root_.path() / "prefix" / "bin";
    inputs_.home = (root_.path() / "home").string();
  }
  fs::path at(const std::string& relative) const { return root_.path() / relative; }

  test::TempFolder root_;
  DataFolderInputs inputs_;
};

TEST_F(DataFolderChoice, FirstMatchWins) {
  struct Case {
    const char* name;
    bool dataDirOption, stateDirectory, dataBesideExecutable;
    const char* settings;  // relative to the root
    const char* origin;
  };
  const Case cases[] = {
      {"option over everything", true, true, true, "option/settings.xml", "--data-dir"},
      {"service folder over beside", false, true, true, "state/settings.xml", "$STATE_DIRECTORY"},
      {"beside the executable", false, false, true, "prefix/bin/data/settings.xml",
       "the data folder beside the executable"},
      {"the user's folders", false, false, false, "home/.config/tarvo-server/settings.xml", "the user's folders (XDG)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy for each case, so that an option or state folder set for one does not carry over into
    // the next.
    DataFolderInputs inputs = inputs_;
    if (c.dataDirOption) inputs.dataDirOption = at("option");
    // Two folders in one value, joined as a path list. The expected settings file lies in "state",
    // so the first entry is the one that counts and "other" is passed over.
    if (c.stateDirectory) inputs.stateDirectory = at("state").string() + kPathListSeparator + at("other").string();
    // All cases share one root. Without this removal the last case, which wants no folder beside
    // the executable, would still find the one made for the case before it.
    fs::remove_all(at("prefix/bin/data"));
    if (c.dataBesideExecutable) fs::create_directories(at("prefix/bin/data"));
    const DataFolders folders = chooseDataFolders(inputs);
    EXPECT_EQ(folders.settingsFile, at(c.settings));
    EXPECT_EQ(folders.origin, c.origin);
    // The other two folders are compared only where the folder beside the executable wins, which
    // is the third case. The first two cases have that folder on the disk as well, but lose it to
    // a higher rank.
    if (!c.dataBesideExecutable || c.dataDirOption || c.stateDirectory) continue;
    EXPECT_EQ(folders.lensMapFolder, at("prefix/bin/data/lensmaps"));
    EXPECT_EQ(folders.logFolder, at("prefix/bin/data/logs"));
  }
}

TEST_F(DataFolderChoice, UserFoldersFollowTheXdgVariables) {
  DataFolders folders = chooseDataFolders(inputs_);
  EXPECT_EQ(folders.lensMapFolder, at("home/.local/share/tarvo-server/lensmaps"));
  EXPECT_EQ(folders.logFolder, at("home/.local/state/tarvo-server/logs"));

  // The two absolute values replace the defaults below home, and "tarvo-server" is still added
  // under each. The relative one leaves the log folder where it was with no variable set.
  inputs_.xdgConfigHome = at("config").string();
  inputs_.xdgDataHome = at("share").string();
  inputs_.xdgStateHome = "relative/state";  // not an absolute path: ignored, as the XDG rules say
  folders = chooseDataFolders(inputs_);
  EXPECT_EQ(folders.settingsFile, at("config/tarvo-server/settings.xml"));
  EXPECT_EQ(folders.lensMapFolder, at("share/tarvo-server/lensmaps"));
  EXPECT_EQ(folders.logFolder, at("home/.local/state/tarvo-server/logs"));
}

// Windows: one folder of the user's (%LOCALAPPDATA%\TARVO Server) holds everything when "data" beside the
// executable cannot be used (an installation in Program Files).
TEST_F(DataFolderChoice, TheUsersOneFolderWhenThereIsOne) {
  inputs_.userFolder = at("appdata/TARVO Server");
  fs::create_directories(at("prefix/bin/data"));
  EXPECT_EQ(chooseDataFolders(inputs_).origin, "the data folder beside the executable");
  // The inputs stay the same and only the disk changes, so the next call has to look at the folder
  // again.
  fs::remove_all(at("prefix/bin/data"));
  const DataFolders folders = chooseDataFolders(inputs_);
  EXPECT_EQ(folders.origin, "the user's application data folder");
  // The fixture's home is still set, yet the one user folder goes before the XDG folders. Its name
  // is used as given, with no "tarvo-server" level below it.
  EXPECT_EQ(folders.settingsFile, at("appdata/TARVO Server/settings.xml"));
  EXPECT_EQ(folders.lensMapFolder, at("appdata/TARVO Server/lensmaps"));
  EXPECT_EQ(folders.logFolder, at("appdata/TARVO Server/logs"));
  inputs_.stateDirectory = at("state").string();
  EXPECT_EQ(chooseDataFolders(inputs_).origin, "$STATE_DIRECTORY");
}

#ifndef _WIN32  // folder permissions of POSIX
TEST_F(DataFolderChoice, AReadOnlyDataFolderBesideTheExecutableIsNotUsed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write into a read-only folder";
  fs::create_directories(at("prefix/bin/data"));
  // The folder exists and can be listed; only the write bit is missing. Existence alone is
  // therefore not enough to be chosen.
  fs::permissions(at("prefix/bin/data"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(chooseDataFolders(inputs_).origin, "the user's folders (XDG)");
  fs::permissions(at("prefix/bin/data"), fs::perms::owner_all);
}
#endif

TEST_F(DataFolderChoice, FontFromTheDataFolderThenTheInstalledShareThenTheSystem) {
  inputs_.systemFont = at("system/Roboto-Regular.ttf");
  inputs_.dataDirOption = at("option");
  fs::create_directories(at("option"));
  // Nothing creates this file: the system font is the last resort and its path is handed back as
  // given, even when no such file exists.
  EXPECT_EQ(chooseDataFolders(inputs_).fontFile, at("system/Roboto-Regular.ttf"));
  // The share folder is found from the executable's folder: prefix/bin leads to
  // prefix/share/tarvo-server beside it.
  fs::create_directories(at("prefix/share/tarvo-server"));
  test::writeFile(at("prefix/share/tarvo-server/Roboto-Regular.ttf"), "font");
  EXPECT_EQ(chooseDataFolders(inputs_).fontFile, at("prefix/share/tarvo-server/Roboto-Regular.ttf"));
  // Fonts are added from the lowest rank to the highest and the earlier ones stay, so each new one
  // wins by its rank and not by being the only file there.
  test::writeFile(at("option/Roboto-Regular.ttf"), "font");
  EXPECT_EQ(chooseDataFolders(inputs_).fontFile, at("option/Roboto-Regular.ttf"));
}

}  // namespace
}  // namespace tarvo
