#include "ui/cameras_panel.h"

#include <imgui.h>

#include <mutex>

#include "app/application.h"
#include "engine/encoder_manager.h"
#include "settings/settings_file.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

// One of the focus, iris and zoom cells.
void drawEncoderChoice(Parameter<std::int32_t>& position, std::string& rememberedName,
                       const std::vector<std::string>& encoderNames, const EncoderManager& manager) {
  const std::int32_t shown = encoderPositionShown(position.get(), encoderNames.size());
  if (shown != position.get()) position.set(shown);
  if (choiceList(position, encoderNames)) rememberChosenEncoder(position, rememberedName, manager);
}

}  // namespace

std::optional<std::string> cameraNameToAdd(bool confirmed, const char* field) {
  if (!confirmed || field == nullptr || field[0] == '\0') return std::nullopt;
  return std::string(field);
}

std::int32_t encoderPositionShown(std::int32_t position, std::size_t count) {
  return static_cast<std::int64_t>(position) > static_cast<std::int64_t>(count) - 1 ? 0 : position;
}

void rememberChosenEncoder(const Parameter<std::int32_t>& position, std::string& rememberedName,
                           const EncoderManager& manager) {
  rememberedName = SettingsFile::encoderNameAt(manager, position.get());
}

void removeCameraAt(CameraList& cameras, int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= cameras.size()) return;
  cameras.erase(cameras.begin() + row);
}

void CamerasPanel::draw(Application& app) {
  sectionHeading("CAMERAS");
  ImGui::SetNextItemWidth(280);
  const bool entered = ImGui::InputTextWithHint("##camName", "New camera name...", newCameraNameInput,
                                                sizeof newCameraNameInput, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  const bool clicked = ImGui::Button("Add Camera", ImVec2(120, 0));
  if (auto name = cameraNameToAdd(entered || clicked, newCameraNameInput)) {
    app.addCamera(*name, 0, 0, 0);
    newCameraNameInput[0] = '\0';
  }
  ImGui::Spacing();

  EncoderManager& manager = app.manager;
  std::lock_guard lock(manager.mutex());
  constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX;
  if (!ImGui::BeginTable("Cameras", 5, flags)) return;
  ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Focus", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Iris", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("Zoom", ImGuiTableColumnFlags_WidthStretch, 0.5f);
  ImGui::TableSetupColumn("##remove", ImGuiTableColumnFlags_WidthFixed, 90.0f);
  ImGui::TableHeadersRow();

  const std::vector<std::string>& encoderNames = app.encoderNames;  // the GUI thread's own copy
  int removeRow = -1;
  for (std::size_t i = 0; i < manager.cameras.size(); ++i) {
    Camera& camera = manager.cameras[i];
    RowScope row(static_cast<int>(i));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    parameterTextField(camera.name);
    ImGui::TableSetColumnIndex(1);
    drawEncoderChoice(camera.focusIndex, camera.focusEncoderName, encoderNames, manager);
    ImGui::TableSetColumnIndex(2);
    drawEncoderChoice(camera.irisIndex, camera.irisEncoderName, encoderNames, manager);
    ImGui::TableSetColumnIndex(3);
    drawEncoderChoice(camera.zoomIndex, camera.zoomEncoderName, encoderNames, manager);
    ImGui::TableSetColumnIndex(4);
    if (ImGui::SmallButton("Remove")) removeRow = static_cast<int>(i);
  }
  ImGui::EndTable();
  removeCameraAt(manager.cameras, removeRow);
}

}  // namespace tarvo::ui
