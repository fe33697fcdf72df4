/*
 * Draws the row that adds a camera and the table of cameras, reading a snapshot and posting a
 * command for each edit. The choice lists work by position, and a chosen position is turned back
 * into a name before it is posted. The rules for the new name, the shown encoder and the lens
 * readout need no GUI calls and sit in functions of their own, which CamerasPanel::draw applies as
 * it lays out the rows.
 */
#include "ui/cameras_panel.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>

#include "model/encoder_object.h"
#include "ui/widgets.h"

namespace tarvo::ui {

std::optional<std::string> cameraNameToAdd(bool confirmed, const char* field) {
  if (!confirmed || field == nullptr || field[0] == '\0') return std::nullopt;
  return std::string(field);
}

std::int32_t encoderPositionShown(std::int32_t position, std::size_t count) {
  // The signed 64-bit arithmetic matters for an empty list: count - 1 is then -1, where an
  // unsigned count would wrap to a huge value. With 4 names position 3 stays and 4 becomes 0; a
  // negative position passes through unchanged.
  return static_cast<std::int64_t>(position) > static_cast<std::int64_t>(count) - 1 ? 0 : position;
}

std::vector<std::string> lensFileNames(const EngineSnapshot& view) {
  std::vector<std::string> names{"None"};
  for (const LensFileView& file : view.lensFiles) names.push_back(file.name);
  return names;
}

namespace {

// "None" first, then the files; a chosen file that is not there (removed, or not read yet) shows by
// its name, marked, and stays chosen until the operator picks another.
void drawLensFileChoice(const CameraView& camera, const std::vector<std::string>& names, const PostCommand& post) {
  std::int32_t shown = 0;
  // Points at the shared list or at withMissing, which is declared out here so that it outlives
  // the branch and is still there for choiceList.
  const std::vector<std::string>* entries = &names;
  std::vector<std::string> withMissing;
  if (!camera.lensFileName.empty()) {
    // Starting past "None" keeps a lens file of that very name from matching the first entry.
    const auto found = std::find(names.begin() + 1, names.end(), camera.lensFileName);
    if (found != names.end()) {
      shown = static_cast<std::int32_t>(found - names.begin());
    } else {
      withMissing = names;
      withMissing.push_back(camera.lensFileName + " (missing)");
      shown = static_cast<std::int32_t>(withMissing.size() - 1);
      entries = &withMissing;
    }
  }
  if (auto chosen = choiceList("##lensFile", shown, *entries)) {
    // With 3 names the missing entry sits at position 3, which fails the size test, so its marked
    // label is never posted as a file name. "None" posts an empty name.
    if (*chosen != shown && static_cast<std::size_t>(*chosen) < names.size())
      post(command::SetLensFile{camera.id, *chosen == 0 ? std::string() : names[static_cast<std::size_t>(*chosen)]});
  }
}

}  // namespace

std::string lensValueText(const CameraView& camera, LensAxis axis) {
  const auto a = static_cast<std::size_t>(axis);
  if (camera.positions[a] <= 0) return {};
  if (!camera.mapped[a]) return "raw " + std::to_string(camera.raw[a]) + " (no lens map)";
  const double value = camera.value[a];
  char text[48];
  switch (axis) {
    // Focus values count in centimetres, so 250 reads "2.50 m". The limit is tested before
    // rounding, so 99.96 still reads "100.0 cm".
    case LensAxis::Focus:
      if (value >= 100.0) std::snprintf(text, sizeof text, "%.2f m", value / 100.0);
      else std::snprintf(text, sizeof text, "%.1f cm", value);
      break;
    case LensAxis::Iris: std::snprintf(text, sizeof text, "f/%.1f", value); break;
    case LensAxis::Zoom: std::snprintf(text, sizeof text, "%.1f mm", value); break;
  }
  return text;
}

void CamerasPanel::draw(const AppSnapshot& snapshot, const PostCommand& post) {
  const EngineSnapshot& view = snapshot.engine;
  sectionHeading("CAMERAS");
  ImGui::SetNextItemWidth(280);
  const bool entered = ImGui::InputTextWithHint("##camName", "New camera name...", newCameraNameInput,
                                                sizeof newCameraNameInput, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  const bool clicked = ImGui::Button("Add Camera", ImVec2(120, 0));
  if (auto name = cameraNameToAdd(entered || clicked, newCameraNameInput)) {
    post(command::AddCamera{*name});
    // Ending the string at its first byte empties the field; this happens only after a post, so
    // unconfirmed text stays between frames.
    newCameraNameInput[0] = '\0';
  }
  ImGui::Spacing();

  constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX;
  if (!ImGui::BeginTable("Cameras", 6, flags)) return;
  ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Focus", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Iris", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Zoom", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Lens File", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("##remove", ImGuiTableColumnFlags_WidthFixed, 90.0f);
  ImGui::TableHeadersRow();

  const std::vector<std::string> encoderNames = view.encoderNames();
  constexpr const char* kAxisIds[] = {"##focus", "##iris", "##zoom"};
  const std::vector<std::string> lensFileChoices = lensFileNames(snapshot.engine);
  for (std::size_t i = 0; i < view.cameras.size(); ++i) {
    const CameraView& camera = view.cameras[i];
    RowScope row(static_cast<int>(i));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    if (auto name = textField("##name", camera.name)) post(command::RenameCamera{camera.id, *name});
    for (LensAxis axis : kLensAxes) {
      const auto a = static_cast<std::size_t>(axis);
      // The axis number picks the array entry, the widget id and the column, which is one further
      // on because the name holds column 0. kAxisIds must therefore follow LensAxis's numbering.
      ImGui::TableSetColumnIndex(static_cast<int>(a) + 1);
      // Chosen by name: the camera keeps it while its encoder is away, and "None" clears it.
      const std::int32_t shown = encoderPositionShown(camera.positions[a], encoderNames.size());
      if (auto chosen = choiceList(kAxisIds[a], shown, encoderNames))
        post(command::AssignEncoder{camera.id, axis, nameAtPosition(encoderNames, *chosen)});
      const std::string readout = lensValueText(camera, axis);
      if (!readout.empty()) ImGui::TextDisabled("%s", readout.c_str());
    }
    ImGui::TableSetColumnIndex(4);
    drawLensFileChoice(camera, lensFileChoices, post);
    ImGui::TableSetColumnIndex(5);
    // Removal only posts a command; the loop goes on over the same const snapshot, so no later row
    // is skipped.
    if (ImGui::SmallButton("Remove")) post(command::RemoveCamera{camera.id});
  }
  ImGui::EndTable();
}

}  // namespace tarvo::ui
