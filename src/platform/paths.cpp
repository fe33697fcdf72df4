/*
 * Works out where the settings, lens maps, logs and font live, and keeps one chosen set for the
 * whole process. The surroundings are first gathered into a DataFolderInputs; the choice then
 * reads only that struct and the disk, and the result is stored under a mutex. Path getters go
 * through dataFolders(), which hands out a copy, so no caller holds a reference into the shared
 * state. Paths are only composed here: no folder is created.
 */
#include "platform/paths.h"

#include <mutex>

#include "platform/paths_os.h"
#include "platform/platform_error.h"
#include "platform/utf8_path.h"

namespace tarvo {
namespace {

constexpr const char* kAppFolder = "tarvo-server";
constexpr const char* kFontName = "Roboto-Regular.ttf";

std::mutex gMutex;  // protects gFolders
// Empty means nothing was chosen, and dataFolders() then works out the default on each call.
std::optional<DataFolders> gFolders;

bool isFile(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload makes a missing or unreadable path count as "no file" instead of
  // throwing.
  return std::filesystem::is_regular_file(path, ec);
}

// The font outside a data folder: the installed share folder, then the system's.
std::filesystem::path installedFont(const DataFolderInputs& inputs) {
  // An executable in /opt/t/bin gives /opt/t/share/tarvo-server/Roboto-Regular.ttf.
  const std::filesystem::path shared = inputs.executableDir.parent_path() / "share" / kAppFolder / kFontName;
  // Without a system font the shared path is returned even when no file is there, so callers must
  // cope with a missing font.
  if (isFile(shared) || inputs.systemFont.empty()) return shared;
  return inputs.systemFont;
}

// An XDG base folder: the variable when it holds an absolute path, else ~/<fallback>.
std::filesystem::path xdgBase(const std::string& variable, const std::string& home, const char* fallback) {
  // A relative value is ignored: "conf" with home /home/u and fallback ".config" gives
  // /home/u/.config.
  if (!variable.empty() && pathFromUtf8(variable).is_absolute()) return pathFromUtf8(variable);
  return pathFromUtf8(home) / fallback;
}

}  // namespace

DataFolderInputs processDataFolderInputs(std::optional<std::filesystem::path> dataDirOption) {
  DataFolderInputs inputs;
  inputs.dataDirOption = std::move(dataDirOption);
  paths_os::readEnvironment(inputs);
  inputs.executableDir = executableDir();
  inputs.systemFont = systemFontFile();
  return inputs;
}

std::filesystem::path executableDir() {
  const std::filesystem::path file = paths_os::executableFile();
  if (!file.empty()) return file.parent_path();
  // The working folder stands in for it.
  std::error_code ec;
  std::filesystem::path workingDir = std::filesystem::current_path(ec);
  // Replaces the error kept by executableFile(); the returned path is then empty.
  if (ec) failWithCode(ec.value(), "the working folder");
  return workingDir;
}

DataFolders dataFoldersIn(const std::filesystem::path& dir, const DataFolderInputs& inputs) {
  DataFolders folders;
  folders.settingsFile = dir / "settings.xml";
  folders.lensMapFolder = dir / "lensmaps";
  folders.logFolder = dir / "logs";
  folders.fontFile = isFile(dir / kFontName) ? dir / kFontName : installedFont(inputs);
  return folders;
}

DataFolders chooseDataFolders(const DataFolderInputs& inputs) {
  if (inputs.dataDirOption && !inputs.dataDirOption->empty()) {
    DataFolders folders = dataFoldersIn(*inputs.dataDirOption, inputs);
    folders.origin = "--data-dir";
    return folders;
  }
  // "/a:/b" split at ':' gives "/a"; with no separator find returns npos and substr keeps the
  // whole text.
  if (!inputs.stateDirectory.empty()) {
    // systemd gives one path per StateDirectory= entry, separated by ':'.
    DataFolders folders =
        dataFoldersIn(pathFromUtf8(inputs.stateDirectory.substr(0, inputs.stateDirectory.find(kPathListSeparator))), inputs);
    folders.origin = "$STATE_DIRECTORY";
    return folders;
  }
  const std::filesystem::path beside = inputs.executableDir / "data";
  if (!inputs.userFolder.empty() && !isWritableFolder(beside)) {
    DataFolders folders = dataFoldersIn(inputs.userFolder, inputs);
    folders.origin = "the user's application data folder";
    return folders;
  }
  // Reached with a writable "data" folder or with no user folder. Without a home the XDG defaults
  // have no base, so "data" is taken even if it cannot be written.
  if (isWritableFolder(beside) || inputs.home.empty()) {
    DataFolders folders = dataFoldersIn(beside, inputs);
    folders.origin = "the data folder beside the executable";
    return folders;
  }
  DataFolders folders;
  folders.settingsFile = xdgBase(inputs.xdgConfigHome, inputs.home, ".config") / kAppFolder / "settings.xml";
  folders.lensMapFolder = xdgBase(inputs.xdgDataHome, inputs.home, ".local/share") / kAppFolder / "lensmaps";
  folders.logFolder = xdgBase(inputs.xdgStateHome, inputs.home, ".local/state") / kAppFolder / "logs";
  // Settings, data and logs may have three different parents here, so no single folder is searched
  // for a font first.
  folders.fontFile = installedFont(inputs);
  folders.origin = "the user's folders (XDG)";
  return folders;
}

void useDataFolders(const DataFolders& folders) {
  std::lock_guard lock(gMutex);
  gFolders = folders;
}

DataFolders dataFolders() {
  {
    // The inner block releases the lock before the slower system lookups below.
    std::lock_guard lock(gMutex);
    if (gFolders) return *gFolders;
  }
  DataFolderInputs inputs;
  inputs.executableDir = executableDir();
  inputs.systemFont = systemFontFile();
  // This default is not stored, and its origin stays empty.
  return dataFoldersIn(inputs.executableDir / "data", inputs);
}

std::filesystem::path settingsFilePath() { return dataFolders().settingsFile; }
std::filesystem::path lensMapFolder() { return dataFolders().lensMapFolder; }
std::filesystem::path logFolder() { return dataFolders().logFolder; }
// Derived from the lens-map folder: /srv/t/lensmaps gives /srv/t/takes. Moving lensmaps a level
// deeper would move the takes, lens files and web token too.
std::filesystem::path takesFolder() { return dataFolders().lensMapFolder.parent_path() / "takes"; }
std::filesystem::path lensFileFolder() { return dataFolders().lensMapFolder.parent_path() / "lensfiles"; }
std::filesystem::path webTokenFile() { return dataFolders().lensMapFolder.parent_path() / "web-token"; }
std::filesystem::path fontFile() { return dataFolders().fontFile; }

void setDataDir(const std::filesystem::path& dir) {
  std::lock_guard lock(gMutex);
  if (dir.empty()) {
    gFolders.reset();
    return;
  }
  DataFolderInputs inputs;
  // Called with gMutex held, which works because executableDir() does not lock it; dataFolders()
  // would. The system font stays unset, so the font comes from `dir` or the share folder.
  inputs.executableDir = executableDir();
  gFolders = dataFoldersIn(dir, inputs);
}

}  // namespace tarvo
