/*
 * Lets the operator build a lens map by pairing typed lens values with an encoder's raw count,
 * then posts it to be saved. Each frame draw() first collects the outcome of an earlier save, then
 * handles the inputs, so that a value added now is already in the curve computed from
 * lensMapPoints. That one curve feeds both the table's colours and the plot, which is why it is
 * computed before either. saveBlockedReason() decides both how the save button looks and whether
 * saveLensMap() posts anything. The chosen encoder is remembered by name, and its list position is
 * worked out again each frame.
 */
#include "ui/lens_map_editor.h"

#include <imgui.h>

#include <algorithm>
#include <chrono>

#include "model/encoder_object.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace tarvo::ui {
namespace {

const std::vector<std::string> kMapTypeLabels{"Focus", "Iris", "Zoom"};
const std::vector<std::string> kMapUnitLabels{"Imperial", "Metric"};

constexpr float kCurveHeight = 180;

// The unit of the values the engine will send, which is what the curve shows.
const char* storedUnit(std::int32_t mapType) {
  switch (mapType) {
    case kMapFocus: return "cm";
    case kMapIris: return "f-stop";
    case kMapZoom: return "mm";
    default: return "";
  }
}

// Marks the two cases the operator has to act on. A point that is left out is not among them; the
// table shows it in the quieter heading colour.
bool standsOut(CurvePointMark mark) {
  return mark == CurvePointMark::kBreaksOrder || mark == CurvePointMark::kRepeatedRaw;
}

ImU32 colour(const ImVec4& c, float alpha = 1.0f) { return ImGui::GetColorU32(ImVec4(c.x, c.y, c.z, c.w * alpha)); }

// "Point 3" or "Points 2, 5" (numbers as the table's rows count them, from 1).
std::string pointList(const std::vector<std::size_t>& indexes) {
  std::string text = indexes.size() == 1 ? "Point " : "Points ";
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(indexes[i] + 1);
  }
  return text;
}

}  // namespace

// mapUnit only matters for focus; iris and zoom have one notation each, and draw() offers the unit
// choice for focus alone.
const char* lensValueHint(std::int32_t mapType, std::int32_t mapUnit) {
  switch (mapType) {
    case kMapFocus: return mapUnit == kUnitImperial ? "feet.inches  e.g. 12.6" : "meters.cm  e.g. 3.50";
    case kMapIris: return "f-stop  e.g. 5.6";
    case kMapZoom: return "focal length  e.g. 50";
    default: return "Lens value";
  }
}

// An empty result means the map can be saved. The checks run in the order the operator meets them,
// and the first that fails supplies the text shown under the button.
std::string saveBlockedReason(const std::vector<LensMapPoint>& points, const char* name) {
  if (points.empty()) return "Add at least one value to save";
  if (name == nullptr || name[0] == '\0') return "Enter a map name to save";
  std::string reason;
  if (!isPlainMapName(name, reason)) return "This name cannot be saved: " + reason;
  return {};
}

// Does nothing when the field is empty or the chosen encoder has gone from the list; in the second
// case the typed text stays, so it can be added once the encoder is back.
void LensMapEditor::addLensMapValue(const EngineSnapshot& view) {
  if (lensValueInput[0] == '\0') return;
  const std::vector<std::string> names = view.encoderNames();
  const std::int32_t position = positionByName(names, encoderName);
  // Position 0 stands both for "None" and for a name that was not found, so the name itself has to
  // tell them apart. Without this test a vanished encoder would record a raw count of 0.
  if (!encoderName.empty() && encoderName != "None" && position == 0) return;  // not in the list now
  const std::int32_t raw = position == 0 ? 0 : view.encoders[static_cast<std::size_t>(position)].rawValue;
  // The point takes both the number and the text as typed, so this has to run before the field is
  // cleared below.
  lensMapPoints.push_back({static_cast<double>(raw), readLeadingNumber(lensValueInput), lensValueInput});
  lensValueInput[0] = '\0';
  saveProblem.clear();
}

void LensMapEditor::saveLensMap(const PostCommand& post, std::int32_t mapType, std::int32_t mapUnit) {
  // Repeats the check made for the button, so the method posts no unusable map whoever calls it.
  if (!saveBlockedReason(lensMapPoints, lensMapNameInput).empty()) return;
  // The command is built from the name and points before they are cleared below. The result
  // arrives later through pendingSave_, which draw() polls.
  pendingSave_ = post(command::SaveLensMap{lensMapNameInput, lensMapPoints, mapType, mapUnit});
  saveProblem.clear();
  lensMapPoints.clear();
  lensMapNameInput[0] = '\0';
}

