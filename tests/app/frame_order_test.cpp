// The real window's frame, in order: the status panel before the page, and a launcher-account
// reply applied before the dialog is drawn, so the dialog shows it in the same frame.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/drawing/accessibility.hpp"
#include "app/host/window_options.hpp"
#include "app/launcher_app.hpp"
#include "app/state/account_panel.hpp"
#include "support/temp_dir.hpp"

namespace loader::app {
namespace {

using loader::testing::TempDir;

void require_display() {
  const char* d = std::getenv("DISPLAY");
  ASSERT_TRUE(d != nullptr && *d != '\0') << "the window tests need a display; scripts/test.sh starts Xvfb";
}

// Runs the launcher's own window (no services: the build's jobs stay idle) and calls `step`
// after each drawn frame until it returns true.
void run_launcher(const std::function<bool(LauncherApp&, host::WindowHost&, long frame)>& step) {
  TempDir home;
  LauncherApp* app = nullptr;
  host::RunHooks hooks;
  hooks.after_draw = [&](host::WindowHost& h, long frame) {
    if (step(*app, h, frame) || frame > 200)
      h.close();
    else
      h.request_repaint_after(std::chrono::milliseconds(0));
  };
  auto create = [&](host::WindowHost& h) -> std::unique_ptr<host::Application> {
    auto made = std::make_unique<LauncherApp>(h, store::SettingsStore{home.path(), {}},
                                              BuiltinPictures::start(), WindowConfig{});
    app = made.get();
    return made;
  };
  auto run = host::run_window(launcher_window_options(host::RendererKind::OpenGl, false), create, hooks);
  ASSERT_TRUE(run.has_value()) << run.error();
}

bool inside(Rect r, Vec2 p) {
  return p.x >= r.min.x && p.x < r.max.x && p.y >= r.min.y && p.y < r.max.y;
}

// The page comes before the status panel under it in the record, and so in the keyboard's
// order, as it stands above the panel.
TEST(FrameOrder, ThePageComesBeforeTheStatusPanel) {
  require_display();
  std::optional<std::size_t> first_panel, last_page;
  run_launcher([&](LauncherApp&, host::WindowHost&, long frame) {
    if (frame < 3) return false;  // the Home card settles its place in its first frames
    const Rect content{{0, 0}, {1120, 680}};
    const auto nodes = a11y::frame_nodes();
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      Vec2 centre = nodes[k].rect.centre();
      if (inside(status_panel_rect(content), centre) && !first_panel) first_panel = k;
      if (inside(page_area(content), centre) && nodes[k].role != a11y::Role::Notice) last_page = k;
    }
    return true;
  });
  ASSERT_TRUE(first_panel) << "the status panel's Play button";
  ASSERT_TRUE(last_page) << "the Home card's widgets";
  EXPECT_LT(*last_page, *first_panel);
}

TEST(FrameOrder, AnAccountReplyShowsInTheFrameThatAppliesIt) {
  require_display();
  const std::string refused = "That password is not right (the service refused it).";
  bool sent = false;
  bool shown_at_once = false, applied = false;
  run_launcher([&](LauncherApp& app, host::WindowHost&, long frame) {
    LauncherState& s = app.state();
    if (frame == 2) {
      // The dialog is open and a request is in flight; its reply arrives before the next frame.
      s.modal = modal::Account{};
      auto [receiver, sender] = AccountReplyReceiver::make();
      s.accounts.account_panel_state.reply_receiver = std::move(receiver);
      sender(auth::AccountServiceReply(std::unexpected(refused)));
      sent = true;
      return false;
    }
    if (!sent) return false;
    applied = !s.accounts.account_panel_state.reply_receiver.has_value();
    shown_at_once = a11y::find(a11y::Role::Notice, refused) != nullptr;
    return true;
  });
  ASSERT_TRUE(applied) << "the frame after the reply arrived applied it";
  EXPECT_TRUE(shown_at_once) << "the dialog drawn in that frame shows the reply";
}

}  // namespace
}  // namespace loader::app
