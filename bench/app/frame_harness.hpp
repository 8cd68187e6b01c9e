// The frame harness of the window benchmarks: one headless ImGui context with the launcher's
// fonts, stepping frames at 60 per second of a simulated clock with the pointer moving, and
// timing each frame's CPU work on the calling thread.
#pragma once

#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "app/host/fonts.hpp"
#include "app/state/typeface.hpp"

namespace loader::bench {

using namespace loader::app;

double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// One ImGui context with its fonts, stepping frames at 60 per second of a simulated clock.
struct Context {
  ImGuiContext* imgui = nullptr;
  host::FontBook fonts;
  double now = 0;

  Context() {
    imgui = ImGui::CreateContext();
    ImGui::SetCurrentContext(imgui);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1120, 680);
    fonts.apply_typeface(Typeface::Classic);
  }
  ~Context() {
    ImGui::SetCurrentContext(imgui);
    ImGui::DestroyContext(imgui);
  }

  // Returns the CPU time of one frame in microseconds.
  double frame(const std::function<void(Context&)>& body) {
    ImGui::SetCurrentContext(imgui);
    ImGuiIO& io = ImGui::GetIO();
    // Baking fonts is the renderer's start-up work, not the frame's.
    if (fonts.rebuild_if_needed(*io.Fonts)) {
      unsigned char* px = nullptr;
      int w = 0, h = 0;
      io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
      io.FontDefault = fonts.default_font();
    }
    now += 1.0 / 60;
    io.DeltaTime = 1.0f / 60;
    io.MousePos = ImVec2(float(700 + 200 * std::sin(now)), float(300 + 100 * std::cos(now)));
    double start = thread_cpu_us();
    ImGui::NewFrame();
    body(*this);
    ImGui::Render();
    return thread_cpu_us() - start;
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace loader::bench