void LensMapEditor::draw(const AppSnapshot& snapshot, const PostCommand& post, const Choices& choices) {
  const EngineSnapshot& view = snapshot.engine;
  // Waiting zero seconds only asks whether the result is there, so the GUI thread does not block
  // while the save is carried out.
  if (pendingSave_.valid() && pendingSave_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    const CommandResult result = pendingSave_.get();
    saveProblem = result.ok ? std::string() : result.error;
  }
  if (ImGui::InputTextWithHint("##mapName", "Lens map name...", lensMapNameInput, sizeof lensMapNameInput)) {
    saveProblem.clear();
  }
  ImGui::Spacing();

  // The choice shows where the chosen encoder is in the list this frame.
  const std::vector<std::string> encoderNames = view.encoderNames();
  const std::int32_t chosen = positionByName(encoderNames, encoderName);
  // Set from the name every frame: if another encoder appears ahead of the chosen one, the
  // position moves but the choice does not. The name changes only when the operator picks an
  // entry.
  choices.encoder.set(chosen);
  if (choiceList(choices.encoder, encoderNames)) encoderName = nameAtPosition(encoderNames, choices.encoder.get());
  choiceList(choices.mapType, kMapTypeLabels);
  if (choices.mapType.get() == kMapFocus) choiceList(choices.mapUnit, kMapUnitLabels);

  // The chosen encoder's raw value, unless it is not in the list now ("None" reads 0).
  std::optional<double> liveRaw;
  if (encoderName.empty() || chosen != 0) {
    const std::int32_t raw = encoderName.empty() ? 0 : view.encoders[static_cast<std::size_t>(chosen)].rawValue;
    liveRaw = raw;
    ImGui::TextUnformatted("Current raw value:");
    ImGui::SameLine();
    ImGui::TextColored(kAccentColour, "%d", static_cast<int>(raw));
  }
  ImGui::Spacing();

  const std::int32_t mapType = choices.mapType.get();
  const std::int32_t mapUnit = choices.mapUnit.get();
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 110.0f);
  const bool entered = ImGui::InputTextWithHint("##mapValue", lensValueHint(mapType, mapUnit), lensValueInput,
                                                sizeof lensValueInput, ImGuiInputTextFlags_EnterReturnsTrue);
  ImGui::SameLine();
  // Kept in a variable of its own: calling Button inside the condition after "entered ||" would
  // skip drawing it in the frame in which Enter is pressed.
  const bool clicked = ImGui::Button("Add Value", ImVec2(100, 0));
  if (entered || clicked) addLensMapValue(view);
  ImGui::Spacing();

  const LensCurve curve = lensCurve(lensMapPoints, mapType, mapUnit);
  drawPointsTable(curve);
  if (!lensMapPoints.empty()) {
    ImGui::TextUnformatted("Right-click a row to remove it");
    ImGui::Spacing();
  }

  // Evaluated once and kept, because saveLensMap() empties the points and name. Asking again after
  // the button would then give a reason and pop a style that was never pushed.
  const std::string blocked = saveBlockedReason(lensMapPoints, lensMapNameInput);
  // The button is only dimmed and still reports clicks; they have no effect because save is looked
  // at only when nothing blocks it.
  if (!blocked.empty()) ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * 0.4f);
  const bool save = ImGui::Button("Save Map", ImVec2(ImGui::GetContentRegionAvail().x, 40));
  if (blocked.empty()) {
    if (save) saveLensMap(post, mapType, mapUnit);
  } else {
    ImGui::PopStyleVar();
    ImGui::TextUnformatted(blocked.c_str());
  }
  if (!saveProblem.empty()) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(kWaitingColour, "%s", saveProblem.c_str());
    ImGui::PopTextWrapPos();
  }

  // Below the button, so that "Save Map" stays in view in the window's first size while points are
  // captured; the curve is computed from the points as they were before a save this frame.
  if (!lensMapPoints.empty()) {
    ImGui::Spacing();
    drawCurve(curve, liveRaw, mapType);
  }
}

