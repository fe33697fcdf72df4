// settings.xml as the server reads it: the size and nesting bounds, TinyXML's parse and the whole load
// into the engine, the outputs and the serial links.
//
// Checks beyond "does not crash":
// - a text the nesting check lets through never makes TinyXML build a tree deeper than the limit;
// - the file the server writes after loading any text loads again, and one more load and write
//   gives the same file (a configuration survives every restart once it has been read).
#ifndef TIXML_USE_STL
#define TIXML_USE_STL
#endif
#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/application.h"
#include "fuzz_check.h"
#include "platform/log.h"
#include "settings/settings_document.h"
#include "settings/xml_bounds.h"

namespace {

using tarvo::SettingsDocument;

// Depth of the deepest element, walked without recursion.
int treeDepth(const TiXmlNode* root) {
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (depth > deepest) deepest = depth;
    for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling())
      if (child->ToElement() != nullptr) pending.emplace_back(child, depth + 1);
  }
  return deepest;
}

// Back to what a freshly built application holds before its settings are loaded (building one per
// load would cost more than the load itself).
void reset(tarvo::Application& app) {
  std::lock_guard lock(app.manager.mutex());
  while (!app.manager.cameras().empty()) app.manager.removeCamera(app.manager.cameras().front().id);
  app.serial.serialPorts.clear();
  while (!app.tarvo2Sender.destinations().empty()) app.tarvo2Sender.removeDestination(0);
  while (!app.oscSender.destinations().empty()) app.oscSender.removeDestination(0);
  while (!app.openTrackIOSender.destinations().empty()) app.openTrackIOSender.removeDestination(0);
  while (!app.freeDSender.destinations().empty()) app.freeDSender.removeDestination(0);
  app.oscSender.sendAsInteger.set(false);
  app.openTrackIOSender.sourceNumber.set(1);
}

// Loads the text into a fresh application as the server does at start-up and returns the file it
// would write; empty when the text does not load.
std::string loadAndWrite(std::string_view text) {
  static tarvo::Application* const app = new tarvo::Application;  // lives as long as the process
  reset(*app);
  if (!app->settings.settingsDocument.loadFromText(text)) return {};
  app->settings.applySettingsDocument(app->settingsTargets());
  SettingsDocument written;
  app->settings.writeSettings(app->settingsTargets(), written);
  return written.toText();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarvo::setLogLevel(tarvo::LogLevel::Fatal);  // missing sections are logged; keep the run quiet
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::string text = tarvo::normaliseLineBreaks(bytes);
  std::string why;
  if (size <= SettingsDocument::kMaxFileBytes && tarvo::checkXmlNesting(text, SettingsDocument::kMaxDepth, why)) {
    text.append(4, '\0');
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    FUZZ_CHECK(treeDepth(&document) <= SettingsDocument::kMaxDepth);
  }

  SettingsDocument document;
  if (!document.loadFromText(bytes)) return 0;
  (void)document.toText();

  // What the server writes loads again, and saving at every start settles after a few starts: each
  // kind of change happens once — a value outside its range is clamped, a character reference kept
  // in a name (as TinyXML's own writer keeps it) is read as its character, and the reader then
  // condenses the whitespace that character may have doubled.
  std::string written = loadAndWrite(bytes);
  FUZZ_CHECK(!written.empty());
  bool settled = false;
  for (int start = 0; start < 3 && !settled; ++start) {
    const std::string next = loadAndWrite(written);
    FUZZ_CHECK(!next.empty());
    settled = next == written;
    written = next;
  }
  FUZZ_CHECK(settled);
  return 0;
}
