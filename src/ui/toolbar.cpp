#include "ui/toolbar.h"

#include <imgui.h>

#include "ui/theme.h"

namespace tarvo::ui {
namespace {

constexpr float kButtonHeight = 44;

bool toggleButton(const char* label, float width, bool on) {
  if (on) {
    ImGui::PushStyleColor(ImGuiCol_Button, kToggleOnColour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kToggleOnHoveredColour);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kToggleOnPressedColour);
  }
  const bool clicked = ImGui::Button(label, ImVec2(width, kButtonHeight));
  if (on) ImGui::PopStyleColor(3);
  return clicked;
}

}  // namespace

std::string timecodeReadout(const std::string& currentTimecode) {
  return currentTimecode.empty() ? std::string("--:--:--:--") : currentTimecode;
}

ToolbarClicks drawToolbar(const std::string& currentTimecode, bool lensMapEditorOpen, bool tessaroPanelOpen,
                          const std::string& tickRate) {
  ToolbarClicks clicks;
  clicks.mapEncoder = toggleButton("Map Encoder", 160, lensMapEditorOpen);
  ImGui::SameLine();
  clicks.scanCorvanes = ImGui::Button("Scan for Corvanes", ImVec2(190, kButtonHeight));
  ImGui::SameLine();
  clicks.tessaroEncoders = toggleButton("Tessaro Encoders", 180, tessaroPanelOpen);

  const std::string timecode = timecodeReadout(currentTimecode);
  const float width = ImGui::CalcTextSize(("TC  " + timecode).c_str()).x;
  // The tick rate sits left of the readout, which keeps its place at the right end.
  const float rateWidth = tickRate.empty() ? 0.0f : ImGui::CalcTextSize((tickRate + "    ").c_str()).x;
  ImGui::SameLine(ImGui::GetWindowWidth() - width - rateWidth - 20.0f);
  // Down to the buttons' middle. This runs past the strip's bottom edge, which is why the toolbar
  // window has no scrollbar.
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kButtonHeight - ImGui::GetFontSize()) / 2.0f);
  if (!tickRate.empty()) {
    ImGui::TextColored(kHeadingColour, "%s", tickRate.c_str());
    ImGui::SameLine(ImGui::GetWindowWidth() - width - 20.0f);
  }
  ImGui::TextUnformatted("TC");
  ImGui::SameLine();
  ImGui::TextColored(kAccentColour, "%s", timecode.c_str());
  return clicks;
}

}  // namespace tarvo::ui
