/*
 * Draws the encoder table from a snapshot, one row for each encoder after the first entry, and
 * posts a command for each click or changed setting. The cell helpers draw and report back, as a
 * flag or as optional settings, and drawEncodersPanel does the posting, naming the encoder in
 * every command. Nothing is stored here between frames: each one starts again from the snapshot's
 * values.
 */
#include "ui/encoders_panel.h"

#include <imgui.h>

#include <cstdio>
#include <optional>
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
  // Only the hovered colour really changes; the other two are pushed at their current values. The
  // pop count below must match these three pushes, and popping first leaves the tooltip in the
  // normal style.
  ImGui::PushStyleColor(ImGuiCol_Button, style.Colors[ImGuiCol_Button]);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, style.Colors[ImGuiCol_Button]);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, style.Colors[ImGuiCol_ButtonActive]);
  // The suffix after ## is not displayed, but it keeps the button's id from being empty when the
  // status text is.
  const bool clicked = ImGui::Button((encoder.status + "##status").c_str(), ImVec2(120, 32));
  ImGui::PopStyleColor(3);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Toggle flashing to identify this encoder");
  return clicked;
}

// The smoothing cell: a check box and, while it is on, a button with the minimum cutoff that opens
// the two settings (minimum cutoff in Hz, speed coefficient). The settings as changed this frame, if
// they were.
std::optional<SmoothingSettings> drawSmoothing(const SmoothingSettings& current) {
  // The widgets edit this copy, since the snapshot is read-only. The check box has already updated
  // wanted.on when it is tested below, so the cutoff button comes and goes in the same frame.
  SmoothingSettings wanted = current;
  bool changed = ImGui::Checkbox("##smooth", &wanted.on);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("Smooth this encoder's lens values (One Euro filter): steady when still, no lag when pulled fast.\n"
                      "The raw count is sent as measured.");
  if (wanted.on) {
    ImGui::SameLine();
    char label[48];
    std::snprintf(label, sizeof label, "%.3g Hz##smoothsettings", static_cast<double>(wanted.minCutoff));
    if (ImGui::Button(label)) ImGui::OpenPopup("##smoothing");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("Minimum cutoff %.2f Hz, speed coefficient %.4f", static_cast<double>(wanted.minCutoff),
                        static_cast<double>(wanted.speedCoefficient));
    if (ImGui::BeginPopup("##smoothing")) {
      ImGui::SetNextItemWidth(120.0f);
      // Uses |= and not a short-circuiting ||, which would skip drawing the control once changed
      // is true. A 50-pixel drag at 0.01 a pixel moves the cutoff by 0.5 Hz, within the limits;
      // AlwaysClamp holds typed values to them too.
      changed |= ImGui::DragFloat("Minimum cutoff", &wanted.minCutoff, 0.01f, kMinSmoothingCutoff, kMaxSmoothingCutoff,
                                  "%.2f Hz", ImGuiSliderFlags_AlwaysClamp);
      helpMarker("Lower is steadier while the ring is still");
      ImGui::SetNextItemWidth(120.0f);
      changed |= ImGui::DragFloat("Speed coefficient", &wanted.speedCoefficient, 0.0001f, 0.0f, kMaxSpeedCoefficient,
                                  "%.4f", ImGuiSliderFlags_AlwaysClamp);
      helpMarker("Higher follows a fast pull with less lag (per count a second)");
      ImGui::EndPopup();
    }
  }
  if (!changed) return std::nullopt;
  // One changed setting returns the whole set, and a drag returns it in each frame that moves the
  // value.
  return wanted;
}

}  // namespace

void drawEncodersPanel(const AppSnapshot& snapshot, const PostCommand& post) {
  const EngineSnapshot& view = snapshot.engine;
  sectionHeading("ENCODERS");
  constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX;
  if (!ImGui::BeginTable("Encoders", 5, flags)) return;
  ImGui::TableSetupColumn("Status", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Encoder Name", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch, 0.4f);
  ImGui::TableSetupColumn("Lens Map", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Smoothing", ImGuiTableColumnFlags_WidthStretch, 0.4f);
  ImGui::TableHeadersRow();

  // Entry 0 gets no row, and an empty list ends the loop at once.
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
    // The list works by position but the encoder and the command hold the map's name, so the name
    // is looked up here and a choice is turned back into one.
    const std::int32_t map = positionByName(view.lensMapNames, encoder.lensMapName);
    if (const auto chosen = choiceList("Map", map, view.lensMapNames))
      post(command::SetLensMap{encoder.name, nameAtPosition(view.lensMapNames, *chosen)});
    ImGui::TableSetColumnIndex(4);
    if (const auto smoothing = drawSmoothing(encoder.smoothing)) post(command::SetSmoothing{encoder.name, *smoothing});
  }
  ImGui::EndTable();
}

}  // namespace tarvo::ui
