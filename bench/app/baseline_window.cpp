// The reference: a plain GLFW + Dear ImGui + OpenGL 3 window that draws one line of text
// with ImGui's own font and sleeps in glfwWaitEventsTimeout between frames.
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "idle_report.hpp"

int main(int argc, char** argv) {
  double idle_seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  double frame_interval = argc > 2 ? std::atof(argv[2]) : 0.4;
  if (!glfwInit()) return 1;
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(1120, 680, "baseline", nullptr, nullptr);
  if (window == nullptr) return 1;
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");

  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
  long frames = 0;  // frames shown while idle
  std::optional<Clock::time_point> first_at, idle_from;
  while (!glfwWindowShouldClose(window)) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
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
    glfwWaitEventsTimeout(frame_interval);
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
