/*
 * Draws the strip in one pass from left to right: the buttons, the optional take controls, then
 * the tick rate and timecode placed by measured width from the right edge. Clicks are only
 * collected in a ToolbarClicks and returned; nothing is started or stopped here. The one thing
 * edited in place is the slate text, through the caller's buffer in TakeBar. Because the items
 * differ in height, their vertical positions are computed from kButtonHeight.
 */
#include "ui/toolbar.h"

#include <imgui.h>

#include <cstdio>

#include "ui/theme.h"

namespace tarvo::ui {
namespace {

constexpr float kButtonHeight = 44;

// Returns the click only; `on` is the caller's state and is not flipped here. The same flag guards
// the three pushes and the pop of three, which must stay equal or ImGui's colour stack becomes
// unbalanced.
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

const ImVec4 kRecordColour{0.80f, 0.12f, 0.12f, 1.0f};
const ImVec4 kRecordHoveredColour{0.95f, 0.25f, 0.25f, 1.0f};

void drawTakeBar(TakeBar& takes, ToolbarClicks& clicks) {
  ImGui::SameLine();
  if (takes.recording) {
    ImGui::PushStyleColor(ImGuiCol_Button, kRecordColour);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kRecordHoveredColour);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, kRecordColour);
  }
  // ImGui takes the button's identity from "###Record" alone. The visible label changes every
  // second during a take, and without the fixed part a press held across such a change would be
  // lost.
  clicks.record = ImGui::Button((recordLabel(takes.recording, takes.elapsedSeconds) + "###Record").c_str(),
                                ImVec2(120, kButtonHeight));
  if (takes.recording) ImGui::PopStyleColor(3);
  ImGui::SameLine();
  // Y at which a line of text sits in the middle of the buttons. Taken before any item here moves
  // the cursor, then reused for the take name, the take number and "PLAYBACK".
  const float textY = ImGui::GetCursorPosY() + (kButtonHeight - ImGui::GetFontSize()) / 2.0f;
  if (takes.recording) {
    ImGui::SetCursorPosY(textY);
    ImGui::TextUnformatted(takes.takeName.c_str());
  } else {
    // The field is centred by its frame height, which includes padding, so textY would place it
    // too low.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kButtonHeight - ImGui::GetFrameHeight()) / 2.0f);
    ImGui::SetNextItemWidth(110);
    if (takes.slate != nullptr) ImGui::InputText("##Slate", takes.slate, takes.slateSize);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Slate");
    ImGui::SameLine();
    ImGui::SetCursorPosY(textY);
    ImGui::Text("T%03d", takes.nextTakeNumber);
    if (!takes.lastError.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", takes.lastError.c_str());
    if (!takes.lastError.empty()) {
      ImGui::SameLine();
      ImGui::TextColored(kRecordHoveredColour, "take stopped");
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", takes.lastError.c_str());
    }
  }
  if (takes.playing) {
    ImGui::SameLine();
    ImGui::SetCursorPosY(textY);
    ImGui::TextColored(kWaitingColour, "PLAYBACK");
  }
}

}  // namespace

std::string recordLabel(bool recording, double elapsedSeconds) {
  if (!recording) return "Record";
  // Drops the fraction and turns zero or negative times into 0. 3725.9 s gives 3725, shown as "REC
  // 01:02:05"; the hours are not wrapped at 24.
  const long total = elapsedSeconds > 0 ? static_cast<long>(elapsedSeconds) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "REC %02ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  return text;
}

std::string timecodeReadout(const std::string& currentTimecode) {
  return currentTimecode.empty() ? std::string("--:--:--:--") : currentTimecode;
}

ToolbarClicks drawToolbar(const std::string& currentTimecode, bool lensMapEditorOpen, bool tessaroPanelOpen,
                          const std::string& tickRate, TakeBar* takes) {
  ToolbarClicks clicks;
  // Kept from before the first button, since the take controls move the cursor vertically and the
  // readout still has to line up with the buttons.
  const float buttonsY = ImGui::GetCursorPosY();
  clicks.mapEncoder = toggleButton("Map Encoder", 160, lensMapEditorOpen);
  ImGui::SameLine();
  clicks.scanCorvanes = ImGui::Button("Scan for Corvanes", ImVec2(190, kButtonHeight));
  ImGui::SameLine();
  clicks.tessaroEncoders = toggleButton("Tessaro Encoders", 180, tessaroPanelOpen);
  // Without a TakeBar the take controls are left out and `record` stays false.
  if (takes != nullptr) drawTakeBar(*takes, clicks);

  const std::string timecode = timecodeReadout(currentTimecode);
  const float width = ImGui::CalcTextSize(("TC  " + timecode).c_str()).x;
  // The tick rate sits left of the readout, which keeps its place at the right end.
  const float rateWidth = tickRate.empty() ? 0.0f : ImGui::CalcTextSize((tickRate + "    ").c_str()).x;
  // Right-aligned by subtracting the measured widths and a 20 pixel margin from the window width.
  // With no tick rate, rateWidth is 0 and this is already the readout's own position.
  ImGui::SameLine(ImGui::GetWindowWidth() - width - rateWidth - 20.0f);
  // Down to the buttons' middle. This runs past the strip's bottom edge, which is why the toolbar
  // window has no scrollbar.
  ImGui::SetCursorPosY(buttonsY + (kButtonHeight - ImGui::GetFontSize()) / 2.0f);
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
