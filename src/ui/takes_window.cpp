#include "ui/takes_window.h"

#include <imgui.h>

#include <cstdio>
#include <string>

#include "ui/theme.h"

namespace tarvo::ui {

void TakesWindow::draw(const AppSnapshot& view, const PostCommand& post) {
  if (stale_) {
    post(command::RefreshTakes{});
    stale_ = false;
  }
  const TakeView& take = view.take;
  ImGui::TextColored(kHeadingColour, "%s", take.folder.c_str());
  if (ImGui::Button("Refresh")) stale_ = true;
  if (take.playing || take.loading) {
    ImGui::SameLine();
    if (ImGui::Button("Stop Playback")) post(command::StopPlayback{});
    ImGui::SameLine();
    // The take is read on its own thread; it plays once enough of it is in.
    ImGui::Text(take.loading ? "Loading %s..." : "Playing %s", take.playName.c_str());
  }
  // Why the last take could not play, and how the last take ended when it did not end well (stopped
  // early, or a file of it not written): wrapped, since the reasons name files.
  ImGui::PushStyleColor(ImGuiCol_Text, kWaitingColour);
  ImGui::PushTextWrapPos(0.0f);
  if (!take.playing && !take.loading && !take.playError.empty())
    ImGui::TextWrapped("Cannot play: %s", take.playError.c_str());
  if (!take.recording && !take.lastError.empty())
    ImGui::TextWrapped("%s: %s", take.takeName.c_str(), take.lastError.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::Separator();
  if (take.takes.empty()) ImGui::TextUnformatted("No takes yet: \"Record\" in the toolbar records one.");
  for (std::size_t i = 0; i < take.takes.size(); ++i) {
    const TakeListEntry& entry = take.takes[i];
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Button("Play Take")) post(command::PlayTake{entry.file});
    ImGui::SameLine();
    std::string cameras;
    for (const std::string& camera : entry.cameras) cameras += (cameras.empty() ? "" : ", ") + camera;
    char length[32];
    std::snprintf(length, sizeof length, "%.1f s", entry.seconds);
    ImGui::Text("%s   %s   %s", entry.name.c_str(), length, cameras.c_str());
    ImGui::PopID();
  }
}

}  // namespace tarvo::ui
