// The widget conventions every panel shares: section headings, help markers, widgets bound to the
// engine's observable parameters, the choice list, and one identity scope per table or list row.
//
// A parameter widget is labelled with the parameter's name; the text after "##" in a name is not
// shown and only keeps the widget's identity unique. Setting a parameter always notifies its
// listeners, even with an unchanged value, so a widget sets it only when the operator acted.
//
// Threads: the GUI thread, inside a GUI frame. Whoever binds a widget to engine state holds the
// manager's lock while drawing it, as the panel's own header says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/parameter.h"

namespace tarvo::ui {

// Longest text a text-parameter field holds (its buffer has one byte more for the terminator).
inline constexpr std::size_t kTextParameterMax = 254;

// The heading text in the heading colour, a separator line and some vertical space.
void sectionHeading(const char* text);

// "(?)" on the same line as the previous widget; hovering it shows `text` wrapped at 35 font sizes.
void helpMarker(const char* text);

// Sliders over the parameter's range ("%d", "%.3f"); a typed-in value is taken as typed, not
// clamped. True when the operator changed the value.
bool parameterSlider(Parameter<std::int32_t>& parameter);
// The same for a value that is not a parameter (a copy of the application's state): the value the
// operator set, if any.
std::optional<std::int32_t> slider(const char* label, std::int32_t value, std::int32_t min, std::int32_t max);
std::optional<float> slider(const char* label, float value, float min, float max);
std::optional<bool> checkBox(const char* label, bool value);
bool parameterSlider(Parameter<float>& parameter);
bool parameterCheckBox(Parameter<bool>& parameter);
// A one-line field of at most kTextParameterMax bytes; every edit sets the parameter. A longer value
// is shown cut at a character boundary and saved cut only once the operator edits it.
bool parameterTextField(Parameter<std::string>& parameter);

// Width of a slider or text field: half the available width when less than 250 pixels are
// available, else `defaultWidth`.
float parameterWidgetWidth(float available, float defaultWidth);

// The list entry a choice value stands for, or nullptr for a value outside the list (negative, at or
// past its end).
const std::string* choiceEntry(std::int32_t value, const std::vector<std::string>& entries);
// A choice list is drawn when its value is not negative and its list is not empty.
bool choiceListShown(std::int32_t value, std::size_t entryCount);

inline constexpr float kChoiceListDefaultWidth = -1;  // 70 % of the available width
// A combo box over `entries` bound to `parameter`: its preview is the entry at the value (empty for a
// value past the end; the value is left as it is), its popup marks and focuses the current entry,
// and choosing an entry sets the parameter to its position. Draws nothing and returns false when the
// value is negative or the list is empty. True when the operator chose an entry.
bool choiceList(Parameter<std::int32_t>& parameter, const std::vector<std::string>& entries,
                float width = kChoiceListDefaultWidth);
// The same for a value that is not a parameter (a copy of the engine's state): the position the
// operator chose, if any. `label` gives the widget its identity (text after "##" is not shown).
std::optional<std::int32_t> choiceList(const char* label, std::int32_t value, const std::vector<std::string>& entries,
                                       float width = kChoiceListDefaultWidth);
// A one-line text field showing `text` (at most 254 characters): the new text after an edit.
std::optional<std::string> textField(const char* label, std::string_view text);

// Pushes a row's index as an identity scope for its lifetime, so equal labels in different rows of a
// table or list do not collide.
class RowScope {
 public:
  explicit RowScope(int row);
  ~RowScope();
  RowScope(const RowScope&) = delete;
  RowScope& operator=(const RowScope&) = delete;
};

// Copies `text` into a buffer of `capacity` bytes (terminator included), cut at a UTF-8 character
// boundary when it does not fit.
void copyToBuffer(std::string_view text, char* buffer, std::size_t capacity);

}  // namespace tarvo::ui
