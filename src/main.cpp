// Entry: options, the 1 ms timer request, then either the 1280 x 840 window with the application
// object and its main loop, or (--headless) the application alone until a termination request; the
// web page beside either.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform_error.h"
#include "platform/termination.h"
#include "platform/utf8_path.h"
#include "ui/app_window.h"
#include "ui/of_app.h"
#include "web/web_server.h"

namespace {

// Goes to stdout for --help and to stderr after an unknown option. Nothing ties it to the option
// chain in main(), so a new option needs its lines added here by hand.
constexpr const char* kUsage =
    "Usage: tarvo-server [--headless [--status] [--record [--slate NAME]]] [--play FILE.jsonl]\n"
    "                    [--data-dir DIR] [--web ADDRESS:PORT | --no-web] [--help]\n"
    "\n"
    "Lens-data server: reads lens encoders, maps them through lens maps and streams every camera over\n"
    "the network. Configuration: settings.xml in the data folder (see --data-dir).\n"
    "\n"
    "  --headless      run without a window (as a service): settings are read from the file, saved\n"
    "                  when they change and at exit; SIGTERM, SIGINT or SIGHUP end the program\n"
    "  --status        with --headless: a status line every 2 s on standard output (ticks/s, each\n"
    "                  output's datagrams/s, each encoder's value and values/s, the timecode)\n"
    "  --record        with --headless: record a take from start to exit into the takes folder of the\n"
    "                  data folder (a CSV and a USD file per camera, the OpenTrackIO messages as JSONL)\n"
    "  --slate NAME    the slate in the take's file names (default Slate)\n"
    "  --play FILE     play a recorded take (its .jsonl) on every output at its recorded pace, with\n"
    "                  its timecode, instead of the live encoders; with --headless, then end\n"
    "  --data-dir DIR  keep settings.xml, lensmaps/ and logs/ in DIR. Without it: $STATE_DIRECTORY (the\n"
    "                  service), else the folder data beside the executable when it can be written,\n"
    "                  else ~/.config/tarvo-server, ~/.local/share/tarvo-server/lensmaps and\n"
    "                  ~/.local/state/tarvo-server/logs (the XDG folders)\n"
    "  --web ADDRESS:PORT  serve the web page and its API there for this run (default: <web> in\n"
    "                  settings.xml, else 127.0.0.1:8470; 0.0.0.0:8470 for every network); open it with\n"
    "                  the token in the file web-token of the data folder\n"
    "  --no-web        no web page\n"
    "  --help          show this text\n"
    "  --test-save-churn  with --headless: change and save the settings over and over (fault tests)\n";

// The folders chosen, made where missing, and said in the log's first lines.
void setUpDataFolders(std::optional<std::filesystem::path> dataDirOption) {
  const tarvo::DataFolders folders = tarvo::chooseDataFolders(tarvo::processDataFolderInputs(std::move(dataDirOption)));
  tarvo::useDataFolders(folders);
  // The error_code overloads do not throw, so a folder that cannot be made does not end the
  // program at this point.
  std::error_code ec;
  std::filesystem::create_directories(folders.settingsFile.parent_path(), ec);
  std::filesystem::create_directories(folders.lensMapFolder, ec);
  // Lens files sit beside the lens-map folder, not in it: DIR/lensmaps goes with DIR/lensfiles.
  std::filesystem::create_directories(folders.lensMapFolder.parent_path() / "lensfiles", ec);
  // Logging needs the chosen folder, so the choice can only be reported after this call.
  tarvo::initLogging(folders.logFolder);
  constexpr const char* kModule = "Folders";
  tarvo::logNotice(kModule, "Data folders from " + folders.origin);
  tarvo::logNotice(kModule, "Settings: " + tarvo::pathToUtf8(folders.settingsFile));
  tarvo::logNotice(kModule, "Lens maps: " + tarvo::pathToUtf8(folders.lensMapFolder));
  tarvo::logNotice(kModule, "Lens files: " + tarvo::pathToUtf8((folders.lensMapFolder.parent_path() / "lensfiles")));
  tarvo::logNotice(kModule, "Logs: " + tarvo::pathToUtf8(folders.logFolder));
}

}  // namespace

