#include "ui/menu_bar.h"

#include <imgui.h>

#include <string>
#include <vector>

#include "app/application.h"
#include "platform/folder_browser.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/platform_error.h"
#include "ui/ltc_menu.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

void drawFileMenu(Application& app) {
  if (!ImGui::BeginMenu("File")) return;
  if (ImGui::MenuItem("Save Now")) app.settings.saveSettings(app.settingsTargets());
  ImGui::Separator();
  ImGui::MenuItem("Changes are saved automatically", nullptr, false, false);
  ImGui::EndMenu();
}

void drawSettingsMenu(Application& app) {
  if (!ImGui::BeginMenu("Settings")) return;
  EncoderManager& manager = app.manager;
  ImGui::TextUnformatted("Output");
  parameterSlider(manager.outputer.outputRate);
  parameterSlider(manager.outputDelay);
  ImGui::Separator();
  ImGui::TextUnformatted("Timecode");
  choiceList(manager.timecodeFrameRate, manager.frameRateNames);
  parameterCheckBox(manager.dropFrame);
  helpMarker("Only applies at 29.97 and 59.94.");
  ImGui::Separator();
  static LtcMenu ltcMenu;  // the GUI thread's only
  ltcMenu.draw(app.ltc);
  ImGui::EndMenu();
}

void drawLensMenu(bool& lensMapEditorOpen) {
  if (!ImGui::BeginMenu("Lens")) return;
  if (ImGui::MenuItem("Map Encoder", nullptr, lensMapEditorOpen)) lensMapEditorOpen = !lensMapEditorOpen;
  // The result is not reported: a missing browser or folder is the desktop's to show.
  if (ImGui::MenuItem("Open Lens Map Folder") && !showFolderInFileBrowser(lensMapFolder()))
    logWarning("Window", lastPlatformErrorText());
  ImGui::EndMenu();
}

void drawInterfaceChoice(Application& app) {
  NetworkAdapterSelector& selector = app.tarvo2Sender.adapterSelector;
  const std::vector<std::string> addresses = selector.addresses;
  // The sockets read the choice once, at start; saving at once keeps it for the next start even if
  // the program does not end normally.
  if (choiceList(selector.selectedIndex, addresses, 200.0f)) app.settings.saveSettings(app.settingsTargets());
  helpMarker("Network interface used for TARVO multicast. Requires restart.");
}

void drawSavedTime(const std::string& lastSavedTime) {
  if (lastSavedTime.empty()) return;
  const std::string text = "Saved " + lastSavedTime;
  // Placed in screen coordinates: the menu bar shifts offsets given to SameLine by its own padding.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - 16.0f;
  ImGui::SameLine();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float x = right - ImGui::CalcTextSize(text.c_str()).x;
  if (x > cursor.x) ImGui::SetCursorScreenPos(ImVec2(x, cursor.y));  // never over the items before it
  ImGui::TextUnformatted(text.c_str());
}

}  // namespace

void drawMenuBar(Application& app, bool& lensMapEditorOpen, bool* takesWindowOpen) {
  if (!ImGui::BeginMainMenuBar()) return;
  drawFileMenu(app);
  drawSettingsMenu(app);
  drawLensMenu(lensMapEditorOpen);
  if (takesWindowOpen != nullptr && ImGui::BeginMenu("Takes")) {
    if (ImGui::MenuItem("Takes...", nullptr, *takesWindowOpen)) *takesWindowOpen = !*takesWindowOpen;
    ImGui::EndMenu();
  }
  drawInterfaceChoice(app);
  drawSavedTime(app.settings.lastSavedTime);
  ImGui::EndMainMenuBar();
}

}  // namespace tarvo::ui
