// The real window with its jobs: the live sync starts with the window and reports through
// the frame, against a loopback live release service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <latch>
#include <optional>
#include <string>

#include "app/drawing/accessibility.hpp"
#include "app/state/cape_actions.hpp"
#include "core/digest.hpp"
#include "core/step_seam.hpp"
#include "live_window.hpp"
#include "support/bundle_builder.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"
#include "wardrobe/catalogue.hpp"

namespace loader::app {
namespace {

using namespace std::chrono_literals;
using loader::testing::LoopbackServer;
using loader::testing::ScopedEnv;
using loader::testing::TempDir;
using loader::testing::Tls;
using testing::require_display;

// Draws frames until the gate holds a request (or a great many frames have passed), then closes
// the window.
host::RunHooks close_once_held(const std::shared_ptr<loader::testing::RequestGate>& gate) {
  host::RunHooks hooks;
  hooks.after_draw = [gate](host::WindowHost& h, long frame) {
    if (gate->arrived.try_wait() || frame > 3000)
      h.close();
    else
      h.request_repaint_after(10ms);
  };
  return hooks;
}

TEST(LauncherWindow, StartsWithItsLiveSyncRunning) {
  require_display();
  TempDir home;
  // A live release service with no release: the sync fails, and says so under Play.
  LoopbackServer service(Tls::On);
  LauncherApp* app = nullptr;
  bool progress_shown = false;
  std::optional<std::string> error;
  host::RunHooks hooks;
  hooks.after_draw = [&](host::WindowHost& h, long frame) {
    auto& s = app->state();
    if (s.status_error || frame > 1500) {
      error = s.status_error;
      h.close();
    } else {
      h.request_repaint_after(10ms);
    }
  };
  auto run = testing::run_launcher(home.path(), testing::live_config(service), hooks, [&](LauncherApp& made) {
    app = &made;
    progress_shown = app->state().job_progress.has_value();
  });
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(progress_shown) << "the sync starts with the window";
  ASSERT_TRUE(error) << "the sync's failure reaches the window";
  EXPECT_GE(service.request_count("/latest.json"), 1u);
}

// A window opened while the published release is broken (its launcher archive holds the program
// in a folder) keeps the game the player has: the sync's failure says the launcher could not
// update itself, the status chip says the game is prepared, and Play is offered beside it.
TEST(LauncherWindow, OpenedOnABrokenReleaseItStillOffersThePreparedGame) {
  require_display();
  ScopedEnv no_server("REVOVAVOVIV_SERVER", nullptr);
  ScopedEnv no_client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  TempDir home;
  loader::testing::make_bundle(home / "versions/1.6.0", "1.6.0",
                               {{"research-lock.json", "{}"},
                                {"vantide-client", "#!/bin/sh\n"},
                                {"vantide-prepare", "#!/bin/sh\nexit 0\n"}});
  loader::testing::write_text(home / "versions/pointers.json",
                              R"({"current":"1.6.0","previous":null,"pending":null})");
  loader::testing::FakeLiveService service;
  loader::testing::FakeLiveService::Release release;
  release.version = "1.7.0";
  release.game_zip = "G";
  release.launcher_zip = loader::testing::build_zip({loader::testing::zip_file("in/Revovavoviv", "new")});
  release.launcher_sha256 = core::sha256_hex("new");
  service.publish(release);
  WindowConfig config = testing::live_config(service.server());
  config.free_space = [](const std::filesystem::path&) {
    return std::expected<std::uint64_t, std::error_code>(100ull << 30);
  };
  LauncherApp* app = nullptr;
  std::optional<std::string> failure;
  bool prepared_chip = false, play = false, told = false;
  host::RunHooks hooks;
  hooks.after_draw = [&](host::WindowHost& h, long frame) {
    const auto& s = app->state();
    prepared_chip = a11y::find(a11y::Role::Label, "Prepared: Ready") != nullptr;
    const a11y::Node* button = a11y::find(a11y::Role::Button, "Play");
    play = button != nullptr && button->enabled;
    told = a11y::find(a11y::Role::Heading, "The launcher could not update itself") != nullptr;
    failure = s.status_error;
    if ((failure && prepared_chip && play && told) || frame > 3000)
      h.close();
    else
      h.request_repaint_after(10ms);
  };
  auto run = testing::run_launcher(home.path(), config, hooks, [&](LauncherApp& made) {
    app = &made;
    app->state().store.settings.player_name = "Steve";
  });
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_EQ(failure, "The launcher archive contains no Revovavoviv.");
  EXPECT_TRUE(told) << "the failure is the launcher's own update";
  EXPECT_TRUE(prepared_chip) << "the installed game is prepared";
  EXPECT_TRUE(play) << "Play is offered";
}

// Closing the window stops its jobs: the live sync, held by a service that never answers,
// ends within the bound, and so does every other job of the window.
TEST(LauncherWindow, ClosingStopsItsJobsWithinTheBound) {
  require_display();
  TempDir home;
  testing::HeldLiveService live;
  auto run = testing::run_launcher(home.path(), live.config(), close_once_held(live.gate));
  ASSERT_TRUE(run.has_value()) << run.error();
  EXPECT_TRUE(live.gate->arrived.try_wait()) << "the sync asked for the release";
  EXPECT_GE(window_job_runner().running(), 1u) << "the held sync is still running";
  EXPECT_TRUE(window_job_runner().stop_and_wait(JOB_STOP_LIMIT));
  EXPECT_EQ(window_job_runner().running(), 0u);
}

// Closing the window while the cape catalogue downloads from a texture host that stalls: the
// download sees the window's stop and ends at once, not when a transfer times out. The bound
// is a deadline for a loaded machine; the stalled request is never let go before it passes.
TEST(LauncherWindow, ClosingEndsACatalogueDownloadFromAStallingHost) {
  require_display();
  TempDir home;
  LoopbackServer textures(Tls::On);
  auto gate = std::make_shared<loader::testing::RequestGate>();
  for (const auto& cape : wardrobe::builtin_catalogue())
    textures.handle("GET", "/texture/" + cape.texture, [gate](const loader::testing::RecordedRequest&) {
      gate->hold();
      return loader::testing::CannedReply{503, {}, {}};
    });
  WindowConfig config;
  config.texture_host = "127.0.0.1:" + std::to_string(textures.port());
  config.texture_trust.ca_pem = textures.ca_pem();
  auto run = testing::run_launcher(home.path(), config, close_once_held(gate), [](LauncherApp& app) {
    app.state().actions.push_back(cape_action_of(cape_action::LoadCatalogue{}));
  });
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(gate->arrived.try_wait()) << "the download reached the texture host";
  EXPECT_GE(window_job_runner().running(), 1u) << "the held download is still running";
  EXPECT_TRUE(window_job_runner().stop_and_wait(60s)) << "the download did not see the stop";
  EXPECT_EQ(window_job_runner().running(), 0u);
  gate->open();
}

// The accessibility bridge's thread held as it leaves, as a call on a bus that does not answer
// holds it.
std::latch bridge_held{1};
std::latch bridge_released{1};
void hold_the_bridge(std::string_view step) {
  if (step != "accessibility_bridge:leaving") return;
  bridge_held.count_down();
  bridge_released.wait();
}

// Closing the window does not wait for a held accessibility bridge: its thread is one of the
// window's jobs, which the process waits for within the close's one bound. The bridge is held
// until the close has come back, so what is seen does not hang on timing.
TEST(LauncherWindow, ClosingDoesNotWaitForAHeldAccessibilityBridge) {
  require_display();
  TempDir home;
  // An accessibility bus that is not there: the bridge starts, gives up joining it, and leaves.
  ScopedEnv bus("AT_SPI_BUS_ADDRESS", ("unix:path=" + (home.path() / "no-bus").string()).c_str());
  ScopedEnv bridge_on("NO_AT_BRIDGE", nullptr);
  core::set_step_hook(hold_the_bridge);
  host::RunHooks hooks;
  hooks.after_draw = [](host::WindowHost& h, long frame) {
    if (bridge_held.try_wait() || frame > 3000)
      h.close();
    else
      h.request_repaint_after(10ms);
  };
  auto closed = std::async(std::launch::async, [&] { return testing::run_launcher(home.path(), {}, hooks); });
  const bool came_back = closed.wait_for(60s) == std::future_status::ready;
  bridge_released.count_down();
  auto run = closed.get();
  core::set_step_hook(nullptr);
  ASSERT_TRUE(run.has_value()) << run.error();
  ASSERT_TRUE(bridge_held.try_wait()) << "the bridge started";
  EXPECT_TRUE(came_back) << "the close waited for the bridge";
  EXPECT_TRUE(window_job_runner().stop_and_wait(60s)) << "the bridge is one of the window's jobs";
}

}  // namespace
}  // namespace loader::app
