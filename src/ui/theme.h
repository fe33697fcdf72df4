// The window's look: style sizes and colours, set once at start-up after the GUI layer exists and
// before the font is added.
#pragma once

namespace tarvo::ui {

void applyTheme();

}  // namespace tarvo::ui