void LensMapEditor::drawPointsTable(const LensCurve& curve) {
  constexpr ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_PadOuterX;
  if (!ImGui::BeginTable("EncoderMapValues", 2, flags)) return;
  ImGui::TableSetupColumn("Raw Value");
  ImGui::TableSetupColumn("Mapped Value");
  ImGui::TableHeadersRow();
  // Removal waits until the table is finished. Erasing inside the loop would shift the later rows
  // under the index and leave them out of step with the curve's points.
  int removeRow = -1;
  for (std::size_t k = 0; k < lensMapPoints.size(); ++k) {
    RowScope row(static_cast<int>(k));
    ImGui::TableNextRow();
    // Row k takes its mark from curve.points[k], so both lists must be in the same order. A row
    // beyond the curve's points is shown as an ordinary one.
    const CurvePointMark mark = k < curve.points.size() ? curve.points[k].mark : CurvePointMark::kInMap;
    const bool tinted = mark != CurvePointMark::kInMap;
    if (tinted) ImGui::PushStyleColor(ImGuiCol_Text, standsOut(mark) ? kWaitingColour : kHeadingColour);
    ImGui::TableSetColumnIndex(0);
    ImGui::Selectable(formatLensNumber(lensMapPoints[k].raw).c_str(), false, ImGuiSelectableFlags_SpanAllColumns);
    // The context menu attaches to the item drawn just before it, so it must directly follow the
    // Selectable, which spans both columns and makes the whole row respond.
    if (ImGui::BeginPopupContextItem("##mapRowCtx")) {
      if (ImGui::MenuItem("Remove")) removeRow = static_cast<int>(k);
      ImGui::EndPopup();
    }
    ImGui::TableSetColumnIndex(1);
    ImGui::TextUnformatted(lensMapPoints[k].typedText().c_str());  // as the operator typed it
    if (tinted) ImGui::PopStyleColor();
  }
  ImGui::EndTable();
  if (removeRow >= 0) {
    lensMapPoints.erase(lensMapPoints.begin() + removeRow);
    saveProblem.clear();
  }
}

