/*
 * Draws one collapsible section per output and one for the inputs, from the application's
 * snapshot. The output sections share a list with a "Remove" popup and an add row; the inputs
 * reuse that list with numbers turned into text and parse what is typed back into a number.
 * Additions and removals leave as commands, so the lists change only when a later snapshot shows
 * them. The only state kept here is the text in the add fields.
 */
#include "ui/outputs_panel.h"

#include <imgui.h>

#include <charconv>
#include <cstddef>

#include "app/live_health.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

// One line under an output's section: the health text in the heading colour, or in the waiting
// colour while datagrams are dropped or sends fail.
void drawOutputHealth(const OutputHealth& health) {
  // The text goes through "%s" because TextColored() takes a format string; a percent sign in it
  // would otherwise be read as a conversion.
  ImGui::TextColored(outputTroubled(health) ? kWaitingColour : kHeadingColour, "%s", outputHealthText(health).c_str());
}

// The field and its "Add" button; the text to add, if any, and the field emptied for it.
std::optional<std::string> drawAddRow(const char* fieldId, char (&buffer)[64], const char* buttonLabel) {
  // The field leaves 70 pixels of the row for the 60-pixel button and the gap before it.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 70.0f);
  const bool entered = ImGui::InputTextWithHint(fieldId, "IP:PORT", buffer, sizeof buffer,
                                                ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  const bool clicked = ImGui::Button(buttonLabel, ImVec2(60, 0));
  // Enter in the field and a click on the button count alike. The text is copied out before the
  // buffer is emptied, so clearing the field does not touch the result.
  auto text = destinationToAdd(entered || clicked, buffer);
  if (text) buffer[0] = '\0';
  return text;
}

// A number typed into an add row; nothing for text that is not a whole number.
std::optional<std::int32_t> numberToAdd(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::int32_t value = 0;
  const char* begin = text->c_str();
  const char* end = begin + text->size();
  while (begin < end && *begin == ' ') ++begin;
  // from_chars() does not skip leading blanks, which is why the loop above does, and it reports a
  // number too large for 32 bits as an error: " 6301" gives 6301, "99999999999" gives nothing.
  const auto [stop, ec] = std::from_chars(begin, end, value);
  if (ec != std::errc{} || stop == begin) return std::nullopt;
  return value;
}

std::optional<std::string> drawNumberAddRow(const char* fieldId, char (&buffer)[64], const char* hint,
                                            const char* buttonLabel) {
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 70.0f);
  // CharsDecimal lets through signs, points and * or / besides digits, so the text still has to
  // pass numberToAdd().
  const bool entered = ImGui::InputTextWithHint(fieldId, hint, buffer, sizeof buffer,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CharsDecimal);
  ImGui::SameLine();
  const bool clicked = ImGui::Button(buttonLabel, ImVec2(60, 0));
  auto text = destinationToAdd(entered || clicked, buffer);
  // The field is emptied before numberToAdd() sees the text, so an entry it turns down, such as
  // "-", disappears as well.
  if (text) buffer[0] = '\0';
  return text;
}

std::vector<std::string> numberTexts(const std::vector<std::int32_t>& numbers) {
  // The order is kept and nothing is left out, so a row in the drawn list is also the position in
  // the number list.
  std::vector<std::string> texts;
  for (const std::int32_t n : numbers) texts.push_back(std::to_string(n));
  return texts;
}

// List and add row of one output; its health line last.
void drawDestinations(const OutputView& output, const PostCommand& post, const char* contextId, const char* fieldId,
                      char (&buffer)[64], const char* buttonLabel) {
  // The row is a position in this frame's snapshot; the command names the destination by its text,
  // so it does not rely on that position when it is applied later.
  const int removeRow = drawDestinationList(output.destinations, contextId);
  if (removeRow >= 0)
    post(command::RemoveDestination{output.kind, output.destinations[static_cast<std::size_t>(removeRow)]});
  if (auto text = drawAddRow(fieldId, buffer, buttonLabel)) post(command::AddDestination{output.kind, *text});
}

}  // namespace

std::optional<std::string> destinationToAdd(bool confirmed, const char* field) {
  // An unconfirmed, null or empty field adds nothing. Other text is passed on as typed, with no
  // check of its form here.
  if (!confirmed || field == nullptr || field[0] == '\0') return std::nullopt;
  return std::string(field);
}

int drawDestinationList(const std::vector<std::string>& destinations, const char* contextId) {
  // The row is only noted while the loop runs and returned afterwards, so the list is drawn to its
  // end. Rows count from 0 and -1 stands for no removal, which is why callers test for >= 0.
  int removeRow = -1;
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    // The popup has the same contextId in each row, and two equal destinations would share a label
    // too; the row number is what keeps their ImGui identities apart.
    RowScope row(static_cast<int>(i));
    ImGui::Selectable(destinations[i].c_str(), false);
    // The popup belongs to the item drawn last, so this call has to follow the Selectable
    // directly.
    if (ImGui::BeginPopupContextItem(contextId)) {
      if (ImGui::MenuItem("Remove")) removeRow = static_cast<int>(i);
      ImGui::EndPopup();
    }
  }
  return removeRow;
}

