#include "ui/theme.h"

#include <imgui.h>

namespace tarvo::ui {

void applyTheme() {
  // Dark base; the panels' own sizes and colours are layered on top of it as the panels arrive.
  ImGui::StyleColorsDark();
}

}  // namespace tarvo::ui
