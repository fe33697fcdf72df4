#include "ui/encoders_panel.h"

#include <imgui.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/encoder_manager.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

// The status button reads the encoder's status word (the visible part of `identify`'s name); it keeps
// the plain button colour when hovered, so only a press shows.
void drawStatusButton(EncoderObject& encoder) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_Button]);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, style.Colors[ImGuiCol_Button]);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_ButtonActive]);
  // Every set notifies, so every click calls blink once.
  if (ImGui::Button(encoder.identify.name().c_str(), ImVec2(120, 32))) encoder.identify.set(true);
  ImGui::PopStyleColor(3);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Toggle flashing to identify this encoder");
}

}  // namespace

void drawEncodersPanel(EncoderManager& manager) {
  sectionHeading("ENCODERS");
  std::lock_guard lock(manager.mutex());
  constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX;
  if (!ImGui::BeginTable("Encoders", 4, flags)) return;
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Encoder Name", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch, 0.4f);
  ImGui::TableSetupColumn("Lens Map", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableHeadersRow();

  const std::vector<std::string> lensMapNames = manager.lensMaps.names();
  for (std::size_t i = 1; i < manager.encoders.size(); ++i) {
    EncoderObject& encoder = *manager.encoders[i];
    ImGui::TableNextRow();
    RowScope row(static_cast<int>(i));
    ImGui::TableSetColumnIndex(0);
    drawStatusButton(encoder);
    ImGui::TableSetColumnIndex(1);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(encoder.name.c_str());
    ImGui::TableSetColumnIndex(2);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(kAccentColour, "%d", static_cast<int>(encoder.rawValue.get()));
    ImGui::TableSetColumnIndex(3);
    // A position past a reloaded, shorter list shows an empty box and keeps its value.
    choiceList(encoder.lensMap, lensMapNames);
  }
  ImGui::EndTable();
}

}  // namespace tarvo::ui
