// Per-frame CPU time of the Wardrobe page with 200 skins and a 49-cape catalogue (a third of
// whose pictures are not downloaded yet) and of the Home page, in one headless ImGui context
// each, frames interleaved so that all see the same machine. Each frame is the whole
// window: scene, window frame, page, notices. No GPU: what is measured is the work before the
// renderer.
// Usage: wardrobe_bench [FRAMES] [home|skins|catalogue]
// With a page named, only that page is stepped (for a profiler) and its median printed.
#include <fmt/format.h>
#include <imgui.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/host/fonts.hpp"
#include "app/pages/wardrobe_page.hpp"
#include "app/pages/window_frame.hpp"
#include "app/state/dispatcher.hpp"
#include "core/digest.hpp"
#include "frame_harness.hpp"
#include "wardrobe/files.hpp"
#include "wardrobe/png.hpp"

namespace {

using namespace loader::app;
using loader::bench::Context;
using loader::bench::median;
namespace fs = std::filesystem;
namespace wardrobe = loader::wardrobe;

struct BenchTexture : WindowTexture {
  std::uintptr_t id;
  explicit BenchTexture(std::uintptr_t i) : id(i) {}
  void* draw_id() const override { return reinterpret_cast<void*>(id); }
};

// The window's effects without a window: texture names handed out without a device, and
// jobs run at once on the calling thread, so that what a frame asks for is there by the next.
class BenchEffects final : public WindowEffects {
 public:
  int uploads = 0;
  Clock::time_point now() override { return Clock::now(); }
  std::chrono::system_clock::time_point wall_now() override { return std::chrono::system_clock::now(); }
  RepaintHandle repaint_handle() override {
    return [] {};
  }
  // The jobs a state starts as it is made (the appearance poller runs for the window's life)
  // are left out; later ones run at once.
  bool start_job(std::function<void(std::stop_token)> body) override {
    if (run_jobs) body(std::stop_token{});
    return run_jobs;
  }
  bool run_jobs = false;
  std::shared_ptr<loader::platform::CredentialStore> credentials() override { return credentials_; }
  bool window_minimised() override { return false; }
  bool window_focused() override { return true; }
  void minimise_window() override {}
  void close_window() override {}
  std::expected<fs::path, std::string> own_program_path() override { return std::unexpected("none"); }
  std::uint64_t own_process_id() override { return 0; }
  std::expected<void, std::string> start_program(
      const fs::path&, const std::vector<std::string>&,
      const std::vector<std::pair<std::string, std::string>>&) override {
    return std::unexpected("none");
  }
  std::shared_ptr<WindowTexture> upload_face(std::span<const std::uint8_t>) override { return nullptr; }
  std::shared_ptr<WindowTexture> upload_picture(std::string_view, std::uint32_t, std::uint32_t,
                                                std::span<const std::uint8_t>) override {
    ++uploads;
    return std::make_shared<BenchTexture>(++next_);
  }

