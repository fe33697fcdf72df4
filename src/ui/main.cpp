// Entry: options, the 1 ms timer request, then either the 1280 x 840 window with the application
// object and its main loop, or (--headless) the application alone until a termination request.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/application.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/termination.h"
#include "ui/app_window.h"
#include "ui/of_app.h"

namespace {

constexpr const char* kUsage =
    "Usage: tarvo-server [--headless] [--help]\n"
    "\n"
    "Lens-data server: reads lens encoders, maps them through lens maps and streams every camera over\n"
    "the network. Configuration: data/settings.xml beside the executable.\n"
    "\n"
    "  --headless  run without a window (as a service): settings are read from the file, saved when\n"
    "              they change and at exit; SIGTERM, SIGINT or SIGHUP end the program\n"
    "  --help      show this text\n"
    "  --test-save-churn  with --headless: change and save the settings over and over (fault tests)\n";

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  tarvo::HeadlessOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--headless") == 0) {
      headless = true;
    } else if (std::strcmp(argv[i], "--test-save-churn") == 0) {
      options.saveChurn = true;
    } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "tarvo-server: unknown option '%s'\n\n%s", argv[i], kUsage);
      return 2;
    }
  }

  tarvo::requestTimerResolution();
  tarvo::watchTerminationRequests();
  tarvo::initLogging(tarvo::dataPath("logs"));
  std::atexit([] { tarvo::shutdownLogging(); });  // every way out, after the window and engine are gone
  if (headless) {
    tarvo::Application app;
    return tarvo::runHeadless(app, options);
  }
  tarvo::AppWindow window;
  if (!window.open(1280, 840)) return 1;
  tarvo::ofApp app;
  window.run(app);
  return 0;
}
