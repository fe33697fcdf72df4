#include "ui/ltc_menu.h"

#include <imgui.h>

#include <algorithm>

#include "inputs/ltc_reader.h"
#include "platform/audio_capture.h"
#include "ui/widgets.h"

namespace tarvo::ui {

std::vector<std::string> ltcDeviceChoices(const std::vector<std::string>& listed, const std::string& configured) {
  std::vector<std::string> choices{"Off"};
  for (const std::string& name : listed) {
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

const std::vector<std::string>& ltcRateChoices() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> list;
    for (LtcRate rate : {LtcRate::FromSignal, LtcRate::Fps24, LtcRate::Fps25, LtcRate::Fps2997, LtcRate::Fps2997Drop,
                         LtcRate::Fps30})
      list.emplace_back(ltcRateInfo(rate).name);
    return list;
  }();
  return names;
}

int ltcChannelInRange(int typed) { return std::clamp(typed, 1, 64); }

void LtcMenu::draw(LtcReader& reader) {
  if (!ImGui::BeginMenu("LTC")) return;
  if (ImGui::IsWindowAppearing()) listed_ = listCaptureDevices();
  LtcSettings settings = reader.settings();
  const LtcSettings before = settings;
  const std::vector<std::string> choices = ltcDeviceChoices(listed_, settings.device);

  ImGui::TextUnformatted("Timecode from LTC audio");
  if (auto chosen = choiceList("Device##ltc", ltcDeviceChoiceIndex(choices, settings.device), choices, 260.0f))
    settings.device = ltcDeviceAtChoice(choices, *chosen);
  int channel = settings.channel;
  ImGui::SetNextItemWidth(120.0f);
  if (ImGui::InputInt("Channel##ltc", &channel)) settings.channel = ltcChannelInRange(channel);
  if (auto chosen = choiceList("Frame rate##ltc", static_cast<std::int32_t>(settings.rate), ltcRateChoices(), 260.0f))
    settings.rate = static_cast<LtcRate>(*chosen);
  helpMarker("29.97 without drop-frame looks like 30 in the signal: pin it here.");
  if (!(settings == before)) reader.configure(settings);

  ImGui::Separator();
  const LtcStatus status = reader.status();
  const std::string text = ltcStatusText(status);
  ImGui::TextUnformatted(text.c_str());
  if (status.signal && !status.timecode.empty()) ImGui::Text("Last frame %s", status.timecode.c_str());
  ImGui::EndMenu();
}

}  // namespace tarvo::ui