 private:
  std::uintptr_t next_ = 0;
  std::shared_ptr<loader::platform::MemoryCredentialStore> credentials_ =
      std::make_shared<loader::platform::MemoryCredentialStore>();
};

std::string png_of(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  wardrobe::RgbaPicture picture{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
    picture.pixels[i] = std::uint8_t(seed);
    picture.pixels[i + 1] = std::uint8_t(seed >> 8);
    picture.pixels[i + 2] = std::uint8_t(i);
    picture.pixels[i + 3] = 255;
  }
  return *wardrobe::encode_png_rgba(picture);
}

// A data home with 200 skins and 3 capes of the player's own.
fs::path make_home() {
  fs::path home = fs::temp_directory_path() / fmt::format("wardrobe-bench-{}", ::getpid());
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::path files = home / "incoming";
  fs::create_directories(files);
  wardrobe::SkinLibrary skins;
  for (std::uint32_t i = 0; i < 200; ++i) {
    fs::path file = files / fmt::format("Skin number {}.png", i);
    (void)wardrobe::write_replacing(file, png_of(64, i % 4 == 0 ? 32 : 64, i));
    (void)wardrobe::import_skin_file(skins, home, file);
  }
  (void)wardrobe::select_skin(skins, home, skins.skins[3].id);
  return home;
}

// The 49 catalogue capes: two of every three have their picture in the cache.
std::vector<wardrobe::CatalogCape> make_catalogue(const fs::path& home) {
  static constexpr const char* CATEGORIES[] = {"MINECON", "Events & promotions", "Special"};
  std::vector<wardrobe::CatalogCape> out;
  for (std::uint32_t i = 0; i < 49; ++i) {
    std::string texture = loader::core::sha256_hex(fmt::format("cape {}", i));
    out.push_back({fmt::format("Catalogue cape {}", i), texture, "", CATEGORIES[i % 3], texture});
    if (i % 3 != 2)
      (void)wardrobe::write_replacing(home / "capes" / "catalog-cache" / (texture + ".png"),
                                      png_of(64, 32, i + 7));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  const fs::path home = make_home();
  (void)wardrobe::create_folders(home / "capes" / "catalog-cache");
  const auto catalogue = make_catalogue(home);
  // The catalogue was fetched in an earlier session, as it is for a player at rest.
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(home / "capes" / "catalog-cache", earlier);

  auto effects = std::make_shared<BenchEffects>();
  auto make_state = [&](Page page) {
    auto state = std::make_unique<LauncherState>(WindowSetup{
        .store = {home, {}},
        .effects = effects,
        .config = {},
    });
    // The jobs the state started as it was made have run; what they said is applied.
    state->drain_task_messages();
    state->view.appearance = {1, true, true, true};
    state->page = page;
    state->updates.live_updates = false;
    state->wardrobe.cape_picker.catalogue = catalogue;
    return state;
  };
  auto home_state = make_state(Page::Home);
  auto skins_state = make_state(Page::Wardrobe);
  auto catalogue_state = make_state(Page::Wardrobe);
  effects->run_jobs = true;
  catalogue_state->fields.wardrobe_tab = WardrobeTab::Capes;
  catalogue_state->wardrobe.cape_picker.show_catalogue = true;

  PageBodies bodies;
  bodies.wardrobe = show_wardrobe_page;
  WindowControls window;
  auto frame_of = [&](LauncherState& state) {
    return [&, drawing = DrawingState{}](Context& c) mutable {
      state.drain_task_messages();
      Ui ui{c.fonts, drawing, c.now};
      ImGuiIO& io = ImGui::GetIO();
      FrameInputs in{c.now, io.DeltaTime, Vec2{io.MousePos.x, io.MousePos.y}, {{0, 0}, {1120, 680}}};
      draw_window(ui, state, state.fields, state.actions, window, in, bodies);
      draw_cursor_sparkle(ui, state, in);
      // The pictures asked for are loaded as the dispatcher does; tile clicks by the wandering
      // pointer are not run.
      for (Action& a : std::exchange(state.actions, {}))
        if (std::holds_alternative<action::ShowPictures>(a)) run_action(state, c.now, std::move(a));
    };
  };
  Context home_ctx, skins_ctx, catalogue_ctx;
  auto home_frame = frame_of(*home_state);
  auto skins_frame = frame_of(*skins_state);
  auto catalogue_frame = frame_of(*catalogue_state);
  for (int i = 0; i < 30; ++i) {
    home_ctx.frame(home_frame);
    skins_ctx.frame(skins_frame);
    catalogue_ctx.frame(catalogue_frame);
  }
  if (argc > 2) {
    const std::string_view only = argv[2];
    auto& ctx = only == "home" ? home_ctx : only == "skins" ? skins_ctx : catalogue_ctx;
    auto& body = only == "home" ? home_frame : only == "skins" ? skins_frame : catalogue_frame;
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) t.push_back(ctx.frame(body));
    fmt::print("{} alone: median {:.1f} us over {} frames\n", only, median(t), frames);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
  }
  const int warm_uploads = effects->uploads;
  std::vector<double> h, s, c;
  for (int i = 0; i < frames; ++i) {
    h.push_back(home_ctx.frame(home_frame));
    s.push_back(skins_ctx.frame(skins_frame));
    c.push_back(catalogue_ctx.frame(catalogue_frame));
  }
  const double mh = median(h), ms = median(s), mc = median(c);
  // Every page's whole frame stays under a millisecond of CPU.
  fmt::print(
      "frames {}\nHome page                    median {:8.1f} us  (goal < 1000)\n"
      "Wardrobe, 200 skins          median {:8.1f} us  (goal < 1000)\n"
      "Wardrobe, 49-cape catalogue  median {:8.1f} us  (goal < 1000)\n"
      "pictures uploaded after warm-up: {}\n",
      frames, mh, ms, mc, effects->uploads - warm_uploads);
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
