/*
 * Draws the lens files as a table and, below it, the lens plot of one camera. draw() settles on
 * that camera in steps: the remembered id, else the first camera with a plot available, else the
 * first camera. A pick from the list overrides this within the same frame, and the result is
 * written back to camera_. Only a camera whose plot is available reaches drawPlot(), which relies
 * on that check. There both curves share the zoom axis, but each is scaled to its own values.
 */
#include "ui/lens_files_window.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/theme.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

constexpr float kPlotHeight = 200.0f;
const ImVec4 kK1Colour{0.95f, 0.62f, 0.25f, 1.0f};

// alpha scales the colour's own opacity, and GetColorU32 multiplies in the style's global alpha as
// well, so the plot fades along with the widgets around it.
ImU32 colour(const ImVec4& c, float alpha = 1.0f) { return ImGui::GetColorU32(ImVec4(c.x, c.y, c.z, c.w * alpha)); }

// Joins whichever parts are filled in, without stray spaces: make "A", model "B" and serial "7"
// give "A B #7", a serial alone gives "#7", and nothing at all gives an empty cell.
std::string lensName(const LensFileView& file) {
  std::string name;
  for (const std::string* part : {&file.make, &file.model}) {
    if (part->empty()) continue;
    if (!name.empty()) name += ' ';
    name += *part;
  }
  if (!file.serialNumber.empty()) name += (name.empty() ? "#" : " #") + file.serialNumber;
  return name;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) out += (out.empty() ? "" : ", ") + text;
  return out;
}

void drawFileTable(const std::vector<LensFileView>& files) {
  if (files.empty()) {
    ImGui::TextDisabled("No lens files. Put <name>.csv files in the folder and press Reload Files.");
    return;
  }
  constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX;
  // EndTable may only follow a BeginTable that returned true, hence the early return.
  if (!ImGui::BeginTable("LensFiles", 4, flags)) return;
  ImGui::TableSetupColumn("File", ImGuiTableColumnFlags_WidthStretch, 0.3f);
  ImGui::TableSetupColumn("Grid", ImGuiTableColumnFlags_WidthFixed, 70.0f);
  ImGui::TableSetupColumn("Lens", ImGuiTableColumnFlags_WidthStretch, 0.3f);
  ImGui::TableSetupColumn("Columns / why not used", ImGuiTableColumnFlags_WidthStretch, 0.6f);
  ImGui::TableHeadersRow();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const LensFileView& file = files[i];
    RowScope row(static_cast<int>(i));
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::TextUnformatted(file.name.c_str());
    ImGui::TableSetColumnIndex(1);
    if (file.usable) ImGui::Text("%d x %d", file.zoomCount, file.focusCount);
    ImGui::TableSetColumnIndex(2);
    ImGui::TextUnformatted(lensName(file).c_str());
    ImGui::TableSetColumnIndex(3);
    if (file.usable) {
      ImGui::TextWrapped("%s", file.columns.empty() ? "(no value columns)" : joined(file.columns).c_str());
    } else {
      ImGui::PushStyleColor(ImGuiCol_Text, kWaitingColour);
      // The problem text goes through "%s" so that a percent sign in it is printed and not read as
      // a format.
      ImGui::TextWrapped("Not used: %s", file.problem.c_str());
      ImGui::PopStyleColor();
    }
  }
  ImGui::EndTable();
}

}  // namespace

void LensFilesWindow::draw(const AppSnapshot& view, const PostCommand& post) {
  if (ImGui::Button("Reload Files")) post(command::ReloadLensFiles{});
  ImGui::SameLine();
  ImGui::TextDisabled("%s", view.lensFileFolder.c_str());
  ImGui::Spacing();
  drawFileTable(view.engine.lensFiles);
  ImGui::Spacing();
  sectionHeading("PLOT");

  const std::vector<CameraView>& cameras = view.engine.cameras;
  // The camera is looked up by id each frame, because its position in the list can change between
  // snapshots and an iterator or index would then point at another camera.
  auto chosen = std::find_if(cameras.begin(), cameras.end(), [&](const CameraView& c) { return c.id == camera_; });
  if (chosen == cameras.end())
    chosen = std::find_if(cameras.begin(), cameras.end(), [](const CameraView& c) { return c.lensPlot.available; });
  if (chosen == cameras.end()) chosen = cameras.begin();
  if (chosen == cameras.end()) {
    ImGui::TextDisabled("No cameras.");
    return;
  }
  std::vector<std::string> names;
  for (const CameraView& camera : cameras) names.push_back(camera.name.empty() ? "(no name)" : camera.name);
  // The list is known not to be empty from here on, so chosen points at a real camera and its
  // distance from the start is a valid index into names, which is built in the same order.
  const auto position = static_cast<std::int32_t>(chosen - cameras.begin());
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted("Camera");
  ImGui::SameLine();
  if (auto picked = choiceList("##plotCamera", position, names, 240.0f)) {
    chosen = cameras.begin() + *picked;
  }
  // A fallback is stored too, so it sticks: once a camera was taken because it had a plot, it
  // stays the choice even if an earlier camera gets one later. With no cameras the old id is kept,
  // and the same camera is found again if it returns.
  camera_ = chosen->id;
  if (!chosen->lensPlot.available) {
    ImGui::TextDisabled(chosen->lensFileName.empty() ? "This camera has no lens file."
                                                     : "This camera's lens file is not usable or not there.");
    return;
  }
  drawPlot(chosen->lensPlot);
}

