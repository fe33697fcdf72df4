/*
 * Overwrites the style of the current ImGui context in one pass: the dark preset first, then the
 * pixel sizes, then the colour roles. Nothing is kept here; widgets drawn later read the result
 * from the context. Some roles take the constants of theme.h, so a change there reaches them too;
 * the others are literals and have to be edited here.
 */
#include "ui/theme.h"

namespace tarvo::ui {

void applyTheme() {
  // Has to come first: the preset writes the whole colour table, so a later call would undo the
  // roles set below.
  ImGui::StyleColorsDark();  // base for the roles set nowhere below
  ImGuiStyle& style = ImGui::GetStyle();

  // Sizes in pixels.
  style.WindowPadding = ImVec2(14, 12);
  style.WindowRounding = 8;
  style.WindowBorderSize = 1;
  style.WindowTitleAlign = ImVec2(0.5f, 0.5f);
  style.ChildRounding = 6;
  style.PopupRounding = 6;
  style.ChildBorderSize = 1;
  style.PopupBorderSize = 1;
  // Sets the height of framed widgets: the font size plus 2 x 6 pixels. The toolbar centres its
  // slate field by GetFrameHeight, so it follows a change here.
  style.FramePadding = ImVec2(10, 6);
  style.FrameRounding = 5;
  style.FrameBorderSize = 0;
  style.ItemSpacing = ImVec2(8, 8);
  style.ItemInnerSpacing = ImVec2(6, 6);
  style.CellPadding = ImVec2(8, 6);
  style.IndentSpacing = 18;
  style.ScrollbarSize = 12;
  style.ScrollbarRounding = 8;
  style.GrabMinSize = 10;
  style.GrabRounding = 5;
  style.TabRounding = 5;

  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = ImVec4(0.92f, 0.93f, 0.94f, 1.0f);
  c[ImGuiCol_TextDisabled] = kHeadingColour;
  c[ImGuiCol_WindowBg] = ImVec4(0.106f, 0.113f, 0.136f, 1.0f);
  // Fully transparent, so a child region shows the background of the window around it.
  c[ImGuiCol_ChildBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
  c[ImGuiCol_PopupBg] = ImVec4(0.125f, 0.133f, 0.16f, 1.0f);
  c[ImGuiCol_Border] = ImVec4(1.0f, 1.0f, 1.0f, 0.06f);
  c[ImGuiCol_BorderShadow] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
  c[ImGuiCol_FrameBg] = ImVec4(0.149f, 0.16f, 0.196f, 1.0f);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.19f, 0.205f, 0.25f, 1.0f);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.22f, 0.24f, 0.30f, 1.0f);
  c[ImGuiCol_TitleBg] = ImVec4(0.085f, 0.09f, 0.11f, 1.0f);
  // The same values as WindowBg, so the focused window's title bar blends into its body, while an
  // unfocused one is darker.
  c[ImGuiCol_TitleBgActive] = ImVec4(0.106f, 0.113f, 0.136f, 1.0f);
  c[ImGuiCol_TitleBgCollapsed] = ImVec4(0.085f, 0.09f, 0.11f, 1.0f);
  c[ImGuiCol_MenuBarBg] = ImVec4(0.085f, 0.09f, 0.11f, 1.0f);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
  c[ImGuiCol_ScrollbarGrab] = ImVec4(0.28f, 0.30f, 0.36f, 0.8f);
  c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.36f, 0.39f, 0.46f, 1.0f);
  c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.44f, 0.47f, 0.55f, 1.0f);
  c[ImGuiCol_CheckMark] = kAccentColour;
  c[ImGuiCol_SliderGrab] = kAccentColour;
  c[ImGuiCol_SliderGrabActive] = ImVec4(0.36f, 0.63f, 1.0f, 1.0f);
  c[ImGuiCol_Button] = ImVec4(0.185f, 0.20f, 0.245f, 1.0f);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.24f, 0.265f, 0.33f, 1.0f);
  // The same blue as kToggleOnColour, but written as a literal: a change of that constant reaches
  // neither this role nor TabActive.
  c[ImGuiCol_ButtonActive] = ImVec4(0.20f, 0.45f, 0.85f, 1.0f);
  c[ImGuiCol_Header] = ImVec4(0.18f, 0.195f, 0.24f, 1.0f);
  c[ImGuiCol_HeaderHovered] = ImVec4(0.23f, 0.25f, 0.31f, 1.0f);
  c[ImGuiCol_HeaderActive] = ImVec4(0.26f, 0.285f, 0.35f, 1.0f);
  c[ImGuiCol_Separator] = ImVec4(1.0f, 1.0f, 1.0f, 0.08f);
  c[ImGuiCol_SeparatorHovered] = kAccentColour;
  c[ImGuiCol_SeparatorActive] = ImVec4(0.36f, 0.63f, 1.0f, 1.0f);
  c[ImGuiCol_ResizeGrip] = ImVec4(1.0f, 1.0f, 1.0f, 0.1f);
  c[ImGuiCol_ResizeGripHovered] = kAccentColour;
  c[ImGuiCol_ResizeGripActive] = ImVec4(0.36f, 0.63f, 1.0f, 1.0f);
  c[ImGuiCol_Tab] = ImVec4(0.149f, 0.16f, 0.196f, 1.0f);
  c[ImGuiCol_TabHovered] = ImVec4(0.36f, 0.63f, 1.0f, 1.0f);
  c[ImGuiCol_TabActive] = ImVec4(0.20f, 0.45f, 0.85f, 1.0f);
  c[ImGuiCol_TableHeaderBg] = ImVec4(0.14f, 0.15f, 0.185f, 1.0f);
  c[ImGuiCol_TableBorderStrong] = ImVec4(1.0f, 1.0f, 1.0f, 0.1f);
  c[ImGuiCol_TableBorderLight] = ImVec4(1.0f, 1.0f, 1.0f, 0.05f);
  c[ImGuiCol_TableRowBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.0f);
  c[ImGuiCol_TableRowBgAlt] = ImVec4(1.0f, 1.0f, 1.0f, 0.03f);
  // The accent's values at alpha 0.35, so the field's background still shows through the
  // selection.
  c[ImGuiCol_TextSelectedBg] = ImVec4(0.26f, 0.55f, 0.96f, 0.35f);
  c[ImGuiCol_DragDropTarget] = kAccentColour;
  c[ImGuiCol_NavHighlight] = kAccentColour;
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.0f, 0.0f, 0.0f, 0.55f);
}

}  // namespace tarvo::ui