// Goes through the sections in a fixed order; a collapsed one draws nothing and posts nothing in
// that frame. The parts after "##" in the labels are not shown but give ImGui separate identities
// for fields and buttons that look the same, such as the "Add" buttons.
void OutputsPanel::draw(const AppSnapshot& view, const PostCommand& post) {
  sectionHeading("OUTPUTS");
  const OutputsView& outputs = view.outputs;

  if (ImGui::CollapsingHeader("OpenTrackIO")) {
    const OutputView& output = outputs.output(OutputKind::OpenTrackIO);
    ImGui::TextUnformatted("OpenTrackIO 1.0.1 lens metadata over UDP");
    const RangedValue<std::int32_t>& source = outputs.openTrackIOSourceNumber;
    // The range comes from the snapshot along with the value, and a command is posted only when
    // slider() hands back a number.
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

  if (ImGui::CollapsingHeader("INPUTS: FREED AND OPENTRACKIO")) {
    const InputsView& inputs = view.inputs;
    ImGui::TextUnformatted("FreeD D1 in, on UDP ports");
    helpMarker(
        "Cameras and trackers that send FreeD D1 to this machine: each camera id gives the encoders\n"
        "\"FreeD <id> Zoom\", \"FreeD <id> Focus\" and, when the spare bytes are used, \"FreeD <id> Iris\".");
    // The ports are drawn as text, but the removal takes the number at the same position: with
    // ports {6301, 6302}, removing row 1 posts 6302.
    const std::vector<std::string> ports = numberTexts(inputs.freeDPorts);
    const int removePort = drawDestinationList(ports, "##freedinctx");
    if (removePort >= 0) post(command::RemoveFreeDInputPort{inputs.freeDPorts[static_cast<std::size_t>(removePort)]});
    if (auto port = numberToAdd(drawNumberAddRow("##freedInPort", freeDPortInput, "PORT", "Add##freedin")))
      post(command::AddFreeDInputPort{*port});

    ImGui::TextUnformatted("OpenTrackIO in, source numbers (239.135.1.N:55555)");
    helpMarker(
        "Lens encoders from OpenTrackIO senders become \"OTIO <camera label> Focus/Iris/Zoom\".\n"
        "This server's own OpenTrackIO output is never taken in.");
    const std::vector<std::string> sources = numberTexts(inputs.openTrackIOSources);
    const int removeSource = drawDestinationList(sources, "##otioinctx");
    if (removeSource >= 0)
      post(command::RemoveOpenTrackIOInputSource{inputs.openTrackIOSources[static_cast<std::size_t>(removeSource)]});
    // "1-200" is only the hint shown in the empty field; the number is posted as parsed, without a
    // range check here.
    if (auto number = numberToAdd(drawNumberAddRow("##otioInSource", otioSourceInput, "1-200", "Add##otioin")))
      post(command::AddOpenTrackIOInputSource{*number});
    // Port 0 stands for no unicast port: the line and its button are left out then, and "Remove"
    // posts 0 to get there. Unlike the lists above there is a single port, so the row below sets
    // it instead of adding one.
    if (inputs.openTrackIOPort != 0) {
      ImGui::Text("Unicast port %d", static_cast<int>(inputs.openTrackIOPort));
      ImGui::SameLine();
      if (ImGui::SmallButton("Remove##otioinport")) post(command::SetOpenTrackIOInputPort{0});
    }
    if (auto port = numberToAdd(drawNumberAddRow("##otioInPort", otioPortInput, "UNICAST PORT", "Set##otioinport")))
      post(command::SetOpenTrackIOInputPort{*port});

    for (const InputSocketView& socket : inputs.sockets) {
      // A socket that is not open shows its error in place of the rates, and the loop goes on to
      // the next one.
      if (!socket.open) {
        ImGui::TextColored(kWaitingColour, "%s: %s", socket.label.c_str(), socket.error.c_str());
        continue;
      }
      // A rejected rate above zero is enough for the waiting colour, even while other datagrams
      // are received.
      ImGui::TextColored(socket.rejectedPerSecond > 0 ? kWaitingColour : kHeadingColour,
                         "%s: %.0f received/s, %.0f rejected/s", socket.label.c_str(), socket.receivedPerSecond,
                         socket.rejectedPerSecond);
    }
    ImGui::Spacing();
  }
}

}  // namespace tarvo::ui
