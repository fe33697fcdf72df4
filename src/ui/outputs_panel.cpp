#include "ui/outputs_panel.h"

#include <imgui.h>

#include <cstddef>

#include "app/application.h"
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

// List and add row of one sender, through its own addDestination / removeDestination.
template <typename Sender>
void drawDestinations(Sender& sender, const char* contextId, const char* fieldId, char (&buffer)[64],
                      const char* buttonLabel) {
  const std::vector<std::string> destinations(sender.destinations().begin(), sender.destinations().end());
  const int removeRow = drawDestinationList(destinations, contextId);
  if (removeRow >= 0) sender.removeDestination(removeRow);
  if (auto text = drawAddRow(fieldId, buffer, buttonLabel)) sender.addDestination(*text);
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

void OutputsPanel::draw(Application& app, const LiveHealth* health) {
  sectionHeading("OUTPUTS");
  // No engine lock: the destination lists live on the GUI side of each output (the worker sends to
  // resolved copies of them), and the options are parameters.

  if (ImGui::CollapsingHeader("OpenTrackIO")) {
    OpenTrackIOSender& sender = app.openTrackIOSender;
    ImGui::TextUnformatted("OpenTrackIO 1.0.1 lens metadata over UDP");
    parameterSlider(sender.sourceNumber);
    ImGui::Text("Multicast: %s", sender.multicastDestinationText().c_str());
    helpMarker(
        "The SMPTE multicast destination is sent automatically.\n"
        "Additional unicast destinations may be added below.");
    drawDestinations(sender, "##otioctx", "##otioIp", openTrackAddressInput, "Add##otio");
    if (health != nullptr) drawOutputHealth(health->output(sender));
    ImGui::Spacing();
  }

  if (ImGui::CollapsingHeader("OSC")) {
    OscSender& sender = app.oscSender;
    ImGui::TextUnformatted("/tarvo/[camera]/raw and /tarvo/[camera]/mapped [focus][iris][zoom]");
    drawDestinations(sender, "##oscctx", "##oscIp", oscAddressInput, "Add##osc");
    parameterCheckBox(sender.sendAsInteger);
    helpMarker("Multiplies the mapped values by 100 to be sent as an integer, used for Disguise");
    if (health != nullptr) drawOutputHealth(health->output(sender));
    ImGui::Spacing();
  }

  if (ImGui::CollapsingHeader("TARVO 2")) {
    Tarvo2Sender& sender = app.tarvo2Sender;
    ImGui::TextUnformatted("Multicast 236.12.12.12:60608 (always on)");
    drawDestinations(sender, "##tarvo2ctx", "##tarvoIp", tarvoAddressInput, "Add##tarvo");
    if (health != nullptr) drawOutputHealth(health->output(sender));
    ImGui::Spacing();
  }

  if (ImGui::CollapsingHeader("FREED")) {
    FreeDSender& sender = app.freeDSender;
    ImGui::TextUnformatted("FreeD D1: zoom and focus raw counts, iris in the spare bytes");
    helpMarker(
        "One 29-byte D1 message per camera sample to each destination. The camera's FreeD id\n"
        "is its id in the message. Receivers read zoom and focus as raw encoder counts;\n"
        "iris travels in the two spare bytes.");
    drawDestinations(sender, "##freedctx", "##freedIp", freeDAddressInput, "Add##freed");
    if (health != nullptr) drawOutputHealth(health->output(sender));
    ImGui::Spacing();
  }
}

}  // namespace tarvo::ui
