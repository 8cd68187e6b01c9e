// The reference: a plain GLFW + Dear ImGui + OpenGL 3 window that draws one line of text
// with ImGui's own font and sleeps in glfwWaitEventsTimeout between frames. With a third
// argument "picture" it also draws, under the text, one opaque 1920 × 1080 picture covering
// the window and swaying by a fraction of a pixel each frame: the least any window showing a
// moving full-window picture draws, whatever it keeps between frames.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "idle_report.hpp"

int main(int argc, char** argv) {
  double idle_seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  double frame_interval = argc > 2 ? std::atof(argv[2]) : 0.4;
  bool picture = argc > 3 && std::strcmp(argv[3], "picture") == 0;
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  // As large in pixels as the launcher's window on a desktop of any scale.
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1120, 680, "baseline", nullptr, nullptr);
  if (window == nullptr) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");

  GLuint picture_texture = 0;
  if (picture) {
    constexpr int W = 1920, H = 1080;
    std::vector<std::uint8_t> pixels(std::size_t(W) * H * 4);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        std::uint8_t* p = &pixels[(std::size_t(y) * W + x) * 4];
        p[0] = std::uint8_t(x * 255 / W);
        p[1] = std::uint8_t(y * 255 / H);
        p[2] = std::uint8_t((x ^ y) & 0xFF);
        p[3] = 255;
      }
    glGenTextures(1, &picture_texture);
    glBindTexture(GL_TEXTURE_2D, picture_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }

  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  long frames = 0;  // frames shown while idle
  std::optional<Clock::time_point> first_at, idle_from;
  while (!glfwWindowShouldClose(window)) {
    double frame_start = glfwGetTime();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    if (picture_texture != 0) {
      // Covers the window with 4 % to spare, moved as the launcher's hero picture sways.
      ImVec2 size = ImGui::GetIO().DisplaySize;
      float t = float(ImGui::GetTime());
      float h = size.y * 1.04f, w = h * 16.0f / 9.0f;
      ImVec2 at((size.x - w) * 0.58f + 1.2f * std::sin(0.33f * t),
                (size.y - h) * 0.5f + 1.6f * std::sin(0.6f * t));
      ImGui::GetBackgroundDrawList()->AddImage(reinterpret_cast<ImTextureID>(std::intptr_t(picture_texture)),
                                               at, ImVec2(at.x + w, at.y + h));
    }
    ImGui::GetBackgroundDrawList()->AddText(ImVec2(20, 20), IM_COL32(246, 233, 207, 255), "One line of text");
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.03f, 0.027f, 0.094f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    if (!first_at) {
      bench::report_first_frame();
      first_at = Clock::now();
      if (idle_seconds <= 0) break;
    } else if (idle_from) {
      ++frames;
    }
    if (!idle_from && since(*first_at) >= bench::SETTLE_SECONDS) {
      bench::start_idle();
      idle_from = Clock::now();
    } else if (idle_from && since(*idle_from) > idle_seconds) {
      bench::report_idle(frames);
      break;
    }
    // Frames start every frame_interval, however long each took to draw.
    glfwWaitEventsTimeout(std::max(0.0, frame_interval - (glfwGetTime() - frame_start)));
  }
  if (picture_texture != 0) glDeleteTextures(1, &picture_texture);
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
