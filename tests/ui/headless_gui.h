// A GUI context without a window or renderer: font atlas built, the window's theme applied, frames run
// on demand with input fed through ImGuiIO, the way the window's back end feeds it. Items are found by
// their identity (the same hashing of window, labels and row indexes the panels push) and clicked
// with the mouse where they were drawn.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/theme.h"

namespace tarvo::test {

class HeadlessGui {
 public:
  using Draw = std::function<void()>;
  using IdPart = std::variant<const char*, int>;

  explicit HeadlessGui(float width = 1280, float height = 840) {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(width, height);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h);  // builds the atlas
    // Key codes as the window's back end maps them (GLFW key numbers).
    io.KeyMap[ImGuiKey_Enter] = kEnterKey;
    io.KeyMap[ImGuiKey_Backspace] = 259;
    io.KeyMap[ImGuiKey_Escape] = 256;
    ui::applyTheme();
  }
  ~HeadlessGui() { ImGui::DestroyContext(context_); }
  HeadlessGui(const HeadlessGui&) = delete;
  HeadlessGui& operator=(const HeadlessGui&) = delete;

  void setDisplaySize(float width, float height) { ImGui::GetIO().DisplaySize = ImVec2(width, height); }

  void frame(const Draw& draw) {
    ImGui::NewFrame();
    draw();
    ImGui::Render();
  }
  // Runs one frame that draws `content` inside the window `windowName` and returns the text it drew,
  // in drawing order (the GUI's own text log, which ends with the window).
  std::string windowText(const char* windowName, const Draw& content) {
    ImGui::NewFrame();
    ImGui::Begin(windowName);
    ImGui::LogToBuffer();
    content();
    std::string text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
    ImGui::End();
    ImGui::Render();
    return text;
  }
  void frames(const Draw& draw, int count) {
    for (int i = 0; i < count; ++i) frame(draw);
  }

  // The identity of an item: the window's, then each label or row index pushed on the way to it.
  static ImGuiID idOf(const char* windowName, const std::vector<IdPart>& path) {
    ImGuiID id = ImHashStr(windowName);
    for (const IdPart& part : path) {
      if (const char* const* label = std::get_if<const char*>(&part)) {
        id = ImHashStr(*label, 0, id);
      } else {
        const int row = std::get<int>(part);
        id = ImHashData(&row, sizeof row, id);
      }
    }
    return id;
  }

  // Where the item `id` of window `windowName` is drawn: the first point of a grid over the window
  // where the mouse hovers it. Nothing when no point does (item not drawn).
  std::optional<ImVec2> locate(const Draw& draw, const char* windowName, ImGuiID id, float step = 6) {
    frame(draw);
    ImGuiWindow* window = ImGui::FindWindowByName(windowName);
    if (window == nullptr) return std::nullopt;
    const ImVec2 from = window->Pos, size = window->Size;
    ImGuiIO& io = ImGui::GetIO();
    for (float y = from.y + 2; y < from.y + size.y; y += step) {
      for (float x = from.x + 2; x < from.x + size.x; x += step) {
        io.MousePos = ImVec2(x, y);
        frame(draw);
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }

  // Presses and releases a mouse button at `at`, one frame each, then lets one more frame pass.
  void click(const Draw& draw, ImVec2 at, int button = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    frame(draw);
    io.MouseDown[button] = true;
    frame(draw);
    io.MouseDown[button] = false;
    frame(draw);
  }

  // Finds and clicks an item; false when it is not drawn.
  bool clickItem(const Draw& draw, const char* windowName, ImGuiID id, int button = 0) {
    const auto at = locate(draw, windowName, id);
    if (!at) return false;
    click(draw, *at, button);
    return true;
  }

  void type(const Draw& draw, const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    frame(draw);
  }

  // Enter held for two frames, as a finger holds it across frames.
  void pressEnter(const Draw& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[kEnterKey] = true;
    frames(draw, 2);
    io.KeysDown[kEnterKey] = false;
    frame(draw);
  }

  static constexpr int kEnterKey = 257;

 private:
  ImGuiContext* context_ = nullptr;
};

}  // namespace tarvo::test
