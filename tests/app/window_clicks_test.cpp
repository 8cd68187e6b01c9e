// Every button the window lists for readers takes a real pointer's press where it is drawn: the
// pointer goes to the middle of its box and its button goes down through the display server's
// test extension, and the toolkit must name that button as the one pressed. The pointer then
// leaves the button before it lets go, so that no button acts and the page stays as it is.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "app/host/window_host.hpp"
#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "app/pages/window_frame.hpp"
#include "app/state/file_chooser.hpp"
#include "app/state/play_button.hpp"
#include "app/state/updates_state.hpp"
#include "support/temp_dir.hpp"
#include "two_characters.hpp"
#include "x11_windows.hpp"

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::testing::TempDir;

struct Case {
  const char* name;
  Page page;
  // Puts the window in the state looked at; called before every frame, so it must leave a state
  // it already made as it is.
  std::function<void(LauncherState&)> state;
  // Buttons that must be among those pressed (the ones the case is about).
  std::vector<std::string> must_have;
};

void failure_beside_realm(LauncherState& s) {
  s.play.realm_endpoint = "127.0.0.1:25565";
  s.play.status.installed = "2.0.0";
  s.updates.pointers.current = "2.0.0";
  s.updates.pointers.previous = "1.9.0";
  s.job_progress.reset();
  if (s.status_error) return;
  s.status_error = "The update server answered with an error (503).";
  note_damage(s.updates, {"2.0.0", "A game file does not match its checksum (research-lock.json)."});
  refresh_play_button(s);
}

void notes_beside_realm(LauncherState& s) {
  s.play.realm_endpoint = "127.0.0.1:25565";
  s.play.status.installed = "2.0.0";
  s.updates.pointers.current = "2.0.0";
  s.status_error.reset();
  s.job_progress.reset();
  s.updates.release_notes = {std::string(300, 'w'), "Farmland is never trampled."};
  s.updates.update_state = update_state::Downloaded{"2.1.0", {}};
  s.play.play_button_state = {"Play", "2.0.0 - ready", std::nullopt, true, game::PlayButtonKind::Play};
}

template <typename Dialog>
std::function<void(LauncherState&)> dialog(std::function<Dialog()> make) {
  return [make](LauncherState& s) {
    if (!s.modal) s.modal = make();
  };
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"home", Page::Home, [](LauncherState&) {}, {}},
      {"home-failure-and-realm",
       Page::Home,
       failure_beside_realm,
       {"View log", "Copy log", "Roll back", "Install from a folder...", "Ask again"}},
      {"home-notes-and-realm", Page::Home, notes_beside_realm, {"Ask again"}},
      {"characters", Page::Characters, [](LauncherState&) {}, {}},
      {"wardrobe", Page::Wardrobe, [](LauncherState&) {}, {}},
      {"settings", Page::Settings, [](LauncherState&) {}, {}},
      {"about", Page::About, [](LauncherState&) {}, {}},
      {"dialog-account", Page::Home, dialog<modal::Account>([] { return modal::Account{}; }), {}},
      {"dialog-sign-in",
       Page::Home,
       dialog<modal::MicrosoftSignIn>([] {
         modal::MicrosoftSignIn d;
         d.opened = std::chrono::steady_clock::now();
         d.code = auth::DeviceCode{"device", "F7K2M9QX", "https://www.microsoft.com/link", 5, 900};
         return d;
       }),
       {}},
      {"dialog-log",
       Page::Home,
       dialog<modal::GameLog>([] { return modal::GameLog{"[12:00:01] [main/INFO]: Loading\n"}; }),
       {}},
      {"dialog-notes",
       Page::Home,
       dialog<modal::ReleaseNotes>([] {
         return modal::ReleaseNotes{"2.1.0", {"Farmland is never trampled.", "A new loading screen."}};
       }),
       {}},
      {"dialog-name",
       Page::Home,
       dialog<modal::PlayerName>([] { return modal::PlayerName{"Settler_1"}; }),
       {}},
      {"dialog-file-chooser",
       Page::Home,
       [](LauncherState& s) {
         if (s.modal) return;
         FileDialogRequest request{.kind = FileDialogRequest::Kind::OpenFiles,
                                   .title = "Add skin PNGs",
                                   .filter_name = "Skin PNG",
                                   .extensions = {"png"}};
         s.modal = modal::FileChooser{open_file_chooser(std::move(request), s.data_home()), {}};
       },
       {"Cancel"}},
  };
  return all;
}

struct Target {
  std::string name;
  Rect rect;
  std::uint32_t id = 0;
  bool operator==(const Target&) const = default;
};

// The buttons a pointer can reach this frame: in sight and enabled, and inside the open dialog
// when there is one (the rest lie behind its backdrop).
std::vector<Target> targets() {
  const auto nodes = a11y::frame_nodes();
  int dialog = -1;
  for (std::size_t k = 0; k < nodes.size(); ++k)
    if (nodes[k].role == a11y::Role::Dialog) dialog = int(k);
  auto inside_dialog = [&](const a11y::Node& n) {
    for (int p = n.parent; p >= 0; p = nodes[std::size_t(p)].parent)
      if (p == dialog) return true;
    return false;
  };
  std::vector<Target> out;
  for (const a11y::Node& n : nodes) {
    if (n.role != a11y::Role::Button || !n.enabled || !n.shown || n.id == 0) continue;
    if (dialog >= 0 && !inside_dialog(n)) continue;
    out.push_back({n.name, n.rect, n.id});
  }
  return out;
}

