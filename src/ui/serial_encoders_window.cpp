/*
 * Draws the panel from the snapshot's SerialView and keeps nothing between frames: a click becomes
 * a posted command, so the rows and the port choice change only when a later snapshot shows them
 * changed. The three small functions turn one row's state into its text, tooltip and colour, and
 * the row loop puts them together.
 */
#include "ui/serial_encoders_window.h"

#include <imgui.h>

#include <cstdio>
#include <vector>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace tarvo::ui {

std::string serialStatusText(const SerialRowView& status) {
  char numbers[64];
  // Only the two numbers pass through the fixed buffer; the label is joined as a string, so its
  // length does not matter.
  std::snprintf(numbers, sizeof numbers, "  %d  (%.1f Hz)", static_cast<int>(status.value),
                static_cast<double>(status.rate));
  return status.label + numbers;
}

const char* serialStatusTooltip(bool connected) { return connected ? "Connected" : "Waiting for device..."; }

const ImVec4& serialStatusColour(bool connected) { return connected ? kConnectedColour : kWaitingColour; }

void drawTessaroPanel(const AppSnapshot& view, const PostCommand& post) {
  const SerialView& serial = view.serial;
  if (auto chosen = choiceList(serial.portChoiceLabel.c_str(), serial.portChoice, serial.portChoices))
    post(command::ChooseSerialPort{serial.portChoices[static_cast<std::size_t>(*chosen)]});

  if (ImGui::Button("Refresh Ports", ImVec2(140, 32))) post(command::RefreshSerialPorts{});
  ImGui::SameLine();
  if (ImGui::Button("Add Encoder", ImVec2(140, 32))) post(command::AddChosenSerialPort{});

  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  const std::vector<SerialRowView>& rows = serial.rows;
  if (rows.empty()) ImGui::TextUnformatted("No Tessaro encoders configured");

  for (std::size_t i = 0; i < rows.size(); ++i) {
    RowScope row(static_cast<int>(i));
    const SerialRowView& status = rows[i];
    ImGui::TextColored(serialStatusColour(status.connected), "%s", serialStatusText(status).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", serialStatusTooltip(status.connected));
    ImGui::SameLine();
    // The row is named by its port, not its index, so the command does not depend on this frame's
    // row order.
    if (ImGui::SmallButton("Remove")) post(command::RemoveSerialPort{status.port});
  }
}

}  // namespace tarvo::ui
