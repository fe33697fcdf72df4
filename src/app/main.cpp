// Entry: 1 ms timer request, the 1280 x 840 window, the application object and its main loop.
#include "app/app_window.h"
#include "app/of_app.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"

int main() {
  tarvo::requestTimerResolution();
  tarvo::initLogging(tarvo::dataPath("logs"));
  tarvo::AppWindow window;
  if (!window.open(1280, 840)) return 1;
  tarvo::ofApp app;
  window.run(app);
  return 0;
}
