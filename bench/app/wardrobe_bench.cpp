// Per-frame CPU time of every page: Home, Characters (rosters of 24, 500 and 4,096), the Wardrobe
// with 200 skins and with a 49-cape catalogue (a third of whose pictures are not downloaded yet),
// Settings and About, in one headless ImGui context each, frames interleaved so that all see
// the same machine. Each frame is the whole window: scene, window frame, page, notices. No GPU:
// what is measured is the work before the renderer. Then the window's periodic look at the
// roster (the refresh's roster step, on its job's thread) while nothing changed.
// Usage: wardrobe_bench [FRAMES]
//          [home|characters|characters-500|characters-4096|skins|catalogue|settings|about]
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
#include <memory>
#include <thread>
#include <vector>

#include "app/host/fonts.hpp"
#include "app/pages/characters_page.hpp"
#include "app/pages/pages.hpp"
#include "app/pages/wardrobe_page.hpp"
#include "app/pages/window_frame.hpp"
#include "app/state/dispatcher.hpp"
#include "characters/roster.hpp"
#include "core/digest.hpp"
#include "frame_harness.hpp"
#include "record_encoder/record_encoder.hpp"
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

// `count` characters: a third living (each in a realm of its own), a third drafts and a third
// retired.
loader::characters::Roster make_roster(int count) {
  namespace characters = loader::characters;
  namespace testing = loader::character_core::testing;
  characters::Roster roster;
  for (int i = 0; i < count; ++i) {
    testing::RawRecord raw;
    raw.name = fmt::format("Character {}", i);
    raw.species = 1;
    raw.class_code = std::uint8_t(1 + i % 3);
    characters::Character c;
    c.id = fmt::format("{:032x}", i + 1);
    c.record = testing::bridge_text(testing::encode_record(raw));
    if (i % 3 == 0) {
      c.realm = fmt::format("{:032x}", 100 + i);
      c.realm_label = fmt::format("Realm {} (realm)", i);
    } else if (i % 3 == 2) {
      c.realm = fmt::format("{:032x}", 200 + i);
      c.realm_label = fmt::format("World {} (world)", i);
      c.dead = true;
      c.at = 1'796'000'000'000;
      c.stats = characters::EndStats{{1'795'000'000'000, 36000, 3, 10450, 7, 2}};
    }
    roster.characters.push_back(std::move(c));
  }
  roster.selected = roster.characters.front().id;
  return roster;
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
  auto make_state = [&](Page page, const fs::path& data_home) {
    // Made on the heap: GCC 12 takes a temporary setup's stop token for uninitialized at -O3.
    auto setup = std::make_unique<WindowSetup>();
    setup->store = {data_home, {}};
    setup->effects = effects;
    auto state = std::make_unique<LauncherState>(std::move(*setup));
    // The jobs the state started as it was made have run; what they said is applied.
    state->drain_task_messages();
    state->view.appearance = {1, true, true, true};
    state->page = page;
    state->updates.live_updates = false;
    state->wardrobe.cape_picker.catalogue = catalogue;
    return state;
  };
  auto home_state = make_state(Page::Home, home);
  auto skins_state = make_state(Page::Wardrobe, home);
  auto catalogue_state = make_state(Page::Wardrobe, home);
  auto settings_state = make_state(Page::Settings, home);
  auto about_state = make_state(Page::About, home);
  // The rosters, each in a data home of its own.
  struct RosterCase {
    int count;
    fs::path home;
    std::string key;
    std::unique_ptr<LauncherState> state;
  };
  std::vector<RosterCase> rosters;
  for (int count : {24, 500, 4096}) {
    const fs::path at = count == 24 ? home : home / fmt::format("roster-{}", count);
    fs::create_directories(at);
    auto state = make_state(Page::Characters, at);
    const std::string key =
        loader::characters::account_key_for(state->accounts.account, state->store.settings.player_name);
    (void)loader::characters::save_roster(make_roster(count), at, key);
    rosters.push_back({count, at, key, std::move(state)});
  }
  effects->run_jobs = true;
  catalogue_state->fields.wardrobe_tab = WardrobeTab::Capes;
  catalogue_state->wardrobe.cape_picker.show_catalogue = true;
  for (RosterCase& r : rosters) sync_roster(r.state->roster_view, r.home, r.key);

  // The window's own bodies (the launcher's two that upload pictures, as it sets them).
  PageBodies bodies = pages::page_bodies();
  bodies.characters = [&effects](Ui& ui, const LauncherState& s, PageFields& fields, ActionList& actions,
                                 Rect area) {
    show_characters_page(
        ui, s, fields, actions, area,
        [&effects](std::string_view name, std::uint32_t w, std::uint32_t h,
                   std::span<const std::uint8_t> rgba) { return effects->upload_picture(name, w, h, rgba); });
  };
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
      // The pictures asked for are loaded as the dispatcher does; clicks by the wandering
      // pointer are not run.
      for (Action& a : std::exchange(state.actions, {}))
        if (std::holds_alternative<action::ShowPictures>(a)) run_action(state, c.now, std::move(a));
    };
  };
  struct Case {
    const char* name;
    const char* label;
    LauncherState& state;
    std::unique_ptr<Context> ctx = std::make_unique<Context>();  // not to be moved
    std::function<void(Context&)> frame{};
    std::vector<double> times{};
  };
  std::vector<Case> cases;
  cases.reserve(8);
  cases.push_back({"home", "Home page", *home_state});
  cases.push_back({"characters", "Characters, 24 characters", *rosters[0].state});
  cases.push_back({"characters-500", "Characters, 500 characters", *rosters[1].state});
  cases.push_back({"characters-4096", "Characters, 4,096 characters", *rosters[2].state});
  cases.push_back({"skins", "Wardrobe, 200 skins", *skins_state});
  cases.push_back({"catalogue", "Wardrobe, 49-cape catalogue", *catalogue_state});
  cases.push_back({"settings", "Settings page", *settings_state});
  cases.push_back({"about", "About page", *about_state});
  for (Case& c : cases) c.frame = frame_of(c.state);
  for (int i = 0; i < 30; ++i)
    for (Case& c : cases) c.ctx->frame(c.frame);
  if (argc > 2) {
    const std::string_view only = argv[2];
    auto it = std::ranges::find_if(cases, [&](const Case& c) { return c.name == only; });
    if (it == cases.end()) {
      fmt::print(stderr, "no page named {}\n", only);
      return 2;
    }
    for (int i = 0; i < frames; ++i) it->times.push_back(it->ctx->frame(it->frame));
    fmt::print("{} alone: median {:.1f} us over {} frames\n", only, median(it->times), frames);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
  }
  const int warm_uploads = effects->uploads;
  for (int i = 0; i < frames; ++i)
    for (Case& c : cases) c.times.push_back(c.ctx->frame(c.frame));
  // Every page's whole frame stays under a millisecond of CPU, but the Characters page's with a
  // roster long enough for its frame to grow with it.
  fmt::print("frames {}\n", frames);
  for (Case& c : cases)
    fmt::print("{:<29}median {:8.1f} us  ({})\n", c.label, median(c.times),
               std::string_view(c.name) == "characters-4096" ? "grows with the roster" : "goal < 1000");
  fmt::print("pictures uploaded after warm-up: {}\n", effects->uploads - warm_uploads);
  // The refresh's look at the roster and the game's ledgers, every 3 s while the window is
  // open, when none of their files changed.
  for (RosterCase& r : rosters) {
    // Files changed in the last two seconds are read again whatever their stamp says.
    for (int i = 0; i < 50 && !loader::characters::roster_files_stamp(r.home, r.key); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const RosterRead shown = read_roster(r.home, r.key);
    std::vector<double> looks;
    for (int i = 0; i < 50; ++i) {
      const double start = loader::bench::thread_cpu_us();
      auto read = read_roster_if_changed(r.home, r.key, shown);
      looks.push_back(loader::bench::thread_cpu_us() - start);
    }
    fmt::print("{:<29}median {:8.1f} us\n", fmt::format("roster look, {} characters", r.count),
               median(looks));
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
