/*
 * Thin wrappers over ImGui in two layers. The value layer takes a copy of the current value and
 * returns the new one only in a frame in which the user changed it, otherwise nothing. The
 * parameter layer feeds a Parameter's name, value and limits into it, calls set only on such a
 * change, and reports that as a bool. Since widgets are labelled by the parameter's name, two with
 * the same name in one ID scope would collide; RowScope separates repeated rows.
 */
#include "ui/widgets.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/utf8.h"
#include "ui/theme.h"

namespace tarvo::ui {
namespace {

// Width rule of the parameter widgets; nothing to set when the default width applies.
void nextParameterWidgetWidth() {
  const float available = ImGui::GetContentRegionAvail().x;
  // Applies to the next widget only, so it has to be called directly before it.
  if (available < 250.0f) ImGui::SetNextItemWidth(available * 0.5f);
}

// Ranges for a parameter built without one. ImGui's integer sliders take at most half the type's
// range.
constexpr std::int32_t kFallbackIntMin = 0, kFallbackIntMax = 100;
constexpr float kFallbackFloatMin = 0.0f, kFallbackFloatMax = 1.0f;

}  // namespace

void sectionHeading(const char* text) {
  ImGui::TextColored(kHeadingColour, "%s", text);
  ImGui::Separator();
  ImGui::Spacing();
}

void helpMarker(const char* text) {
  ImGui::SameLine();
  ImGui::TextDisabled("(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 35.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
}

// The width rule as a plain calculation without ImGui: 200 available gives 100, while 250 or more
// gives defaultWidth.
float parameterWidgetWidth(float available, float defaultWidth) {
  return available < 250.0f ? available * 0.5f : defaultWidth;
}

std::optional<std::int32_t> slider(const char* label, std::int32_t value, std::int32_t min, std::int32_t max) {
  nextParameterWidgetWidth();
  // ImGui edits the local copy of `value`; the caller's own value stays untouched until it acts on
  // the result.
  if (!ImGui::SliderInt(label, &value, min, max, "%d")) return std::nullopt;
  return value;
}

std::optional<float> slider(const char* label, float value, float min, float max) {
  nextParameterWidgetWidth();
  if (!ImGui::SliderFloat(label, &value, min, max, "%.3f")) return std::nullopt;
  return value;
}

std::optional<bool> checkBox(const char* label, bool value) {
  if (!ImGui::Checkbox(label, &value)) return std::nullopt;
  return value;
}

bool parameterSlider(Parameter<std::int32_t>& parameter) {
  // Each limit falls back on its own: a parameter with only a maximum of 50 gets the range 0 to
  // 50.
  const auto value = slider(parameter.name().c_str(), parameter.get(), parameter.min().value_or(kFallbackIntMin),
                            parameter.max().value_or(kFallbackIntMax));
  if (value) parameter.set(*value);
  return value.has_value();
}

bool parameterSlider(Parameter<float>& parameter) {
  const auto value = slider(parameter.name().c_str(), parameter.get(), parameter.min().value_or(kFallbackFloatMin),
                            parameter.max().value_or(kFallbackFloatMax));
  if (value) parameter.set(*value);
  return value.has_value();
}

bool parameterCheckBox(Parameter<bool>& parameter) {
  const auto value = checkBox(parameter.name().c_str(), parameter.get());
  if (value) parameter.set(*value);
  return value.has_value();
}

bool parameterTextField(Parameter<std::string>& parameter) {
  const std::optional<std::string> edited = textField(parameter.name().c_str(), parameter.get());
  if (edited) parameter.set(*edited);
  return edited.has_value();
}

// Edits a fresh copy of `text` each frame and returns the whole new text on a change. Text beyond
// kTextParameterMax bytes is cut when copied in, so an edit returns the shortened text.
std::optional<std::string> textField(const char* label, std::string_view text) {
  std::array<char, kTextParameterMax + 1> buffer{};
  copyToBuffer(text, buffer.data(), buffer.size());
  nextParameterWidgetWidth();
  if (!ImGui::InputText(label, buffer.data(), buffer.size())) return std::nullopt;
  // Built from the pointer, so the string ends at the terminator and not at the end of the array.
  return std::string(buffer.data());
}

const std::string* choiceEntry(std::int32_t value, const std::vector<std::string>& entries) {
  if (value < 0 || static_cast<std::size_t>(value) >= entries.size()) return nullptr;
  return &entries[static_cast<std::size_t>(value)];
}

// A negative value hides the list altogether, whereas one past the end still shows it: value 5
// with three entries draws an empty preview from which a valid entry can be picked.
bool choiceListShown(std::int32_t value, std::size_t entryCount) { return value >= 0 && entryCount > 0; }

bool choiceList(Parameter<std::int32_t>& parameter, const std::vector<std::string>& entries, float width) {
  const std::optional<std::int32_t> chosen = choiceList(parameter.name().c_str(), parameter.get(), entries, width);
  if (chosen) parameter.set(*chosen);
  return chosen.has_value();
}

std::optional<std::int32_t> choiceList(const char* label, std::int32_t value, const std::vector<std::string>& entries,
                                       float width) {
  if (!choiceListShown(value, entries.size())) return std::nullopt;
  const std::string* current = choiceEntry(value, entries);
  // kChoiceListDefaultWidth is a marker rather than a width: passed unchanged, it stands for 70%
  // of the available width.
  ImGui::SetNextItemWidth(width == kChoiceListDefaultWidth ? ImGui::GetContentRegionAvail().x * 0.7f : width);
  if (!ImGui::BeginCombo(label, current != nullptr ? current->c_str() : "")) return std::nullopt;
  std::optional<std::int32_t> chosen;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries with equal text would otherwise share one ImGui identity; the index keeps them
    // apart.
    RowScope row(static_cast<int>(i));
    const bool selected = static_cast<std::size_t>(value) == i;
    // Picking the entry that is already current is reported too, so callers may receive an
    // unchanged value.
    if (ImGui::Selectable(entries[i].c_str(), selected)) chosen = static_cast<std::int32_t>(i);
    if (selected) ImGui::SetItemDefaultFocus();
  }
  // Needed only after BeginCombo returned true, which is why the closed list returns before the
  // loop.
  ImGui::EndCombo();
  return chosen;
}

// Pushes in the constructor and pops in the destructor, so the ID stack stays balanced even when a
// loop body is left early. The object must be a named local; a temporary would pop at once.
RowScope::RowScope(int row) { ImGui::PushID(row); }
RowScope::~RowScope() { ImGui::PopID(); }

void copyToBuffer(std::string_view text, char* buffer, std::size_t capacity) {
  // With no capacity there is no room even for the terminator, and capacity - 1 would wrap around
  // to a huge number.
  if (capacity == 0) return;
  // Asks for at most capacity - 1 bytes, which leaves room for the terminator: a buffer of 64
  // takes up to 63 bytes of text.
  const std::size_t n = utf8PrefixLength(text, capacity - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace tarvo::ui
