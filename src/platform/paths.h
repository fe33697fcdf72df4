// Where the program's files live: settings.xml, the lens maps, the logs and the window's font.
//
// The folders are chosen once at start (chooseDataFolders, then useDataFolders), first match wins:
//   1. --data-dir DIR;
//   2. $STATE_DIRECTORY, set by systemd for the service (the first of its paths);
//   3. the folder "data" beside the executable, when it exists and can be written (the build tree,
//      an unpacked zip);
//   4. the user's folders: on Windows one folder, %LOCALAPPDATA%\TARVO Server; elsewhere settings in
//      $XDG_CONFIG_HOME/tarvo-server (default ~/.config), lens maps in
//      $XDG_DATA_HOME/tarvo-server/lensmaps (default ~/.local/share), logs in
//      $XDG_STATE_HOME/tarvo-server/logs (default ~/.local/state).
// In 1 to 3 (and 4 on Windows) one folder holds everything: settings.xml, lensmaps/, logs/ and,
// optionally, the font.
// The font is taken from that folder when it is there, otherwise from the installed share folder
// (<prefix>/share/tarvo-server beside <prefix>/bin), otherwise from the system's Roboto font.
//
// Threads: chosen on the main thread before any other starts; read from any thread afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo {

// Separates the paths of a list in an environment variable ($STATE_DIRECTORY).
#ifdef _WIN32
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr char kPathListSeparator = ':';
#endif

struct DataFolders {
  std::filesystem::path settingsFile;   // .../settings.xml
  std::filesystem::path lensMapFolder;  // .../lensmaps
  std::filesystem::path logFolder;      // .../logs
  std::filesystem::path fontFile;       // the window's font; may not exist (the built-in font is used)
  std::string origin;                   // how they were chosen, for the log
};

// What the choice depends on, so that a test can give its own.
struct DataFolderInputs {
  std::optional<std::filesystem::path> dataDirOption;  // --data-dir
  std::string stateDirectory;                          // $STATE_DIRECTORY
  std::string xdgConfigHome, xdgDataHome, xdgStateHome, home;
  // Windows: the user's one folder for everything (%LOCALAPPDATA%\TARVO Server); empty elsewhere.
  std::filesystem::path userFolder;
  std::filesystem::path executableDir;
  // The system's fallback font (empty: none).
  std::filesystem::path systemFont;
};

// The inputs of this process: its environment (paths_<os>.cpp) and executable.
DataFolderInputs processDataFolderInputs(std::optional<std::filesystem::path> dataDirOption);
DataFolders chooseDataFolders(const DataFolderInputs& inputs);
// Every folder in one: settings.xml, lensmaps, logs and the font (when there) inside `dir`.
DataFolders dataFoldersIn(const std::filesystem::path& dir, const DataFolderInputs& inputs);

// The folders in force (the layout of "data" beside the executable until useDataFolders is called).
void useDataFolders(const DataFolders& folders);
DataFolders dataFolders();
std::filesystem::path settingsFilePath();
std::filesystem::path lensMapFolder();
std::filesystem::path logFolder();
std::filesystem::path fontFile();
// The recorded takes: "takes" beside the lens-map folder (the data folder, or the user's data folder).
std::filesystem::path takesFolder();
// The lens files (calibrated optics over zoom and focus): "lensfiles" beside the lens-map folder.
std::filesystem::path lensFileFolder();
// The web page's token: "web-token" in the data folder (beside lensmaps).
std::filesystem::path webTokenFile();

// Tests point every folder into one directory; an empty path returns to the default.
void setDataDir(const std::filesystem::path& dir);

std::filesystem::path executableDir();
// The font used when no data folder holds one (Linux: the installed Roboto; Windows: the one shipped
// in "data" beside the executable).
std::filesystem::path systemFontFile();
// True when `dir` is a folder this process may create files in.
bool isWritableFolder(const std::filesystem::path& dir);
// True where two file names that differ only in letter case name one file (Windows).
bool fileNamesIgnoreCase();

}  // namespace tarvo
