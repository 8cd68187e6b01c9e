// Per-frame CPU time of the launcher's own update and draw-list building on the Home page
// with every scene layer (parallax, sway, sparkle, the pointer over the window), against
// Dear ImGui's demo window, in one headless ImGui context each, frames interleaved so that
// both see the same machine. No GPU: what is measured is the work before the renderer.
// Usage: frame_bench [FRAMES]
#include <fmt/format.h>
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "app/accessibility_feed.hpp"
#include "app/drawing/accessibility.hpp"
#include "app/host/fonts.hpp"
#include "app/host/pictures.hpp"
#include "app/host/window_effects.hpp"
#include "app/pages/window_frame.hpp"
#include "app/state/dispatcher.hpp"
#include "frame_harness.hpp"

namespace {

using namespace loader::app;
using loader::bench::Context;
using loader::bench::median;

// Hands out texture names without a device.
class NullRenderer final : public host::Renderer {
 public:
  host::RendererKind kind() const override { return host::RendererKind::OpenGl; }
  int max_texture_side() const override { return 16384; }
  std::expected<host::Texture, std::string> create_texture(const host::RgbaImage& image,
                                                           host::TextureFilter) override {
    return make_texture(++next_, image.width, image.height, this);
  }
  std::expected<void, std::string> update_texture(host::Texture&, const host::RgbaImage&) override {
    return {};
  }
  void new_frame() override {}
  void render(ImDrawData*, const float*, int, int) override {}
  void present() override {}
  void reload_font_atlas() override {}
  std::optional<host::RgbaImage> read_frame(int, int) override { return std::nullopt; }

 protected:
  void destroy_texture(std::uintptr_t) override {}

 private:
  std::uintptr_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  NullRenderer renderer;
  host::RgbaImage wordmark = host::decode_builtin_picture(host::embedded_asset("wordmark"), 4096);

  Context launcher_ctx;
  auto make_state = [&] {
    // A data home that is never created: every read finds nothing, as on a first start.
    // Made on the heap: GCC 12 takes a temporary setup's stop token for uninitialized at -O3.
    auto setup = std::make_unique<WindowSetup>();
    setup->store = {std::filesystem::temp_directory_path() / "frame-bench-home-that-is-not-there", {}};
    setup->effects = quiet_window_effects();
    auto s = std::make_unique<LauncherState>(std::move(*setup));
    s->view.appearance = {1, true, true, true};
    s->view.hero_texture = std::make_shared<HostTexture>(
        *renderer.create_texture({1920, 1080, {}}, host::TextureFilter::Linear));
    s->view.wordmark_texture =
        std::make_shared<HostTexture>(*renderer.create_texture(wordmark, host::TextureFilter::Linear));
    return s;
  };
  auto state_owner = make_state();
  LauncherState& state = *state_owner;
  WindowControls window;
  DrawingState drawing;
  // The launcher's frame; `after_drawing` runs between the drawing and the actions.
  auto launcher_frame = [&](Context& c, LauncherState& s, DrawingState& d, const auto& after_drawing) {
    Ui ui{c.fonts, d, c.now};
    ImGuiIO& io = ImGui::GetIO();
    FrameInputs in{c.now, io.DeltaTime, Vec2{io.MousePos.x, io.MousePos.y}, {{0, 0}, {1120, 680}}};
    draw_window(ui, s, s.fields, s.actions, window, in);
    draw_cursor_sparkle(ui, s, in);
    after_drawing(in);
    run_actions(s, c.now);
  };
  auto launcher = [&](Context& c) { launcher_frame(c, state, drawing, [](const FrameInputs&) {}); };

  Context scene_ctx;
  Vec2 parallax;
  auto scene_only = [&](Context& c) {
    ImGuiPainter p(ImGui::GetBackgroundDrawList(), &c.fonts);
    ImGuiIO& io = ImGui::GetIO();
    paint_background_scene(state.view.appearance, parallax, p,
                           {float(c.now),
                            io.DeltaTime,
                            Vec2{io.MousePos.x, io.MousePos.y},
                            {{0, 0}, {1120, 680}},
                            draw_id(state.view.hero_texture),
                            0});
  };
  Context chrome_ctx;
  auto chrome_owner = make_state();
  LauncherState& frame_state = *chrome_owner;
  DrawingState frame_drawing;
  auto chrome_only = [&](Context& c) {
    Ui ui{c.fonts, frame_drawing, c.now};
    draw_window_frame(ui, frame_state, frame_state.fields, frame_state.actions, window,
                      {{0, 0}, {1120, 680}});
    run_actions(frame_state, c.now);
  };
  // The same frame with the screen readers' frame brought up to date after it, as the window
  // does while the accessibility bridge runs; counts the frames whose record changed (those
  // the bridge would copy).
  Context readers_ctx;
  auto readers_owner = make_state();
  LauncherState& readers_state = *readers_owner;
  DrawingState readers_drawing;
  host::AccessibleFrame accessible;
  long changed = 0;
  auto with_readers = [&](Context& c) {
    launcher_frame(c, readers_state, readers_drawing, [&](const FrameInputs& in) {
      a11y::settle_keyboard();
      if (refresh_accessible_frame(accessible, a11y::frame_nodes(), in.content, {}, true)) ++changed;
    });
  };
  Context empty_ctx;
  auto empty = [](Context&) {};
  Context demo_ctx;
  auto demo = [](Context&) { ImGui::ShowDemoWindow(); };

  // Warm-up: fonts baked, windows laid out, animations settled.
  for (int i = 0; i < 30; ++i) {
    launcher_ctx.frame(launcher);
    readers_ctx.frame(with_readers);
    demo_ctx.frame(demo);
  }
  changed = 0;
  // For a profiler: only the launcher's frames.
  if (const char* only = std::getenv("FRAME_BENCH_ONLY_LAUNCHER"); only != nullptr && *only == '1') {
    std::vector<double> a;
    for (int i = 0; i < frames; ++i) a.push_back(launcher_ctx.frame(launcher));
    fmt::print("launcher Home frame   median {:8.1f} us\n", median(a));
    return 0;
  }
  std::vector<double> a, b, sc, ch, em, rd;
  for (int i = 0; i < frames; ++i) {
    a.push_back(launcher_ctx.frame(launcher));
    rd.push_back(readers_ctx.frame(with_readers));
    b.push_back(demo_ctx.frame(demo));
    sc.push_back(scene_ctx.frame(scene_only));
    ch.push_back(chrome_ctx.frame(chrome_only));
    em.push_back(empty_ctx.frame(empty));
  }
  double la = median(a), lb = median(b);
  fmt::print(
      "of which the scene     median {:8.1f} us\nof which the frame     median {:8.1f} us\n"
      "an empty frame        median {:8.1f} us\n",
      median(sc), median(ch), median(em));
  fmt::print(
      "frames {}\nlauncher Home frame   median {:8.1f} us  (goal < 1000)\nImGui demo window     median "
      "{:8.1f} us\n"
      "ratio launcher/demo   {:.2f}\n",
      frames, la, lb, la / lb);
  fmt::print("with the readers' frame median {:8.1f} us  (record changed in {} of {} frames)\n", median(rd),
             changed, frames);
  return 0;
}
