#include "ui/app_window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/log.h"
#include "platform/termination.h"
#include "platform/utf8_path.h"
#include "ui/frame_pacing.h"
#include "ui/of_app.h"

namespace tarvo {
namespace {

AppWindow* gCurrent = nullptr;

void onGlfwError(int code, const char* text) { logError("Window", "GLFW error " + std::to_string(code) + ": " + text); }

AppWindow* owner(GLFWwindow* window) { return static_cast<AppWindow*>(glfwGetWindowUserPointer(window)); }

// Escape is acted on here, when the event arrives, not by sampling the key once a frame: a press and
// release that both fall between two frames would otherwise be lost. Other keys reach the GUI layer
// through its own callback; a tap shorter than a frame is kept for the next frame (key_taps.h).
void onKey(GLFWwindow* window, int key, int, int action, int) {
  owner(window)->noteInput();
  if (action == GLFW_PRESS) owner(window)->keyTaps().pressed(key);
  if (action == GLFW_RELEASE) owner(window)->keyTaps().released(key);
  if (key == GLFW_KEY_ESCAPE && action == GLFW_PRESS) glfwSetWindowShouldClose(window, GLFW_TRUE);
}

// The rest only mark input for the frame pacing; the GUI back end chains its own handling after them
// (it installs its callbacks later and calls the ones it found).
void onChar(GLFWwindow* window, unsigned int) { owner(window)->noteInput(); }
void onMouseButton(GLFWwindow* window, int, int, int) { owner(window)->noteInput(); }
void onScroll(GLFWwindow* window, double, double) { owner(window)->noteInput(); }
void onCursorPos(GLFWwindow* window, double, double) { owner(window)->noteInput(); }
void onWindowSize(GLFWwindow* window, int, int) { owner(window)->noteInput(); }

}  // namespace

AppWindow::AppWindow() { gCurrent = this; }

AppWindow::~AppWindow() {
  if (guiReady_) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
  }
  if (window_ != nullptr) glfwDestroyWindow(window_);
  glfwTerminate();
  if (gCurrent == this) gCurrent = nullptr;
}

AppWindow& AppWindow::current() { return *gCurrent; }

bool AppWindow::open(int width, int height) {
  glfwSetErrorCallback(onGlfwError);
  // A display that is still coming up (a session just started) refuses connections for a moment.
  bool started = false;
  for (int attempt = 0; attempt < 10 && !started; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    started = glfwInit() == GLFW_TRUE;
  }
  if (!started) {
    logFatal("Window", "Unable to start the window system");
    return false;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  window_ = glfwCreateWindow(width, height, "", nullptr, nullptr);
  if (window_ == nullptr) {
    logFatal("Window", "Unable to open a window with an OpenGL context");
    return false;
  }
  glfwMakeContextCurrent(window_);
  glfwSwapInterval(1);
  // Our callbacks go in first; the GUI back end chains to them.
  glfwSetWindowUserPointer(window_, this);
  glfwSetKeyCallback(window_, onKey);
  glfwSetCharCallback(window_, onChar);
  glfwSetMouseButtonCallback(window_, onMouseButton);
  glfwSetScrollCallback(window_, onScroll);
  glfwSetCursorPosCallback(window_, onCursorPos);
  glfwSetWindowSizeCallback(window_, onWindowSize);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;  // the layout is fixed; nothing to remember between runs
  ImGui_ImplGlfw_InitForOpenGL(window_, true);
  ImGui_ImplOpenGL3_Init("#version 130");
  guiReady_ = true;
  return true;
}

void AppWindow::setTitle(const std::string& title) { glfwSetWindowTitle(window_, title.c_str()); }

void AppWindow::setBackground(int red, int green, int blue) {
  background_[0] = static_cast<float>(red) / 255.0f;
  background_[1] = static_cast<float>(green) / 255.0f;
  background_[2] = static_cast<float>(blue) / 255.0f;
}

void AppWindow::loadFont(const std::filesystem::path& file, float pixels) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    logNotice("Window", "Font " + pathToUtf8(file) + " not found; using the built-in font");
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  ImFont* font = io.Fonts->AddFontFromFileTTF(pathToUtf8(file).c_str(), pixels);
  if (font == nullptr) {
    logWarning("Window", "Unable to load the font " + pathToUtf8(file) + "; using the built-in font");
    return;
  }
  io.FontDefault = font;
}