// Maps raw counts to x and values to y, then draws from back to front: grid, labels, curve, points
// and live marker. Text that may need wrapping comes last, as ordinary widgets below the plot. The
// curve's raw and value ranges must not be empty, because both mappings divide by them.
void LensMapEditor::drawCurve(const LensCurve& curve, std::optional<double> liveRaw, std::int32_t mapType) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 size(std::max(ImGui::GetContentRegionAvail().x, 120.0f), kCurveHeight);
  ImGui::InvisibleButton("##lensCurve", size);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 end(origin.x + size.x, origin.y + size.y);
  draw->AddRectFilled(origin, end, colour(style.Colors[ImGuiCol_FrameBg]), style.FrameRounding);
  draw->PushClipRect(origin, end, true);

  const float fontSize = ImGui::GetFontSize();
  const float left = origin.x + 64, right = end.x - 14;
  const float top = origin.y + fontSize + 10, bottom = end.y - fontSize - 10;
  // Room above and below for the markers: values from 0 to 100 are drawn on a scale from -6 to
  // 106.
  const double valuePad = (curve.valueTo - curve.valueFrom) * 0.06;
  const double valueFrom = curve.valueFrom - valuePad, valueTo = curve.valueTo + valuePad;
  auto xOf = [&](double raw) {
    return left + static_cast<float>((raw - curve.rawFrom) / (curve.rawTo - curve.rawFrom)) * (right - left);
  };
  auto yOf = [&](double value) {
    return bottom - static_cast<float>((value - valueFrom) / (valueTo - valueFrom)) * (bottom - top);
  };

  // Value grid with labels on the left; the unit of the values the map will send at the top.
  const ImU32 gridColour = colour(style.Colors[ImGuiCol_Separator]);
  const ImU32 labelColour = colour(kHeadingColour);
  for (int i = 0; i <= 3; ++i) {
    // Grid lines sit at thirds of the range without its padding, so values from 0 to 30 are
    // labelled 0, 10, 20 and 30.
    const double value = curve.valueFrom + (curve.valueTo - curve.valueFrom) * i / 3.0;
    const float y = yOf(value);
    draw->AddLine(ImVec2(left, y), ImVec2(right, y), gridColour);
    const std::string label = formatLensNumber(static_cast<float>(value));
    const float width = ImGui::CalcTextSize(label.c_str()).x;
    draw->AddText(ImVec2(left - 8 - width, y - fontSize / 2), labelColour, label.c_str());
  }
  draw->AddText(ImVec2(origin.x + 8, origin.y + 4), labelColour, storedUnit(mapType));

  // Raw counts of the outermost points under the axis.
  double lowestRaw = 0, highestRaw = 0;
  bool anyInMap = false;
  for (const CurvePoint& point : curve.points) {
    if (point.mark == CurvePointMark::kLeftOut) continue;
    // The first point in the map sets both ends; starting from the initial 0 would make 0 the
    // lowest count whenever all the counts are positive.
    lowestRaw = anyInMap ? std::min(lowestRaw, point.raw) : point.raw;
    highestRaw = anyInMap ? std::max(highestRaw, point.raw) : point.raw;
    anyInMap = true;
  }
  if (anyInMap) {
    for (double raw : {lowestRaw, highestRaw}) {
      const std::string label = formatLensNumber(raw);
      const float width = ImGui::CalcTextSize(label.c_str()).x;
      // Centred under its point, but shifted where needed to stay inside the plot's frame.
      const float x = std::clamp(xOf(raw) - width / 2, origin.x + 4, end.x - width - 4);
      draw->AddText(ImVec2(x, bottom + 6), labelColour, label.c_str());
      // With a single distinct count, the second label would be drawn on top of the first.
      if (highestRaw == lowestRaw) break;
    }
  }

  if (curve.usable) {
    std::vector<ImVec2> line;
    line.reserve(curve.samples.size());
    for (const CurveSample& sample : curve.samples) line.emplace_back(xOf(sample.raw), yOf(sample.value));
    draw->AddPolyline(line.data(), static_cast<int>(line.size()), colour(kAccentColour), ImDrawFlags_None, 2.0f);
  }

  for (const CurvePoint& point : curve.points) {
    // Left-out points are drawn too, as hollow rings, so the operator sees where they lie. A point
    // in trouble gets a larger dot with a ring around it, which still shows when the curve runs
    // through it.
    const ImVec2 at(xOf(point.raw), yOf(point.value));
    switch (point.mark) {
      case CurvePointMark::kInMap:
        draw->AddCircleFilled(at, 4.5f, colour(style.Colors[ImGuiCol_Text]));
        break;
      case CurvePointMark::kBreaksOrder:
      case CurvePointMark::kRepeatedRaw:
        draw->AddCircleFilled(at, 5.5f, colour(kWaitingColour));
        draw->AddCircle(at, 10.0f, colour(kWaitingColour), 0, 2.0f);
        break;
      case CurvePointMark::kLeftOut:
        draw->AddCircle(at, 4.5f, colour(kHeadingColour), 0, 1.5f);
        break;
    }
  }

  // The live raw count: where the lens is now, and the value the map will give there.
  if (liveRaw) {
    // Only the line's position is held inside the plot. With a range of 1000 to 5000 and a live
    // count of 6000, the line stands at the right edge while the label still reads 6000, and the
    // value is evaluated at 6000 too.
    const float x = std::clamp(xOf(*liveRaw), left, right);
    draw->AddLine(ImVec2(x, top), ImVec2(x, bottom), colour(kConnectedColour, 0.6f), 1.5f);
    std::string label = "live " + formatLensNumber(*liveRaw);
    if (curve.usable) {
      const double value = curve.spline.evaluate(*liveRaw);
      draw->AddCircleFilled(ImVec2(x, yOf(value)), 5.5f, colour(kConnectedColour));
      label += ": " + formatLensNumber(static_cast<float>(value)) + " " + storedUnit(mapType);
    }
    const float width = ImGui::CalcTextSize(label.c_str()).x;
    draw->AddText(ImVec2(end.x - width - 8, origin.y + 4), colour(kConnectedColour), label.c_str());
  }
  draw->PopClipRect();

  if (hovered && curve.usable) {
    // t is the pointer's share of the axis, held to 0..1 because the hovered area also covers the
    // label margins. Halfway along a range of 1000 to 5000 it gives raw 3000.
    const float t = std::clamp((ImGui::GetIO().MousePos.x - left) / (right - left), 0.0f, 1.0f);
    const double raw = curve.rawFrom + (curve.rawTo - curve.rawFrom) * t;
    ImGui::SetTooltip("raw %s: %s %s", formatLensNumber(raw).c_str(),
                      formatLensNumber(static_cast<float>(curve.spline.evaluate(raw))).c_str(), storedUnit(mapType));
  }

  // What the operator should know before saving.
  std::vector<std::size_t> breaking, repeated;
  // editorIndex, not the position in the curve, is collected, so the numbers in the messages match
  // the table's rows.
  for (const CurvePoint& point : curve.points) {
    if (point.mark == CurvePointMark::kBreaksOrder) breaking.push_back(point.editorIndex);
    if (point.mark == CurvePointMark::kRepeatedRaw) repeated.push_back(point.editorIndex);
  }
  ImGui::PushTextWrapPos(0.0f);
  if (!breaking.empty()) {
    ImGui::TextColored(kWaitingColour, "%s %s the monotone order: the curve turns back there",
                       pointList(breaking).c_str(), breaking.size() == 1 ? "breaks" : "break");
  }
  if (!repeated.empty()) {
    ImGui::TextColored(kWaitingColour, "%s share a raw count: no map can be built from them",
                       pointList(repeated).c_str());
  } else if (!curve.usable) {
    ImGui::TextColored(kHeadingColour, "%s", curve.problem.c_str());
  }
  // The message names point 1 outright, so it relies on the curve's first point being the table's
  // first row.
  if (!curve.points.empty() && curve.points.front().mark == CurvePointMark::kLeftOut) {
    ImGui::TextColored(kHeadingColour, "Point 1 has raw count 0: it goes to the column readers skip, not into the map");
  }
  ImGui::PopTextWrapPos();
}

}  // namespace tarvo::ui