// Exit codes: 2 for a command line that is not understood, 1 when the window does not open, 0
// after --help or a windowed run; a headless run returns what runHeadless() gives.
int main(int argc, char** argv) {
  tarvo::useUtf8Console();
  const std::vector<std::string> args = tarvo::utf8Arguments(argc, argv);
  const int count = static_cast<int>(args.size());
  bool headless = false;
  std::optional<std::filesystem::path> dataDir;
  tarvo::HeadlessOptions options;
  tarvo::web::WebOptions webOptions;
  // Begins past the program name. An option with a value matches only when another argument
  // follows, so a final "--slate" drops through to the unknown-option message. The value is taken
  // as it stands: "--slate --record" names the slate "--record" and records nothing. A repeated
  // option overwrites the earlier value.
  for (int i = 1; i < count; ++i) {
    if (args[i] == "--headless") {
      headless = true;
    } else if (args[i] == "--status") {
      options.status = true;
    } else if (args[i] == "--data-dir" && i + 1 < count) {
      // Made absolute at once, so a later change of the working directory cannot redirect it.
      dataDir = std::filesystem::absolute(tarvo::pathFromUtf8(args[++i]));
    } else if (args[i] == "--record") {
      options.record = true;
    } else if (args[i] == "--slate" && i + 1 < count) {
      options.slate = args[++i];
    } else if (args[i] == "--play" && i + 1 < count) {
      options.playFile = std::filesystem::absolute(tarvo::pathFromUtf8(args[++i]));
    } else if (args[i] == "--web" && i + 1 < count) {
      const auto listen = tarvo::web::parseListenOption(args[++i]);
      if (!listen) {
        // The index has already moved on to the value, so args[i] is the rejected address, not the
        // option.
        std::fprintf(stderr, "tarvo-server: --web takes ADDRESS:PORT, not '%s'\n", args[i].c_str());
        return 2;
      }
      webOptions.address = listen->first;
      webOptions.port = listen->second;
    } else if (args[i] == "--no-web") {
      // Wins over --web in either order, because --web sets the address and port but does not
      // touch enabled.
      webOptions.enabled = false;
    } else if (args[i] == "--test-save-churn") {
      options.saveChurn = true;
    } else if (args[i] == "--help" || args[i] == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "tarvo-server: unknown option '%s'\n\n%s", args[i].c_str(), kUsage);
      return 2;
    }
  }

  // Nothing has touched the timer, the folders or the log up to here, so --help and command-line
  // errors leave no trace of a run.
  tarvo::requestTimerResolution();
  const bool watching = tarvo::watchTerminationRequests();
  // The error text is saved at once, since later platform calls could replace it, and it cannot be
  // logged until setUpDataFolders() has started the log.
  const std::string notWatched = watching ? std::string() : tarvo::lastPlatformErrorText();
  setUpDataFolders(dataDir);
  if (!watching) {
    tarvo::logWarning("Main", "Requests to end the program are not all heard (" + notWatched +
                                  "): a log-off or shutdown may end it without closing the take or saving the settings");
  }
  std::atexit([] { tarvo::shutdownLogging(); });  // every way out, after the window and engine are gone
  // Declared before the application of either branch and so destroyed after it; addFace() is given
  // a plain pointer to this object. It is built under --no-web too, with enabled false in its
  // options.
  tarvo::web::WebServer web(webOptions);
  if (headless) {
    tarvo::Application app;
    app.addFace(&web);
    return tarvo::runHeadless(app, options);
  }
  // Opened before the application object is built, so a failure returns without one; as the
  // earlier local it also outlives that object.
  tarvo::AppWindow window;
  if (!window.open(1280, 840)) return 1;
  // Started by a double-click: no second, empty console window beside the real one.
  if (tarvo::releaseConsoleOpenedForThisProgram()) tarvo::logNotice("Main", "started without a console of its own: console window released");
  tarvo::ofApp app;
  app.app.addFace(&web);
  // With a window, playFile is the one member of options that is used; status, record, slate and
  // saveChurn go only to runHeadless(). It is handed over before run(), which does not return
  // until the window's loop is done.
  if (!options.playFile.empty()) app.app.playAfterSetup(options.playFile);
  window.run(app);
  return 0;
}