void AppWindow::run(ofApp& app) {
  app.setup();
  noteInput();  // the first seconds at the full rate, as after any input
  while (glfwWindowShouldClose(window_) == GLFW_FALSE) {
    glfwPollEvents();
    if (terminationRequested()) glfwSetWindowShouldClose(window_, GLFW_TRUE);
    app.update();
    if (!drawable()) {
      // Nothing to show: wake for events (a restore) and for the next update only.
      glfwWaitEventsTimeout(ui::kHiddenWakeSeconds);
      continue;
    }
    const auto frameStart = std::chrono::steady_clock::now();
    drawFrame(app);
    waitForNextFrame(frameStart);
  }
  app.exit();
}

bool AppWindow::drawable() const {
  return glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_FALSE &&
         glfwGetWindowAttrib(window_, GLFW_VISIBLE) == GLFW_TRUE;
}

// The frame's clear: to the fixed windows' background, then the rest back to the window's own
// (ui/backdrop.h explains why).
void AppWindow::clearFrame(const std::vector<ui::BackdropPanel>& panels, int width, int height) {
  if (panels.empty()) {
    glClearColor(background_[0], background_[1], background_[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return;
  }
  const std::uint32_t colour = panels.front().colour;
  const auto channel = [&](int shift) { return static_cast<float>((colour >> shift) & 0xFFu) / 255.0f; };
  glClearColor(channel(0), channel(8), channel(16), channel(24));
  glClear(GL_COLOR_BUFFER_BIT);

  const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
  const int displayWidth = static_cast<int>(static_cast<float>(width) / scale.x);
  const int displayHeight = static_cast<int>(static_cast<float>(height) / scale.y);
  glClearColor(background_[0], background_[1], background_[2], 1.0f);
  glEnable(GL_SCISSOR_TEST);
  for (const ui::PixelRect& gap : ui::backdropGaps(panels, displayWidth, displayHeight)) {
    const int x = static_cast<int>(static_cast<float>(gap.x) * scale.x);
    const int w = static_cast<int>(static_cast<float>(gap.width) * scale.x);
    const int y = static_cast<int>(static_cast<float>(gap.y) * scale.y);
    const int h = static_cast<int>(static_cast<float>(gap.height) * scale.y);
    glScissor(x, height - (y + h), w, h);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}

void AppWindow::drawFrame(ofApp& app) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  ImGuiIO& io = ImGui::GetIO();
  keyTaps_.beforeFrame(io.KeysDown, IM_ARRAYSIZE(io.KeysDown));
  ImGui::NewFrame();
  app.draw();
  popupOpen_ = ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel);
  textFieldActive_ = ImGui::GetIO().WantTextInput;
  itemActive_ = ImGui::IsAnyItemActive();
  ImGui::Render();
  keyTaps_.afterFrame(io.KeysDown, IM_ARRAYSIZE(io.KeysDown));

  int width = 0, height = 0;
  glfwGetFramebufferSize(window_, &width, &height);
  glViewport(0, 0, width, height);
  clearFrame(app.backdrop(), width, height);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  glfwSwapBuffers(window_);
}

void AppWindow::waitForNextFrame(std::chrono::steady_clock::time_point frameStart) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    if (glfwWindowShouldClose(window_) == GLFW_TRUE || terminationRequested()) return;
    const auto now = Clock::now();
    ui::FrameActivity activity;
    activity.secondsSinceInput = std::chrono::duration<double>(now - lastInput_).count();
    activity.popupOpen = popupOpen_;
    activity.textFieldActive = textFieldActive_;
    activity.itemActive = itemActive_;
    const int rate = ui::targetFrameRate(activity, frameRate_);
    const auto due = frameStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    if (now >= due) return;
    // Events that arrive meanwhile are handled here; input among them brings the next frame forward.
    glfwWaitEventsTimeout(std::chrono::duration<double>(due - now).count());
  }
}

}  // namespace tarvo
