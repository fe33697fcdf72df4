#include "ui/outputs_panel.h"

#include <imgui.h>

#include <cstddef>

#include "app/live_health.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

// One line under an output's section: the health text in the heading colour, or in the waiting
// colour while datagrams are dropped or sends fail.
void drawOutputHealth(const OutputHealth& health) {
  ImGui::TextColored(outputTroubled(health) ? kWaitingColour : kHeadingColour, "%s", outputHealthText(health).c_str());
}

// The field and its "Add" button; the text to add, if any, and the field emptied for it.
std::optional<std::string> drawAddRow(const char* fieldId, char (&buffer)[64], const char* buttonLabel) {
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 70.0f);
  const bool entered = ImGui::InputTextWithHint(fieldId, "IP:PORT", buffer, sizeof buffer,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  const bool clicked = ImGui::Button(buttonLabel, ImVec2(60, 0));
  auto text = destinationToAdd(entered || clicked, buffer);
  if (text) buffer[0] = '\0';
  return text;
}

// List and add row of one output; its health line last.
void drawDestinations(const OutputView& output, const PostCommand& post, const char* contextId, const char* fieldId,
                      char (&buffer)[64], const char* buttonLabel) {
  const int removeRow = drawDestinationList(output.destinations, contextId);
  if (removeRow >= 0)
    post(command::RemoveDestination{output.kind, output.destinations[static_cast<std::size_t>(removeRow)]});
  if (auto text = drawAddRow(fieldId, buffer, buttonLabel)) post(command::AddDestination{output.kind, *text});
}

}  // namespace

std::optional<std::string> destinationToAdd(bool confirmed, const char* field) {
  if (!confirmed || field == nullptr || field[0] == '\0') return std::nullopt;
  return std::string(field);
}

int drawDestinationList(const std::vector<std::string>& destinations, const char* contextId) {
  int removeRow = -1;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    RowScope row(static_cast<int>(i));
    ImGui::Selectable(destinations[i].c_str(), false);
    if (ImGui::BeginPopupContextItem(contextId)) {
      if (ImGui::MenuItem("Remove")) removeRow = static_cast<int>(i);
      ImGui::EndPopup();
    }
  }
  return removeRow;
}

void OutputsPanel::draw(const AppSnapshot& view, const PostCommand& post) {
  sectionHeading("OUTPUTS");
  const OutputsView& outputs = view.outputs;

  if (ImGui::CollapsingHeader("OpenTrackIO")) {
    const OutputView& output = outputs.output(OutputKind::OpenTrackIO);
    ImGui::TextUnformatted("OpenTrackIO 1.0.1 lens metadata over UDP");
    const RangedValue<std::int32_t>& source = outputs.openTrackIOSourceNumber;
    if (auto number = slider(source.label.c_str(), source.value, source.min, source.max))
      post(command::SetOpenTrackIOSourceNumber{*number});
    ImGui::Text("Multicast: %s", outputs.openTrackIOMulticast.c_str());
    helpMarker(
        "The SMPTE multicast destination is sent automatically.\n"
        "Additional unicast destinations may be added below.");
    drawDestinations(output, post, "##otioctx", "##otioIp", openTrackAddressInput, "Add##otio");
    drawOutputHealth(output.health);
    ImGui::Spacing();
  }

  if (ImGui::CollapsingHeader("OSC")) {
    const OutputView& output = outputs.output(OutputKind::Osc);
    ImGui::TextUnformatted("/tarvo/[camera]/raw and /tarvo/[camera]/mapped [focus][iris][zoom]");
    drawDestinations(output, post, "##oscctx", "##oscIp", oscAddressInput, "Add##osc");
    if (auto on = checkBox(outputs.oscSendAsIntegerLabel.c_str(), outputs.oscSendAsInteger))
      post(command::SetOscSendAsInteger{*on});
    helpMarker("Multiplies the mapped values by 100 to be sent as an integer, used for Disguise");
    drawOutputHealth(output.health);
    ImGui::Spacing();
  }

  if (ImGui::CollapsingHeader("TARVO 2")) {
    const OutputView& output = outputs.output(OutputKind::Tarvo2);
    ImGui::TextUnformatted("Multicast 236.12.12.12:60608 (always on)");
    drawDestinations(output, post, "##tarvo2ctx", "##tarvoIp", tarvoAddressInput, "Add##tarvo");
    drawOutputHealth(output.health);
    ImGui::Spacing();
  }

  if (ImGui::CollapsingHeader("FREED")) {
    const OutputView& output = outputs.output(OutputKind::FreeD);
    ImGui::TextUnformatted("FreeD D1: zoom and focus raw counts, iris in the spare bytes");
    helpMarker(
        "One 29-byte D1 message per camera sample to each destination. The camera's FreeD id\n"
        "is its id in the message. Receivers read zoom and focus as raw encoder counts;\n"
        "iris travels in the two spare bytes.");
    drawDestinations(output, post, "##freedctx", "##freedIp", freeDAddressInput, "Add##freed");
    drawOutputHealth(output.health);
    ImGui::Spacing();
  }
}

}  // namespace tarvo::ui
