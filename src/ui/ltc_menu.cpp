/*
 * Draws the LTC submenu from the snapshot's LtcView and returns a changed LtcChoice for the caller
 * to post, so no setting is applied here. The device names cached in listed_ and the configured
 * name are merged into one choice list; the current position is looked up in that list, and a
 * picked position is turned back into a name through the same list.
 */
#include "ui/ltc_menu.h"

#include <imgui.h>

#include <algorithm>

#include "platform/audio_capture.h"
#include "ui/widgets.h"

namespace tarvo::ui {

std::vector<std::string> ltcDeviceChoices(const std::vector<std::string>& listed, const std::string& configured) {
  std::vector<std::string> choices{"Off"};
  for (const std::string& name : listed) {
    // The searches start after the first entry, so a device that is itself named "Off" still gets
    // a row. Listed {"A", "", "A"} with "B" configured gives "Off", "A", "B".
    if (!name.empty() && std::find(choices.begin() + 1, choices.end(), name) == choices.end()) choices.push_back(name);
  }
  if (!configured.empty() && std::find(choices.begin() + 1, choices.end(), configured) == choices.end())
    choices.push_back(configured);
  return choices;
}

int ltcDeviceChoiceIndex(const std::vector<std::string>& choices, const std::string& configured) {
  if (configured.empty()) return 0;
  for (std::size_t i = 1; i < choices.size(); ++i)
    if (choices[i] == configured) return static_cast<int>(i);
  return 0;
}

std::string ltcDeviceAtChoice(const std::vector<std::string>& choices, int index) {
  if (index <= 0 || static_cast<std::size_t>(index) >= choices.size()) return {};
  return choices[static_cast<std::size_t>(index)];
}

const std::vector<std::string>& ltcRateChoices() { return ltcRateNames(); }

int ltcChannelInRange(int typed) { return std::clamp(typed, 1, 64); }

std::optional<LtcChoice> LtcMenu::draw(const LtcView& ltc) {
  if (!ImGui::BeginMenu("LTC")) return std::nullopt;
  if (ImGui::IsWindowAppearing()) listed_ = listCaptureDevices();
  // Edits go into a copy that is compared with the snapshot's choice at the end, so opening the
  // menu or picking the value already set returns nothing.
  LtcChoice choice = ltc.choice;
  const std::vector<std::string> choices = ltcDeviceChoices(listed_, choice.device);

  ImGui::TextUnformatted("Timecode from LTC audio");
  if (auto chosen = choiceList("Device##ltc", ltcDeviceChoiceIndex(choices, choice.device), choices, 260.0f))
    choice.device = ltcDeviceAtChoice(choices, *chosen);
  int channel = choice.channel;
  ImGui::SetNextItemWidth(120.0f);
  if (ImGui::InputInt("Channel##ltc", &channel)) choice.channel = ltcChannelInRange(channel);
  if (auto chosen = choiceList("Frame rate##ltc", choice.rate, ltcRateChoices(), 260.0f)) choice.rate = *chosen;
  helpMarker("29.97 without drop-frame looks like 30 in the signal: pin it here.");

  ImGui::Separator();
  ImGui::TextUnformatted(ltc.statusText.c_str());
  if (ltc.signal && !ltc.lastFrame.empty()) ImGui::Text("Last frame %s", ltc.lastFrame.c_str());
  ImGui::EndMenu();
  if (choice == ltc.choice) return std::nullopt;
  return choice;
}

}  // namespace tarvo::ui