struct Outcome {
  std::vector<std::string> pressed, missed;
  bool settled = false;
};

// Opens the window in the case's state, waits until its buttons stand still, then presses each.
Outcome sweep(const Case& c, const std::filesystem::path& home) {
  XConnection x;
  Outcome out;
  if (x.d == nullptr) return out;
  LauncherApp* app = nullptr;
  enum class Step { Settle, Move, Down, Off, Up } step = Step::Settle;
  std::vector<Target> list, last;
  std::size_t at = 0;
  int still = 0, frames = 0, waited = 0;
  // Frames, not times: a loaded machine only draws them more slowly.
  constexpr int STILL = 8, PATIENCE = 60;
  host::RunHooks hooks;
  hooks.after_frame = [&](host::WindowHost& h) {
    h.request_repaint_after(0ms);
    const float scale = h.content_scale();
    auto pixels = [&](Vec2 p) {
      return std::pair{int(std::lround(p.x * scale)), int(std::lround(p.y * scale))};
    };
    auto move_to = [&](Vec2 p) {
      auto [px, py] = pixels(p);
      fake_pointer_move(x.d, "Tollen", getpid(), px, py);
    };
    auto pointer_at = [&](Vec2 p) {
      const ImVec2 m = ImGui::GetIO().MousePos;
      return std::abs(m.x - p.x) <= 1.5f && std::abs(m.y - p.y) <= 1.5f;
    };
    if (++frames > 4000) {
      h.close();
      return;
    }
    ++waited;
    switch (step) {
      case Step::Settle: {
        auto now = targets();
        still = now == last && !now.empty() ? still + 1 : 0;
        last = std::move(now);
        if (still < STILL || frames < 20) return;
        out.settled = true;
        list = last;
        at = 0;
        step = Step::Move;
        waited = 0;
        if (list.empty())
          h.close();
        else
          move_to(list[0].rect.centre());
        return;
      }
      case Step::Move:
        if (!pointer_at(list[at].rect.centre()) && waited < PATIENCE) return;
        fake_button(x.d, true);
        step = Step::Down;
        waited = 0;
        return;
      case Step::Down: {
        if (!ImGui::GetIO().MouseDown[0] && waited < PATIENCE) return;
        const bool took = ImGui::GetActiveID() == list[at].id;
        if (!took && waited < 3) return;  // the press lands in the frame that sees the button go down
        (took ? out.pressed : out.missed).push_back(list[at].name);
        // Off the button before letting go: no click, nothing acts. The sidebar's top holds
        // nothing that takes the pointer.
        move_to({SIDEBAR_WIDTH / 2, TITLE_STRIP_HEIGHT + 30});
        step = Step::Off;
        waited = 0;
        return;
      }
      case Step::Off:
        if (!pointer_at({SIDEBAR_WIDTH / 2, TITLE_STRIP_HEIGHT + 30}) && waited < PATIENCE) return;
        fake_button(x.d, false);
        step = Step::Up;
        waited = 0;
        return;
      case Step::Up:
        if ((ImGui::GetIO().MouseDown[0] || ImGui::GetActiveID() != 0) && waited < PATIENCE) return;
        if (++at == list.size()) {
          h.close();
          return;
        }
        move_to(list[at].rect.centre());
        step = Step::Move;
        waited = 0;
        return;
    }
  };
  hooks.after_draw = [&](host::WindowHost&, long) {
    if (app != nullptr) c.state(app->state());
  };
  auto create = [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
    auto made = std::make_unique<LauncherApp>(h, store::SettingsStore{home, {}}, BuiltinPictures::start(),
                                              WindowConfig{});
    app = made.get();
    LauncherState& s = made->state();
    s.page = c.page;
    c.state(s);
    return made;
  };
  auto run = host::run_window(launcher_window_options(host::RendererKind::OpenGl, false), create, hooks);
  EXPECT_TRUE(run.has_value()) << (run ? "" : run.error());
  return out;
}

class WindowClicks : public ::testing::TestWithParam<std::size_t> {};
INSTANTIATE_TEST_SUITE_P(EachPageAndDialog, WindowClicks, ::testing::Range(std::size_t{0}, cases().size()),
                         [](const auto& info) {
                           std::string name = cases()[info.param].name;
                           std::erase(name, '-');
                           return name;
                         });

TEST_P(WindowClicks, EveryButtonTakesAPointersPressWhereItIsDrawn) {
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display != nullptr && *display != '\0') << "the window tests need a display";
  const Case& c = cases()[GetParam()];
  TempDir home;
  testing::save_two_characters(home.path());
  loader::testing::write_text(home.path() / "a.png", "a");
  const Outcome out = sweep(c, home.path());
  ASSERT_TRUE(out.settled) << "the page's buttons never stood still";
  EXPECT_FALSE(out.pressed.empty()) << "no button was pressed";
  EXPECT_TRUE(out.missed.empty()) << "presses no button took: "
                                  << fmt::format("{}", fmt::join(out.missed, ", "));
  const std::set<std::string> pressed(out.pressed.begin(), out.pressed.end());
  for (const std::string& name : c.must_have)
    EXPECT_TRUE(pressed.contains(name)) << name << " was not pressed";
}

}  // namespace
}  // namespace loader::app
