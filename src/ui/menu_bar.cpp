/*
 * Draws the main menu bar from the application's snapshot and turns what the operator does into a
 * posted command or a flipped window flag owned by the caller. The settings shown are read from
 * the snapshot and not kept here, so a change appears once a later snapshot carries it. A null
 * window pointer leaves out the matching item.
 */
#include "ui/menu_bar.h"

#include <imgui.h>

#include <string>
#include <vector>

#include "platform/folder_browser.h"
#include "platform/log.h"
#include "platform/platform_error.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

void drawFileMenu(const PostCommand& post) {
  if (!ImGui::BeginMenu("File")) return;
  if (ImGui::MenuItem("Save Now")) post(command::SaveSettings{});
  ImGui::Separator();
  ImGui::MenuItem("Changes are saved automatically", nullptr, false, false);
  ImGui::EndMenu();
}

void drawLensMenu(const AppSnapshot& view, bool& lensMapEditorOpen, bool* lensFilesWindowOpen) {
  if (!ImGui::BeginMenu("Lens")) return;
  // The flag is passed by value for the check mark and flipped on a click, so the same item also
  // closes the window.
  if (ImGui::MenuItem("Map Encoder", nullptr, lensMapEditorOpen)) lensMapEditorOpen = !lensMapEditorOpen;
  if (lensFilesWindowOpen != nullptr && ImGui::MenuItem("Lens Files", nullptr, *lensFilesWindowOpen))
    *lensFilesWindowOpen = !*lensFilesWindowOpen;
  // The result is not reported: a missing browser or folder is the desktop's to show.
  if (ImGui::MenuItem("Open Lens Map Folder") && !showFolderInFileBrowser(view.lensMapFolder))
    logWarning("Window", lastPlatformErrorText());
  ImGui::EndMenu();
}

void drawInterfaceChoice(const AppSnapshot& view, const PostCommand& post) {
  const NetworkInterfaceView& network = view.network;
  // The choice comes back as a position in network.addresses; the command carries the address
  // itself, so it does not depend on the list's order when it is applied.
  if (auto chosen = choiceList("##selectedipindex", network.selected, network.addresses, 200.0f))
    post(command::ChooseNetworkInterface{network.addresses[static_cast<std::size_t>(*chosen)]});
  helpMarker("Network interface used for TARVO multicast. Requires restart.");
}

void drawSavedTime(const std::string& lastSavedTime) {
  if (lastSavedTime.empty()) return;
  const std::string text = "Saved " + lastSavedTime;
  // Placed in screen coordinates: the menu bar shifts offsets given to SameLine by its own padding.
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowWidth() - 16.0f;
  // SameLine() comes first so that the cursor read next stands just after the last item on the
  // bar; the text may not start left of that point.
  ImGui::SameLine();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  // The text ends 16 pixels short of the window's right edge: with a 1280-pixel bar at x 0, right
  // is 1264 and a 150-pixel text starts at 1114.
  const float x = right - ImGui::CalcTextSize(text.c_str()).x;
  if (x > cursor.x) ImGui::SetCursorScreenPos(ImVec2(x, cursor.y));  // never over the items before it
  ImGui::TextUnformatted(text.c_str());
}

}  // namespace

void MenuBar::draw(const AppSnapshot& view, const PostCommand& post, bool& lensMapEditorOpen, bool* takesWindowOpen,
                   bool* webPageOpen, bool* lensFilesWindowOpen) {
  // ImGui wants EndMainMenuBar() and EndMenu() only after a begin call that returned true, hence
  // this early return and the nesting of the menus below.
  if (!ImGui::BeginMainMenuBar()) return;
  drawFileMenu(post);
  if (ImGui::BeginMenu("Settings")) {
    const EngineSettingsView& settings = view.settings;
    ImGui::TextUnformatted("Output");
    const RangedValue<std::int32_t>& rate = settings.outputRate;
    if (auto value = slider(rate.label.c_str(), rate.value, rate.min, rate.max)) post(command::SetOutputRate{*value});
    const RangedValue<float>& delay = settings.outputDelay;
    if (auto value = slider(delay.label.c_str(), delay.value, delay.min, delay.max)) post(command::SetOutputDelay{*value});
    ImGui::Separator();
    ImGui::TextUnformatted("Timecode");
    if (auto chosen = choiceList("TC Frame Rate", settings.frameRateIndex, settings.frameRateNames))
      post(command::SetFrameRate{*chosen});
    if (auto on = checkBox("Drop Frame", settings.dropFrame)) post(command::SetDropFrame{*on});
    helpMarker("Only applies at 29.97 and 59.94.");
    ImGui::Separator();
    if (auto choice = ltcMenu_.draw(view.ltc)) post(command::ConfigureLtc{*choice});
    if (webPageOpen != nullptr) {
      ImGui::Separator();
      if (ImGui::MenuItem("Web Page...", nullptr, *webPageOpen)) *webPageOpen = !*webPageOpen;
    }
    ImGui::EndMenu();
  }
  drawLensMenu(view, lensMapEditorOpen, lensFilesWindowOpen);
  if (takesWindowOpen != nullptr && ImGui::BeginMenu("Takes")) {
    if (ImGui::MenuItem("Takes...", nullptr, *takesWindowOpen)) *takesWindowOpen = !*takesWindowOpen;
    ImGui::EndMenu();
  }
  drawInterfaceChoice(view, post);
  drawSavedTime(view.lastSavedTime);
  ImGui::EndMainMenuBar();
}

}  // namespace tarvo::ui
