#include "ui/takes_window.h"

#include <imgui.h>

#include <cstdio>
#include <string>

#include "platform/paths.h"
#include "ui/theme.h"

namespace tarvo::ui {

void TakesWindow::draw(Application& app) {
  if (stale_) {
    takes_ = listTakes(takesFolder());
    stale_ = false;
  }
  ImGui::TextColored(kHeadingColour, "%s", takesFolder().string().c_str());
  if (ImGui::Button("Refresh")) stale_ = true;
  if (app.player.playing()) {
    ImGui::SameLine();
    if (ImGui::Button("Stop Playback")) app.stopPlayback();
  }
  ImGui::Separator();
  if (takes_.empty()) ImGui::TextUnformatted("No takes yet: \"Record\" in the toolbar records one.");
  for (std::size_t i = 0; i < takes_.size(); ++i) {
    const TakeEntry& take = takes_[i];
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Button("Play Take")) app.playTake(take.jsonl);
    ImGui::SameLine();
    std::string cameras;
    for (const std::string& camera : take.cameras) cameras += (cameras.empty() ? "" : ", ") + camera;
    char length[32];
    std::snprintf(length, sizeof length, "%.1f s", take.seconds);
    ImGui::Text("%s   %s   %s", take.name.c_str(), length, cameras.c_str());
    ImGui::PopID();
  }
}

}  // namespace tarvo::ui
