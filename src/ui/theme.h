// The window's look: style sizes and colours, set once at start-up after the GUI layer exists and
// before the font is added, and the few colours the panels use for their own text and buttons.
#pragma once

#include <imgui.h>

namespace tarvo::ui {

// Section headings and disabled text.
inline const ImVec4 kHeadingColour{0.52f, 0.58f, 0.67f, 1.0f};
// Live values: timecode, raw counts.
inline const ImVec4 kAccentColour{0.26f, 0.55f, 0.96f, 1.0f};
// A toolbar button whose window is open.
inline const ImVec4 kToggleOnColour{0.20f, 0.45f, 0.85f, 1.0f};
inline const ImVec4 kToggleOnHoveredColour{0.36f, 0.63f, 1.00f, 1.0f};
inline const ImVec4 kToggleOnPressedColour{0.26f, 0.55f, 0.96f, 1.0f};
// Device states in the serial encoders window.
inline const ImVec4 kConnectedColour{0.35f, 0.85f, 0.45f, 1.0f};
inline const ImVec4 kWaitingColour{1.00f, 0.55f, 0.15f, 1.0f};

// Sets every style size and colour role the window uses on the current GUI context; the roles it
// does not name keep the dark defaults.
void applyTheme();

}  // namespace tarvo::ui
