// Per-frame CPU time of the Wardrobe's turning figure alone: the whole panel (backdrop, faces,
// badge, names, pose chooser) in a headless ImGui window, posed (Idle: rebuilt every frame) and
// still, against an empty window in the same run; and the face maths by themselves.
// Usage: turning_figure_bench [FRAMES] [idle|still|maths]
// With a pose named, only that panel is stepped (for a profiler) and its median printed.
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/pages/figure_preview.hpp"
#include "frame_harness.hpp"

namespace {

using namespace loader::app;
using loader::bench::Context;
using loader::bench::median;
using loader::bench::thread_cpu_us;

void* const SKIN = reinterpret_cast<void*>(std::uintptr_t{7});
void* const CAPE = reinterpret_cast<void*>(std::uintptr_t{8});

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  const FigureLook look{SKIN, 64, ArmModel::Classic, CAPE};
  FigureNames names;
  names.picked_skin = "a";
  names.skin_name = "Skin number 3";

  // Builds one frame body per view: a full-size undecorated window, with the figure panel drawn
  // inside only when figure is true, so the empty case measures the window alone. Each body owns
  // its DrawingState by value (hence mutable), while view, look and names are captured by
  // reference and must outlive the bodies.
  auto frame_of = [&](FigureView& view, bool figure) {
    return [&view, &look, &names, figure, drawing = DrawingState{}](Context& c) mutable {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1120, 680));
      ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
      if (figure) {
        Ui ui{c.fonts, drawing, c.now};
        show_figure_preview(ui, Rect{{36, 120}, {456, 660}}, view, look, names);
      }
      ImGui::End();
    };
  };
  // unused only gives the empty body a view to hold; idle keeps its default pose, while still is
  // set to Still.
  FigureView idle, still, unused;
  still.pose = FigurePose::Still;
  Context empty_ctx, idle_ctx, still_ctx;
  auto empty_frame = frame_of(unused, false);
  auto idle_frame = frame_of(idle, true);
  auto still_frame = frame_of(still, true);
  // Thirty warm-up frames per context, interleaved, before any timing.
  for (int i = 0; i < 30; ++i) {
    empty_ctx.frame(empty_frame);
    idle_ctx.frame(idle_frame);
    still_ctx.frame(still_frame);
  }
  // Times build_figure_frame by itself: each sample is 100 calls divided by 100, so it is the
  // average of one call, and the view's clock advances by 1/60 per sample as it would per frame.
  if (argc > 2 && std::string_view(argv[2]) == "maths") {
    thread_local FigureFrame frame;
    FigureView view;
    const auto camera = FigureCamera::for_area(52, 184, 440, 568, view);
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) {
      view.clock = float(i) / 60;
      const double start = thread_cpu_us();
      for (int k = 0; k < 100; ++k) build_figure_frame(frame, camera, look, view);
      t.push_back((thread_cpu_us() - start) / 100);
    }
    fmt::print("face maths alone: median {:.3f} us, fastest {:.3f} us over {} frames\n", median(t),
               *std::min_element(t.begin(), t.end()), frames);
    return 0;
  }
  // Any other second argument steps a single panel: "still" picks the Still panel, and every other
  // word picks the Idle one.
  if (argc > 2) {
    const bool only_still = std::string_view(argv[2]) == "still";
    std::vector<double> t;
    for (int i = 0; i < frames; ++i)
      t.push_back(only_still ? still_ctx.frame(still_frame) : idle_ctx.frame(idle_frame));
    fmt::print("{} alone: median {:.2f} us over {} frames\n", argv[2], median(t), frames);
    return 0;
  }
  std::vector<double> e, p, s, m;
  thread_local FigureFrame faces;
  FigureView maths;
  const auto camera = FigureCamera::for_area(52, 184, 440, 568, maths);
  // Each pass times the three panels and then the face maths, so all four series see the machine
  // in the same state.
  for (int i = 0; i < frames; ++i) {
    e.push_back(empty_ctx.frame(empty_frame));
    p.push_back(idle_ctx.frame(idle_frame));
    s.push_back(still_ctx.frame(still_frame));
    maths.clock = float(i) / 60;
    const double start = thread_cpu_us();
    for (int k = 0; k < 100; ++k) build_figure_frame(faces, camera, look, maths);
    m.push_back((thread_cpu_us() - start) / 100);
  }
  // The figure's own cost is printed as its median minus the empty window's median; faces.count
  // comes from the last maths call.
  const double me = median(e), mp = median(p), ms = median(s);
  fmt::print(
      "frames {}\nempty window            median {:7.2f} us\n"
      "figure, Idle            median {:7.2f} us  (+{:.2f})\n"
      "figure, Still           median {:7.2f} us  (+{:.2f})\n"
      "face maths alone, Idle  median {:7.2f} us  ({} faces)\n",
      frames, me, mp, mp - me, ms, ms - me, median(m), faces.count);
  return 0;
}
