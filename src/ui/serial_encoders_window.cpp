#include "ui/serial_encoders_window.h"

#include <imgui.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "app/application.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tarvo::ui {

std::string serialStatusText(const SerialEncoderStatus& status) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "  %d  (%.1f Hz)", static_cast<int>(status.value),
                static_cast<double>(status.rate));
  return status.label + numbers;
}

const char* serialStatusTooltip(bool connected) { return connected ? "Connected" : "Waiting for device..."; }

const ImVec4& serialStatusColour(bool connected) { return connected ? kConnectedColour : kWaitingColour; }

void drawTessaroPanel(Application& app) {
  SerialEncoderLinks& serial = app.serial;
  std::vector<std::string> choices;
  {
    std::lock_guard lock(app.manager.mutex());
    choices = serial.serialPortChoices;
  }
  choiceList(serial.serialPortChoice, choices);

  if (ImGui::Button("Refresh Ports", ImVec2(140, 32))) serial.refreshSerialPorts();
  ImGui::SameLine();
  if (ImGui::Button("Add Encoder", ImVec2(140, 32))) serial.addSelectedSerialEncoder();

  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  const std::vector<SerialEncoderStatus> rows = serial.getSerialEncoderStatus();
  if (rows.empty()) ImGui::TextUnformatted("No Tessaro encoders configured");

  int removeRow = -1;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    RowScope row(static_cast<int>(i));
    const SerialEncoderStatus& status = rows[i];
    ImGui::TextColored(serialStatusColour(status.connected), "%s", serialStatusText(status).c_str());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", serialStatusTooltip(status.connected));
    ImGui::SameLine();
    if (ImGui::SmallButton("Remove")) removeRow = static_cast<int>(i);
  }
  if (removeRow >= 0) serial.removeSerialEncoder(static_cast<std::size_t>(removeRow));
}

}  // namespace tarvo::ui