void LensFilesWindow::drawPlot(const LensPlotView& plot) {
  ImGui::Text("Against zoom at focus %.1f cm (%s).", static_cast<double>(plot.focusCm),
              plot.hasPoint ? "the camera's focus" : "infinity");
  if (plot.hasFocalLength) {
    ImGui::SameLine();
    ImGui::TextColored(kAccentColour, "focal length (mm)");
  }
  if (plot.hasK1) {
    ImGui::SameLine();
    ImGui::TextColored(kK1Colour, "k1");
  }
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 160.0f), kPlotHeight);
  // Drawing through the draw list does not move the layout cursor; this item reserves the plot's
  // area so that whatever follows is placed below it.
  ImGui::InvisibleButton("##lensFilePlot", size);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 end(origin.x + size.x, origin.y + size.y);
  draw->AddRectFilled(origin, end, colour(style.Colors[ImGuiCol_FrameBg]), style.FrameRounding);
  draw->PushClipRect(origin, end, true);
  const float fontSize = ImGui::GetFontSize();
  const float left = origin.x + 64, right = end.x - 64;
  const float top = origin.y + 10, bottom = end.y - fontSize - 12;
  const std::vector<float>& zooms = plot.zoomsMm;
  // Needs at least one zoom, and the zooms in rising order, since the first and last are taken as
  // the ends of the axis.
  const float zoomFrom = zooms.front(), zoomTo = zooms.back();
  // A file with a single zoom has no width to scale by, so its point goes to the middle instead of
  // dividing by zero.
  auto xOf = [&](float zoom) {
    return zoomTo > zoomFrom ? left + (zoom - zoomFrom) / (zoomTo - zoomFrom) * (right - left) : (left + right) / 2;
  };
  const ImU32 gridColour = colour(style.Colors[ImGuiCol_Separator]);
  const ImU32 labelColour = colour(kHeadingColour);
  // One buffer serves all the labels, including those drawn inside curve(); each text must be
  // handed to AddText before the next snprintf overwrites it.
  char text[32];
  for (int i = 0; i <= 4; ++i) {
    const float y = top + (bottom - top) * static_cast<float>(i) / 4;
    draw->AddLine(ImVec2(left, y), ImVec2(right, y), gridColour);
  }
  std::snprintf(text, sizeof text, "%.4g mm", static_cast<double>(zoomFrom));
  draw->AddText(ImVec2(left, bottom + 4), labelColour, text);
  std::snprintf(text, sizeof text, "%.4g mm", static_cast<double>(zoomTo));
  draw->AddText(ImVec2(right - ImGui::CalcTextSize(text).x, bottom + 4), labelColour, text);

  // Each curve on its own scale: focal length labelled on the left, k1 on the right.
  // The focal length drawn wider, so it shows beside k1 where the two run together.
  auto curve = [&](const std::vector<float>& values, const ImVec4& tint, bool labelsLeft, bool marked, float mark,
                   float thickness) {
    float from = *std::min_element(values.begin(), values.end());
    float to = *std::max_element(values.begin(), values.end());
    // The camera's own value can lie outside the listed values, so the scale is widened to keep
    // its dot inside the plot.
    if (marked) {
      from = std::min(from, mark);
      to = std::max(to, mark);
    }
    // Values from 20 to 70 get a pad of 4 and a scale from 16 to 74. A flat curve at 50 gets a pad
    // of 5, and one at 0 gets 0.001, so yOf never divides by zero.
    const float pad = to > from ? (to - from) * 0.08f : std::max(std::abs(from) * 0.1f, 0.001f);
    from -= pad;
    to += pad;
    auto yOf = [&](float value) { return bottom - (value - from) / (to - from) * (bottom - top); };
    // Taking the pad off again labels the real lowest and highest values, not the padded ends of
    // the scale.
    for (float value : {from + pad, to - pad}) {
      std::snprintf(text, sizeof text, "%.4g", static_cast<double>(value));
      const float x = labelsLeft ? origin.x + 6 : right + 6;
      draw->AddText(ImVec2(x, yOf(value) - fontSize / 2), colour(tint, 0.85f), text);
    }
    std::vector<ImVec2> line;
    for (std::size_t i = 0; i < values.size() && i < zooms.size(); ++i) line.emplace_back(xOf(zooms[i]), yOf(values[i]));
    if (line.size() > 1) draw->AddPolyline(line.data(), static_cast<int>(line.size()), colour(tint), ImDrawFlags_None, thickness);
    // A single value cannot form a polyline, so it is shown as a level line across the plot.
    if (line.size() == 1) draw->AddLine(ImVec2(left, line[0].y), ImVec2(right, line[0].y), colour(tint), thickness);
    if (marked) draw->AddCircleFilled(ImVec2(xOf(plot.pointZoomMm), yOf(mark)), 5.5f, colour(tint));
  };
  if (plot.hasFocalLength) curve(plot.focalLengthsMm, kAccentColour, true, plot.hasPoint, plot.pointFocalLengthMm, 5.0f);
  if (plot.hasK1) curve(plot.k1s, kK1Colour, false, plot.hasPoint, plot.pointK1, 2.0f);
  if (plot.hasPoint) {
    const float x = xOf(plot.pointZoomMm);
    draw->AddLine(ImVec2(x, top), ImVec2(x, bottom), colour(kConnectedColour, 0.6f), 1.5f);
    std::snprintf(text, sizeof text, "%.4g mm", static_cast<double>(plot.pointZoomMm));
    // Near the right edge the label is pulled back so that it ends at the plot's border instead of
    // being cut off.
    draw->AddText(ImVec2(std::min(x + 4, right - ImGui::CalcTextSize(text).x), top), colour(kConnectedColour), text);
  }
  draw->PopClipRect();
  if (!plot.hasFocalLength && !plot.hasK1) ImGui::TextDisabled("The file has neither focal_length_mm nor k1.");
}

}  // namespace tarvo::ui
