#include "ui/encoders_panel.h"

#include <imgui.h>

#include <string>
#include <vector>

#include "app/live_health.h"
#include "model/encoder_object.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

// The status button reads the encoder's status word; it keeps the plain button colour when hovered,
// so only a press shows. True when clicked.
bool drawStatusButton(const EncoderView& encoder) {
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_Button]);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, style.Colors[ImGuiCol_Button]);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_ButtonActive]);
  const bool clicked = ImGui::Button((encoder.status + "##status").c_str(), ImVec2(120, 32));
  ImGui::PopStyleColor(3);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Toggle flashing to identify this encoder");
  return clicked;
}

}  // namespace

void drawEncodersPanel(const AppSnapshot& snapshot, const PostCommand& post) {
  const EngineSnapshot& view = snapshot.engine;
  sectionHeading("ENCODERS");
  constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX;
  if (!ImGui::BeginTable("Encoders", 4, flags)) return;
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Encoder Name", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch, 0.4f);
  ImGui::TableSetupColumn("Lens Map", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableHeadersRow();

  for (std::size_t i = 1; i < view.encoders.size(); ++i) {
    const EncoderView& encoder = view.encoders[i];
    ImGui::TableNextRow();
    RowScope row(static_cast<int>(i));
    ImGui::TableSetColumnIndex(0);
    // Every identify notifies the device link, so every click makes one command.
    if (drawStatusButton(encoder)) post(command::Identify{encoder.name});
    ImGui::TableSetColumnIndex(1);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(encoder.name.c_str());
    ImGui::TableSetColumnIndex(2);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(kAccentColour, "%d", static_cast<int>(encoder.rawValue));
    ImGui::SameLine();
    ImGui::TextColored(kHeadingColour, "%s", valuesPerSecondText(snapshot.health.valuesPerSecond(encoder.name)).c_str());
    ImGui::TableSetColumnIndex(3);
    const std::int32_t map = positionByName(view.lensMapNames, encoder.lensMapName);
    if (const auto chosen = choiceList("Map", map, view.lensMapNames))
      post(command::SetLensMap{encoder.name, nameAtPosition(view.lensMapNames, *chosen)});
  }
  ImGui::EndTable();
}

}  // namespace tarvo::ui
