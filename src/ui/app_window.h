// The window and the main loop: a GLFW window with an OpenGL context, Dear ImGui on top of it, and the
// set-up / update / draw / exit order of the application object. The loop keeps its own frame-rate
// cap: vsync does not throttle under a virtual display or on every driver. It draws at the set rate
// while the operator works and at a lower rate otherwise, and draws nothing while the window is
// iconified or hidden (ui/frame_pacing.h); the application's update runs in every case. Between
// frames it waits for window events, so input is answered at once.
//
// The loop ends when the window is closed, Escape is pressed or the process is asked to terminate;
// all take the same way out (exit()).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ui/backdrop.h"
#include "ui/key_taps.h"

struct GLFWwindow;

namespace tarvo {

class ofApp;

class AppWindow {
 public:
  AppWindow();
  ~AppWindow();
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  // Opens the window (windowed, with an OpenGL context) and the GUI layer; false when it cannot.
  bool open(int width, int height);
  // set-up, then update and draw each frame, exit at the end.
  void run(ofApp& app);

  void setFrameRate(int framesPerSecond) { frameRate_ = framesPerSecond; }
  void setTitle(const std::string& title);
  void setBackground(int red, int green, int blue);
  // Adds a TrueType font as the GUI's default; a missing file keeps the built-in font.
  void loadFont(const std::filesystem::path& file, float pixels);

  static AppWindow& current();

  // Any keyboard, mouse or window-size event: keeps the full frame rate for a while.
  void noteInput() { lastInput_ = std::chrono::steady_clock::now(); }
  ui::KeyTaps& keyTaps() { return keyTaps_; }

 private:
  bool drawable() const;
  void drawFrame(ofApp& app);
  void clearFrame(const std::vector<ui::BackdropPanel>& panels, int width, int height);
  // Waits for events until the next frame is due at the rate the frame's activity asks for.
  void waitForNextFrame(std::chrono::steady_clock::time_point frameStart);

  GLFWwindow* window_ = nullptr;
  int frameRate_ = 60;
  float background_[3] = {0.0f, 0.0f, 0.0f};
  bool guiReady_ = false;
  std::chrono::steady_clock::time_point lastInput_{};
  // Seen at the end of the last frame: a popup or menu open, a text field or another widget held.
  bool popupOpen_ = false;
  bool textFieldActive_ = false;
  bool itemActive_ = false;
  ui::KeyTaps keyTaps_;
};

}  // namespace tarvo
