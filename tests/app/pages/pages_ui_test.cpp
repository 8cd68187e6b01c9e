// The pages and dialogs drawn in a headless context: what a screen reader would hear, and
// what a click queues.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/drawing/accessibility.hpp"
#include "app/drawing/theme.hpp"
#include "app/host/window_effects.hpp"
#include "app/pages/pages.hpp"
#include "app/pages/settings_model.hpp"
#include "app/pages/status_panel_model.hpp"
#include "app/pages/window_frame.hpp"
#include "app/state/dispatcher.hpp"
#include "app/state/installed_state.hpp"
#include "app/state/typeface.hpp"
#include "app/state/updates_state.hpp"
#include "headless_ui.hpp"
#include "platform/paths.hpp"
#include "state/state_fixture.hpp"
#include "store/data_lock.hpp"
#include "store/install.hpp"
#include "support/bundle_builder.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_writer.hpp"
#include "update/live_release.hpp"

namespace loader::app::pages {
namespace {

using a11y::Role;
using loader::app::testing::play_fields;
using loader::app::testing::StateFixture;
using testing::HeadlessUi;
namespace act = action;

const Rect PANEL{{228, 584}, {1120, 680}};

struct Pages : ::testing::Test {
  HeadlessUi ui;
  StateFixture state;
  LauncherState& s = *state;
  ActionList actions;

  void draw(const std::function<void(Ui&)>& body) { ui.frame({-100, -100}, false, body); }
  const a11y::Node& node(Role role, std::string_view name) {
    const a11y::Node* n = a11y::find(role, name);
    if (n == nullptr) {
      ADD_FAILURE() << "no node named " << name;
      static a11y::Node none = [] {
        a11y::Node n{};
        n.role = Role::Label;
        return n;
      }();
      return none;
    }
    return *n;
  }
  // One frame of the Settings page as the window runs it: readers' actions and typing first,
  // the keyboard settled after, and a saved setting applied as the window applies it.
  void settings_page_as_the_window_runs_it(Ui& u) {
    a11y::run_reader_actions();
    a11y::count_typing();
    show_settings_page(u, s, s.fields, actions);
    a11y::settle_keyboard();
    for (const Action& a : actions)
      if (const auto* save = std::get_if<act::SaveSettings>(&a)) s.store.settings = save->settings;
    actions.clear();
  }
  // Draws to find the widget (twice: a dialog sizes itself in its first frame), then clicks
  // its centre.
  void click(Role role, std::string_view name, const std::function<void(Ui&)>& body) {
    draw(body);
    draw(body);
    Rect r = node(role, name).rect;
    ui.click(r.centre(), body);
  }
};

// ---- status panel ------------------------------------------------------------------------

TEST_F(Pages, PlayButtonQueuesItsKindOnlyWhenClickable) {
  s.play.play_button_state = {"Play", "26.3 - ready", std::nullopt, true, game::PlayButtonKind::Play};
  auto body = [&](Ui& u) { show_status_card(u, s, s.actions, PANEL, u.now); };
  click(Role::Button, "Play", body);
  ASSERT_EQ(s.actions.size(), 1u);
  EXPECT_EQ(s.actions[0], Action(act::StatusButton{game::PlayButtonKind::Play}));

  // Busy: a progress with an enabled model reads as a progress indicator and takes no click.
  s.actions.clear();
  s.play.play_button_state = {"Preparing", "Building - 50%", 0.5f, true, game::PlayButtonKind::Play};
  draw(body);
  // Its number is its value alone, and the stage its description: name and value never disagree.
  const a11y::Node& busy = node(Role::ProgressIndicator, "Preparing");
  EXPECT_EQ(busy.value, "50%");
  EXPECT_EQ(busy.description, "Building - 50%");
  ui.click(busy.rect.centre(), body);
  EXPECT_TRUE(s.actions.empty());

  // The play job starting: "Starting", disabled, and the account check in the subtitle.
  s.play.play_button_state = {"Play", "26.3 - ready", std::nullopt, true, game::PlayButtonKind::Play};
  play_fields(s).play_starting = true;
  draw(body);
  EXPECT_FALSE(node(Role::Button, "Starting").enabled);
  EXPECT_NE(a11y::find(Role::Label, "Checking your account..."), nullptr);
  ui.click(node(Role::Button, "Starting").rect.centre(), body);
  EXPECT_TRUE(s.actions.empty());
}

// "Try again" turning into "Play" under the pointer (the window's own check mended the game): a
// press that lands in the next frames, or went down on "Try again", starts nothing; the button
// says Play, and a press on it once it has stood a moment plays.
TEST_F(Pages, APressOnThePlayButtonAsItChangesDoesNothing) {
  const game::PlayButton again{"Try again", "The update server answered with an error (503).", std::nullopt,
                               true, game::PlayButtonKind::TryAgain};
  const game::PlayButton play{"Play", "2.0.0 - ready", std::nullopt, true, game::PlayButtonKind::Play};
  auto body = [&](Ui& u) { show_status_card(u, s, s.actions, PANEL, u.now); };
  s.play.play_button_state = again;
  draw(body);
  draw(body);
  const Vec2 at = node(Role::Button, "Try again").rect.centre();
  s.play.play_button_state = play;
  ui.click(at, body);
  EXPECT_TRUE(s.actions.empty());
  EXPECT_NE(a11y::find(Role::Button, "Play"), nullptr) << "it says what it is now";

  // Pressed on "Try again", let go on "Play" long after: the press was for Try again.
  s.play.play_button_state = again;
  for (int i = 0; i < 30; ++i) draw(body);
  ui.frame(at, false, body);
  ui.frame(at, true, body);
  s.play.play_button_state = play;
  for (int i = 0; i < 60; ++i) ui.frame(at, true, body);
  ui.frame(at, false, body);
  EXPECT_TRUE(s.actions.empty());

  for (int i = 0; i < 30; ++i) draw(body);
  ui.click(at, body);
  EXPECT_EQ(s.actions, ActionList{act::StatusButton{game::PlayButtonKind::Play}});
}

// A job's stages are told as notifications as they come (not each count of its progress), and
// its end once it has ended; the Play button is described by the status line and the chips.
TEST_F(Pages, AJobsStagesAndEndAreToldAsNotifications) {
  auto body = [&](Ui& u) { show_status_card(u, s, s.actions, PANEL, u.now); };
  auto notices = [] {
    std::vector<std::string> out;
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.role == Role::Notice) out.push_back(n.name);
    return out;
  };
  auto job = [&](std::string detail, float fraction) {
    s.job_progress = JobProgress{"Getting ready", detail, fraction};
    s.play.play_button_state = {"Getting ready", detail + " - 1%", fraction, false,
                                game::PlayButtonKind::None};
    draw(body);
    return notices();
  };
  using Lines = std::vector<std::string>;
  EXPECT_EQ(job("Checking for updates", 0), Lines{"Checking for updates"});
  EXPECT_EQ(job("Downloading changed game files \u2014 1 MB / 38 MB (1 of 9 files)", 0.1f),
            Lines{"Downloading changed game files"});
  EXPECT_EQ(job("Downloading changed game files \u2014 9 MB / 38 MB (3 of 9 files)", 0.3f),
            Lines{"Downloading changed game files"})
      << "a count going on is the same stage";
  EXPECT_EQ(job("Game update ready", 1), Lines{"Game update ready"});
  s.job_progress.reset();
  s.job_outcome = "The game is up to date.";
  s.play.home_rows = {{"26.4", "Tollen", 0}};
  s.play.play_button_state = {"Play", "26.4 - ready", std::nullopt, true, game::PlayButtonKind::Play};
  draw(body);
  EXPECT_EQ(notices(), Lines{"The game is up to date."});
  EXPECT_EQ(node(Role::Button, "Play").description, "26.4 - ready. Tollen: 26.4");
  for (int i = 0; i < 3; ++i) draw(body);
  EXPECT_EQ(notices(), Lines{"The game is up to date."})
      << "kept a while, for a reader taking frames at its own pace";
}

// A job's end is told once, by its outcome: by its own notice where it pushed one, else by the
// status panel; never by the label the Play button passes through as the installed state is
// read again ("Find Vantide", "Play").
TEST_F(Pages, AJobsEndIsToldOnceByItsOutcome) {
  struct Case {
    const char* what;
    bool by_hand;
    std::function<TaskMessage()> end;
    std::vector<std::string> told;
  } cases[] = {
      {"the window's own sync fails",
       false,
       [] { return message::LiveUpdate{std::unexpected("Could not reach the update server.")}; },
       {"Could not reach the update server."}},
      {"a sync the player started fails",
       true,
       [] { return message::LiveUpdate{std::unexpected("Could not reach the update server.")}; },
       {"Could not reach the update server."}},
      {"a sync finds the game current",
       false,
       [] { return message::LiveUpdate{std::optional<std::filesystem::path>{}}; },
       {"The game is up to date."}},
      {"an install",
       true,
       [] {
         return message::VersionChanged{VersionChange::Install, std::optional<std::string>("26.4")};
       },
       {"Installed 26.4."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StateFixture fixture;
    LauncherState& st = *fixture;
    st.notices.clear();
    st.updates.sync_by_hand = c.by_hand;
    auto body = [&](Ui& u) {
      show_status_card(u, st, st.actions, PANEL, u.now);
      // A moment after they came: fully faded in.
      draw_notices(u, st.notices, {{0, 0}, {1120, 680}}, st.effects().now() + std::chrono::seconds(1));
    };
    st.job_progress = JobProgress{"Getting ready", "Checking for updates", 0.0f};
    draw(body);
    st.apply_task_message(c.end());
    // The installed state not read yet: the button shows a passing label.
    st.play.play_button_state = {"Find Vantide", "", std::nullopt, true, game::PlayButtonKind::FindVantide};
    draw(body);
    std::vector<std::string> told;
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.role == Role::Notice) told.push_back(n.name);
    EXPECT_EQ(told, c.told);
  }
}

TEST_F(Pages, StatusChipsReadAsLabelAndValue) {
  s.play.home_rows = {{"26.3", "Tollen", 0}, {"Signed in", "Account", 0}};
  draw([&](Ui& u) { show_status_card(u, s, s.actions, PANEL, u.now); });
  EXPECT_NE(a11y::find(Role::Label, "Account: Signed in"), nullptr);
  // A panel too narrow for chips shows none.
  draw([&](Ui& u) { show_status_card(u, s, s.actions, {{228, 584}, {828, 680}}, u.now); });
  EXPECT_EQ(a11y::find(Role::Label, "Account: Signed in"), nullptr);
}

// The status line is painted below the Play button: a reader finds it there, not on the button.
TEST_F(Pages, TheStatusLineIsReadWhereItIsDrawn) {
  s.play.play_button_state = {"Play", "26.3 - ready", std::nullopt, true, game::PlayButtonKind::Play};
  draw([&](Ui& u) { show_status_card(u, s, s.actions, PANEL, u.now); });
  const Rect button = node(Role::Button, "Play").rect;
  const Rect line = node(Role::Label, "26.3 - ready").rect;
  EXPECT_GE(line.min.y, button.max.y);
  EXPECT_GT(line.width(), 0.0f);
}

// In the smallest window, whatever the typeface, every chip is drawn whole inside its strip:
// the chips take a second line rather than cut some labels and not others ("Prep...", "Acc..."
// beside a whole "Tollen").
TEST_F(Pages, EveryStatusChipIsDrawnWholeInTheSmallestWindow) {
  s.play.home_rows = {{"26.3.1", "Tollen", 0},
                      {"26.3 files found", "Vantide", 0},
                      {"Ready", "Prepared", 0},
                      {"Signed in", "Account", 0},
                      {"3 of 20 playing", "Realm", 0}};
  const Rect panel{{228, 504}, {920, 600}};
  const ChipStrip strip = chip_strip(panel, s.play.home_rows.size());
  ASSERT_TRUE(strip.shown);
  for (Typeface face : ALL_TYPEFACES) {
    SCOPED_TRACE(typeface_display_name(face));
    ui.fonts.apply_typeface(face);
    for (int i = 0; i < 2; ++i) draw([&](Ui& u) { show_status_card(u, s, s.actions, panel, u.now); });
    std::vector<Rect> drawn;
    for (const auto& row : s.play.home_rows) {
      const a11y::Node& chip = node(Role::Label, fmt::format("{}: {}", row.label, row.value));
      EXPECT_GE(chip.rect.min.x, strip.strip.min.x) << row.label;
      EXPECT_LE(chip.rect.max.x, strip.strip.max.x + 0.01f) << row.label;
      EXPECT_GE(chip.rect.min.y, panel.min.y) << row.label;
      EXPECT_LE(chip.rect.max.y, panel.max.y) << row.label;
      // Whole: the chip is as wide as its label and the glyph beside it.
      const float label = measure_spaced_text(ui.fonts, {host::SEMIBOLD, 12.5f}, row.label).x;
      EXPECT_GE(chip.rect.width(), label + 30 - 0.01f) << row.label << " is cut";
      for (const Rect& other : drawn)
        EXPECT_FALSE(chip.rect.min.x < other.max.x && other.min.x < chip.rect.max.x &&
                     chip.rect.min.y < other.max.y && other.min.y < chip.rect.max.y)
            << row.label;
      drawn.push_back(chip.rect);
    }
  }
  ui.fonts.apply_typeface(Typeface::Classic);
}

// The notices never cover the control the player needs next ("Roll back" under a failure,
// "Wear skin" after an import): where they would stand on one above the status panel, they
// stand under the title strip instead.
TEST_F(Pages, NoticesKeepClearOfTheControlsAboveTheStatusPanel) {
  const Rect content{{0, 0}, {1120, 680}};
  std::vector<Notice> notices;
  // Shown a moment ago: fully faded in.
  const auto shown = ui.instant - std::chrono::seconds(1);
  push_notice(notices, NoticeKind::Success, "Wardrobe saved.", shown);
  push_notice(notices, NoticeKind::Error, "broken.png was not added. Choose a valid skin PNG.", shown);
  struct Case {
    const char* what;
    std::optional<Vec2> button;  // where a button stands, if any
    bool below;                  // the notices stand above the status panel
  } cases[] = {
      {"nothing there", std::nullopt, true},
      {"a button where they would stand", Vec2{640, 545}, false},
      {"a button beside them", Vec2{240, 545}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto body = [&](Ui& u) {
      if (c.button) {
        ImGui::SetCursorScreenPos(ImVec2(c.button->x, c.button->y));
        styled_button(u, ButtonKind::Primary, 0, "Wear skin", true);
      }
      draw_notices(u, notices, content, u.instant);
    };
    for (int i = 0; i < 3; ++i) draw(body);
    std::vector<Rect> told;
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.role == Role::Notice) told.push_back(n.rect);
    ASSERT_EQ(told.size(), 2u);
    for (const Rect& r : told) {
      EXPECT_EQ(r.min.y > 340, c.below);
      if (!c.button) continue;
      const Rect b = node(Role::Button, "Wear skin").rect;
      EXPECT_FALSE(r.min.x < b.max.x && b.min.x < r.max.x && r.min.y < b.max.y && b.min.y < r.max.y)
          << "a notice covers the button";
    }
  }
}

// ---- Home --------------------------------------------------------------------------------

TEST_F(Pages, FailureViewOffersRollBackOnlyWithAnEarlierVersion) {
  auto body = [&](Ui& u) {
    show_home_body(u, 420, home_view::Failed{"The game could not start."}, s, actions);
  };
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, "The game could not start."), nullptr);
  EXPECT_EQ(a11y::find(Role::Button, "Roll back"), nullptr);
  click(Role::Button, "View log", body);
  EXPECT_EQ(actions, ActionList{act::ViewLog{}});
  s.updates.pointers.previous = "1.0.0";
  actions.clear();
  click(Role::Button, "Roll back", body);
  EXPECT_EQ(actions, ActionList{act::RollBack{}});
  // While a job shows progress the roll back could not start: the button says so by being off.
  s.job_progress = JobProgress{"Getting ready", "Checking", 0};
  draw(body);
  EXPECT_FALSE(node(Role::Button, "Roll back").enabled);
}

TEST_F(Pages, ReadyViewLinksToAllNotesPastFour) {
  s.play.status.installed = "26.3.1";
  s.updates.release_notes = {"a", "b", "c", "d"};
  auto body = [&](Ui& u) { show_home_body(u, 420, home_view::Ready{}, s, actions); };
  draw(body);
  EXPECT_NE(a11y::find(Role::Heading, "What's new in 26.3.1"), nullptr);
  EXPECT_EQ(a11y::find(Role::Link, "All 4 notes"), nullptr);
  s.updates.release_notes.push_back("e");
  click(Role::Link, "All 5 notes", body);
  EXPECT_EQ(actions, ActionList{act::ShowReleaseNotes{}});
  // No sessions: no play-time line.
  EXPECT_EQ(a11y::find(Role::Label, "Played under a minute"), nullptr);
  play_fields(s).history = {30, 1, std::nullopt};
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, "Played under a minute"), nullptr);
}

TEST_F(Pages, GettingReadyOnTheLiveRoadAsksForAName) {
  s.updates.live_updates = true;
  auto body = [&](Ui& u) { show_home_body(u, 420, home_view::GettingReady{}, s, actions); };
  click(Role::Button, "Choose a name", body);
  EXPECT_EQ(actions, ActionList{act::ChangeName{}});
}

// The Home card's progress bar fills in the theme's amber, not in the toolkit's own yellow.
TEST_F(Pages, TheHomeCardsProgressBarIsAmber) {
  apply_theme(ImGui::GetStyle());
  s.updates.live_updates = true;
  s.job_progress = JobProgress{"Getting ready", "Downloading changed game files", 0.5f};
  draw([&](Ui& u) { show_home_body(u, 420, home_view::GettingReady{}, s, actions); });
  std::set<ImU32> colours;
  for (const auto& corner : testing::drawn_corners()) colours.insert(corner.col | IM_COL32_A_MASK);
  EXPECT_TRUE(colours.contains(IM_COL32(0xF2, 0xB3, 0x5A, 0xFF)));
  EXPECT_FALSE(colours.contains(IM_COL32(230, 179, 0, 0xFF))) << "the toolkit's yellow";
}

TEST_F(Pages, SetupStepsShowHelpOnlyWhenNoJobRuns) {
  s.updates.live_updates = false;
  s.play.home_rows = {{"26.3", "Tollen", 0}, {"Its game files are needed", "Vantide", 1}};
  auto body = [&](Ui& u) { show_home_body(u, 420, home_view::GettingReady{}, s, actions); };
  click(Role::Button, "Choose folder...", body);
  EXPECT_EQ(actions, ActionList{act::ChooseGameFiles{}});
  s.job_progress = JobProgress{"Preparing", "Reading Files", 0.2f};
  draw(body);
  EXPECT_EQ(a11y::find(Role::Button, "Choose folder..."), nullptr);
  EXPECT_NE(a11y::find(Role::Label,
                       "Preparing: reading files. You can leave this window open and do something else."),
            nullptr);
}

// A window opened while the published release is broken (a launcher archive with the program in a
// folder; a latest.json naming another version than its bundle) fails its first sync, and the
// installed, prepared game stays as it was: the readiness rows say it is prepared, and the Home
// page offers Play beside the failure and says whose failure it is.
TEST_F(Pages, AWindowOpenedOnABrokenReleaseStillOffersThePreparedGame) {
  loader::testing::ScopedEnv no_server("REVOVAVOVIV_SERVER", nullptr);
  loader::testing::ScopedEnv no_client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  const std::map<std::string, std::string> game = {{"research-lock.json", "{}"},
                                                   {"vantide-client", "#!/bin/sh\n"},
                                                   {"vantide-prepare", "#!/bin/sh\nexit 0\n"}};
  struct Case {
    const char* name;
    bool launcher_in_folder;
    std::string failure;
  };
  const Case cases[] = {
      {"the launcher in a folder", true, "The launcher archive contains no Revovavoviv."},
      {"another version than the bundle's", false,
       "The update is not the version it says it is (1.7.0 was named, its game bundle is 1.6.1), so it "
       "was not installed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loader::testing::FakeLiveService service;
    loader::testing::TempDir made;
    loader::testing::make_bundle(made / "game", "1.6.1", game);
    std::vector<loader::testing::ZipTestEntry> entries;
    for (const auto& e : std::filesystem::directory_iterator(made / "game"))
      entries.push_back(loader::testing::zip_file("game/" + e.path().filename().string(),
                                                  loader::testing::read_text(e.path())));
    loader::testing::FakeLiveService::Release release;
    release.version = "1.7.0";
    release.game_zip = loader::testing::build_zip(entries);
    release.launcher_zip = loader::testing::build_zip({loader::testing::zip_file("in/Revovavoviv", "new")});
    // A launcher that differs takes the launcher road; the running one takes the game road.
    release.launcher_sha256 = c.launcher_in_folder ? core::sha256_hex("new")
                                                   : *update::sha256_file_hex(*platform::own_program_path());
    service.publish(release);

    WindowConfig config;
    config.live_base = service.base_url();
    config.download_options.trust.ca_pem = service.ca_pem();
    config.live_sync =
        live_sync_for(config.live_base, store::BundleTrust::developer(), config.download_options);
    config.free_space = [](const std::filesystem::path&) {
      return std::expected<std::uint64_t, std::error_code>(100ull << 30);
    };
    testing::StateFixture window(config);
    LauncherState& w = *window;
    loader::testing::make_bundle(window.home / "versions/1.6.0", "1.6.0", game);
    loader::testing::write_text(window.home / "versions/pointers.json",
                                R"({"current":"1.6.0","previous":null,"pending":null})");
    w.store.settings.player_name = "Steve";
    // The sync the window starts as it opens, then the installed state read after it.
    window.construction_threads.back()();
    w.drain_task_messages();
    ASSERT_EQ(w.status_error, c.failure);
    apply_installed_state(w, read_installed_state(installed_inputs(w)));
    EXPECT_TRUE(w.updates.prepared);
    EXPECT_NE(std::ranges::find(w.play.home_rows, game::StatusRow{"Ready", "Prepared", 0}),
              w.play.home_rows.end());

    const HomeView view = home_view_of(w);
    ASSERT_TRUE(std::holds_alternative<home_view::Failed>(view));
    EXPECT_EQ(std::get<home_view::Failed>(view), (home_view::Failed{c.failure, c.launcher_in_folder, true}));
    ActionList queued;
    auto body = [&](Ui& u) { show_home_body(u, 420, view, w, queued); };
    draw(body);
    draw(body);
    EXPECT_EQ(a11y::find(Role::Heading, "The launcher could not update itself") != nullptr,
              c.launcher_in_folder);
    // The launcher's own update offers neither the game's log nor an older game.
    EXPECT_EQ(a11y::find(Role::Button, "View log") == nullptr, c.launcher_in_folder);
    EXPECT_EQ(a11y::find(Role::Button, "Try again") != nullptr, c.launcher_in_folder);
    ui.click(node(Role::Button, "Play").rect.centre(), body);
    EXPECT_EQ(queued, ActionList{act::PlayRealmOrSolo{}});
  }
}

// "Try again" after a failed check mends the game on the live road: only the damaged file is
// fetched again, the folder is checked, and Play is back. Where the files cannot be fetched (the
// update server fails), the card says what mends them, Try again stays, and no Play calls the
// game ready or starts it.
TEST_F(Pages, TryAgainMendsDamagedFilesOrSaysWhatWill) {
  loader::testing::ScopedEnv no_server("REVOVAVOVIV_SERVER", nullptr);
  loader::testing::ScopedEnv no_client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  const std::map<std::string, std::string> game = {{"research-lock.json", "{}"},
                                                   {"vantide-client", "#!/bin/sh\n"},
                                                   {"vantide-prepare", "#!/bin/sh\nexit 0\n"}};
  loader::testing::FakeLiveService service;
  loader::testing::TempDir made;
  loader::testing::make_bundle(made / "game", "1.6.1", game);
  std::vector<loader::testing::ZipTestEntry> entries;
  for (const auto& e : std::filesystem::directory_iterator(made / "game"))
    entries.push_back(loader::testing::zip_file("game/" + e.path().filename().string(),
                                                loader::testing::read_text(e.path())));
  loader::testing::FakeLiveService::Release release;
  release.version = "1.6.1";
  release.game_zip = loader::testing::build_zip(entries);
  release.launcher_zip = loader::testing::build_zip({loader::testing::zip_file("Revovavoviv", "new")});
  release.launcher_sha256 = *update::sha256_file_hex(*platform::own_program_path());
  release.file_list = service.add_folder_objects(made / "game");
  service.publish(release);

  WindowConfig config;
  config.live_base = service.base_url();
  config.download_options.trust.ca_pem = service.ca_pem();
  config.live_sync =
      live_sync_for(config.live_base, store::BundleTrust::developer(), config.download_options);
  config.live_mend =
      live_sync_for(config.live_base, store::BundleTrust::developer(), config.download_options, true);
  config.free_space = [](const std::filesystem::path&) {
    return std::expected<std::uint64_t, std::error_code>(100ull << 30);
  };
  testing::StateFixture window(config);
  LauncherState& w = *window;
  w.hooks() = {};  // the window's own refreshes
  const std::filesystem::path installed = window.home / "versions/1.6.1";
  loader::testing::make_bundle(installed, "1.6.1", game);
  loader::testing::write_text(window.home / "versions/pointers.json",
                              R"({"current":"1.6.1","previous":null,"pending":null})");
  w.store.settings.player_name = "Steve";
  w.play.realm_endpoint.reset();
  // The sync the window starts as it opens finds the game current, the release's own version.
  window.construction_threads.back()();
  window.finish_jobs();
  ASSERT_EQ(w.play.play_button_state.kind, game::PlayButtonKind::Play);
  EXPECT_EQ(w.updates.release_version, "1.6.1");

  const std::string damaged = "A game file does not match its checksum (research-lock.json).";
  auto damage_and_check = [&] {
    loader::testing::write_text(installed / "research-lock.json", "{\"broken\": true}");
    run_action(w, 1.0, act::CheckFiles{});
    window.finish_jobs();
    EXPECT_EQ(w.status_error, damaged);
    EXPECT_EQ(w.play.play_button_state.kind, game::PlayButtonKind::TryAgain);
    EXPECT_EQ(w.play.home_rows.front(), (game::StatusRow{"1.6.1 - files damaged", "Tollen", 4}));
  };
  damage_and_check();
  EXPECT_EQ(failure_advice(std::get<home_view::Failed>(home_view_of(w))),
            "Press Try again to fetch the damaged files again.");

  run_action(w, 2.0, act::StatusButton{game::PlayButtonKind::TryAgain});
  window.finish_jobs();
  EXPECT_EQ(loader::testing::read_text(installed / "research-lock.json"), "{}");
  EXPECT_TRUE(
      store::verify_bundle(installed, store::BundleTrust::developer(), "", core::ignore_progress(), {}));
  EXPECT_FALSE(w.status_error);
  EXPECT_EQ(w.play.play_button_state.kind, game::PlayButtonKind::Play);
  EXPECT_EQ(w.play.home_rows.front(), (game::StatusRow{"1.6.1", "Tollen", 0}));
  ASSERT_FALSE(w.notices.empty());
  EXPECT_TRUE(w.notices.back().text.starts_with(
      "The damaged game files were fetched again. All 3 game files are intact"))
      << w.notices.back().text;
  EXPECT_EQ(service.request_count("objects/" + core::sha256_hex("{}") + ".gz"), 1u);
  EXPECT_EQ(service.request_count("objects/" + core::sha256_hex("#!/bin/sh\nexit 0\n") + ".gz"), 0u);

  // Damaged again, with the update server failing: nothing mends the files from here.
  damage_and_check();
  service.set_fault("latest.json", loader::testing::FakeLiveService::Fault::Status, 503);
  run_action(w, 3.0, act::StatusButton{game::PlayButtonKind::TryAgain});
  window.finish_jobs();
  const std::string failure = "The update server answered with an error (503).";
  EXPECT_EQ(w.status_error, failure);
  EXPECT_EQ(w.play.play_button_state.kind, game::PlayButtonKind::TryAgain);
  EXPECT_EQ(w.play.home_rows.front(), (game::StatusRow{"1.6.1 - files damaged", "Tollen", 4}));
  const HomeView view = home_view_of(w);
  ASSERT_TRUE(std::holds_alternative<home_view::Failed>(view));
  EXPECT_FALSE(std::get<home_view::Failed>(view).can_play);
  ActionList queued;
  auto body = [&](Ui& u) {
    show_home_body(u, 420, view, w, queued);
    show_realm_card(u, w, queued);
  };
  draw(body);
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, failure), nullptr);
  EXPECT_NE(a11y::find(Role::Label, damaged), nullptr);
  EXPECT_NE(
      a11y::find(Role::Label,
                 "The game cannot start until its damaged files are fetched again: press Try again once "
                 "what stopped it is put right, or install the game bundle again."),
      nullptr);
  EXPECT_NE(a11y::find(Role::Button, "Install from a folder..."), nullptr);
  EXPECT_EQ(a11y::find(Role::Button, "Play"), nullptr);
  EXPECT_FALSE(node(Role::Button, "Play solo (developer)").enabled);
  run_action(w, 4.0, act::PlayRealmOrSolo{});
  window.finish_jobs();
  EXPECT_FALSE(w.play_flow.starting());
  EXPECT_TRUE(window.effects->game_commands.empty());
  EXPECT_EQ(loader::testing::read_text(installed / "research-lock.json"), "{\"broken\": true}");
}

// Two versions of the game, as a live service that releases 1.1.0 and a folder that holds it.
struct TwoVersions {
  const std::map<std::string, std::string> game = {{"a.txt", "aaaa"},
                                                   {"b.txt", "bbbb"},
                                                   {"research-lock.json", "{}"},
                                                   {"vantide-client", "#!/bin/sh\n"},
                                                   {"vantide-prepare", "#!/bin/sh\nexit 0\n"}};
  loader::testing::FakeLiveService service;
  loader::testing::TempDir made;
  std::filesystem::path newer = made / "1.1.0";
  std::filesystem::path older = made / "1.0.0";

  TwoVersions() {
    loader::testing::make_bundle(newer, "1.1.0", game);
    loader::testing::make_bundle(older, "1.0.0", game);
    std::vector<loader::testing::ZipTestEntry> entries;
    for (const auto& e : std::filesystem::directory_iterator(newer))
      entries.push_back(loader::testing::zip_file("game/" + e.path().filename().string(),
                                                  loader::testing::read_text(e.path())));
    loader::testing::FakeLiveService::Release release;
    release.version = "1.1.0";
    release.game_zip = loader::testing::build_zip(entries);
    release.launcher_zip = loader::testing::build_zip({loader::testing::zip_file("Revovavoviv", "new")});
    release.launcher_sha256 = *update::sha256_file_hex(*platform::own_program_path());
    release.file_list = service.add_folder_objects(newer);
    service.publish(release);
  }
  WindowConfig config() {
    WindowConfig config;
    config.live_base = service.base_url();
    config.download_options.trust.ca_pem = service.ca_pem();
    config.live_sync =
        live_sync_for(config.live_base, store::BundleTrust::developer(), config.download_options);
    config.live_mend =
        live_sync_for(config.live_base, store::BundleTrust::developer(), config.download_options, true);
    config.free_space = [](const std::filesystem::path&) {
      return std::expected<std::uint64_t, std::error_code>(100ull << 30);
    };
    return config;
  }
  // A window on the versions given, the first current, its opening sync left out (it would
  // update at once).
  static void open_on(StateFixture& window, const std::vector<std::filesystem::path>& bundles) {
    LauncherState& w = *window;
    window.forget_construction_sync();
    w.hooks() = {};  // the window's own refreshes
    for (const auto& bundle : bundles)
      std::filesystem::copy(bundle, window.home / "versions" / bundle.filename(),
                            std::filesystem::copy_options::recursive);
    loader::testing::write_text(
        window.home / "versions/pointers.json",
        fmt::format(R"({{"current":"{}","previous":{},"pending":null}})", bundles[0].filename().string(),
                    bundles.size() > 1 ? fmt::format("\"{}\"", bundles[1].filename().string()) : "null"));
    w.store.settings.player_name = "Steve";
    w.play.realm_endpoint.reset();
    apply_installed_state(w, read_installed_state(installed_inputs(w)));
  }
  // Damages a file in place, keeping its size (a roll back's quick check passes it), and checks.
  static void damage_and_check(StateFixture& window, const std::string& version, const std::string& file) {
    loader::testing::write_text(window.home / "versions" / version / file, "XXXX");
    run_action(*window, 1.0, act::CheckFiles{});
    window.finish_jobs();
  }
};

std::string checksum_failure(std::string_view file) {
  return fmt::format("A game file does not match its checksum ({}).", file);
}

// 1.0.0 damaged in one file, then 1.1.0 (from the update server or a folder) damaged in another,
// then a roll back: each version shows its own failure, the advice never names a version known
// to be damaged, and what Try again does on the older version is what the card says.
TEST_F(Pages, EachVersionShowsItsOwnDamage) {
  loader::testing::ScopedEnv no_server("REVOVAVOVIV_SERVER", nullptr);
  loader::testing::ScopedEnv no_client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  TwoVersions versions;
  for (const bool from_server : {true, false}) {
    SCOPED_TRACE(from_server ? "1.1.0 from the update server" : "1.1.0 from a folder");
    StateFixture window(versions.config());
    LauncherState& w = *window;
    TwoVersions::open_on(window, {versions.older});
    TwoVersions::damage_and_check(window, "1.0.0", "a.txt");
    ASSERT_EQ(w.status_error, checksum_failure("a.txt"));

    if (from_server) {
      // The window's look sees the update server's release, 1.1.0, as a dialog opens: no sync
      // starts, and Try again takes the release, as the card says, once it can.
      w.modal = modal::PlayerName{"Steve"};
      start_live_check(w);
      window.finish_jobs();
      w.modal.reset();
      ASSERT_EQ(w.updates.pointers.current, "1.0.0");
      EXPECT_EQ(failure_advice(std::get<home_view::Failed>(home_view_of(w))),
                "Only the current release can be fetched: press Try again to update to 1.1.0, or install "
                "the game bundle again.");
      versions.service.set_fault("latest.json", loader::testing::FakeLiveService::Fault::Status, 503);
      run_action(w, 2.0, act::StatusButton{game::PlayButtonKind::TryAgain});
      window.finish_jobs();
      ASSERT_EQ(w.status_error, "The update server answered with an error (503).");
      EXPECT_EQ(failure_advice(std::get<home_view::Failed>(home_view_of(w))),
                "Only the current release can be fetched: press Try again to update to 1.1.0 once what "
                "stopped it is put right, or install the game bundle again.");
      versions.service.clear_faults();
      run_action(w, 2.5, act::StatusButton{game::PlayButtonKind::TryAgain});
      window.finish_jobs();
      EXPECT_EQ(window.notice_texts().back(), "Updated to 1.1.0.");
    } else {
      start_version_change(w, VersionChange::Install, versions.newer);
      window.finish_jobs();
    }
    ASSERT_EQ(w.updates.pointers.current, "1.1.0");
    EXPECT_FALSE(w.status_error);
    EXPECT_EQ(w.play.play_button_state.kind, game::PlayButtonKind::Play);

    TwoVersions::damage_and_check(window, "1.1.0", "b.txt");
    ASSERT_EQ(w.status_error, checksum_failure("b.txt"));
    // 1.0.0 is known to be damaged: no roll back to it is advised.
    auto failed = std::get<home_view::Failed>(home_view_of(w));
    EXPECT_EQ(failed.previous, std::nullopt);
    EXPECT_EQ(failure_advice(failed), "Press Try again to fetch the damaged files again.");

    run_action(w, 3.0, act::RollBack{});
    window.finish_jobs();
    ASSERT_EQ(w.updates.pointers.current, "1.0.0");
    EXPECT_EQ(w.play.home_rows.front(), (game::StatusRow{"1.0.0 - files damaged", "Tollen", 4}));
    const HomeView view = home_view_of(w);
    ASSERT_TRUE(std::holds_alternative<home_view::Failed>(view));
    failed = std::get<home_view::Failed>(view);
    EXPECT_EQ(failed.text, checksum_failure("a.txt"));
    EXPECT_EQ(failed.installed_problem, std::nullopt);
    EXPECT_EQ(w.play.play_button_state.subtitle, checksum_failure("a.txt"));
    // The update server holds 1.1.0 alone: Try again updates to it, as the card says.
    EXPECT_EQ(failure_advice(failed),
              "Only the current release can be fetched: press Try again to update to it, or install the "
              "game bundle again.");
    ActionList queued;
    auto body = [&](Ui& u) { show_home_body(u, 420, view, w, queued); };
    draw(body);
    draw(body);
    EXPECT_NE(a11y::find(Role::Label, checksum_failure("a.txt")), nullptr);
    EXPECT_EQ(a11y::find(Role::Label, checksum_failure("b.txt")), nullptr);

    run_action(w, 4.0, act::StatusButton{game::PlayButtonKind::TryAgain});
    window.finish_jobs();
    EXPECT_EQ(w.updates.pointers.current, "1.1.0");
    EXPECT_EQ(loader::testing::read_text(window.home / "versions/1.1.0/b.txt"), "bbbb");
    EXPECT_EQ(window.notice_texts().back(), "Updated to 1.1.0.");
    EXPECT_FALSE(w.status_error);
    EXPECT_EQ(w.play.play_button_state.kind, game::PlayButtonKind::Play);
    // 1.0.0 is left as it was, and still known to be damaged.
    EXPECT_EQ(loader::testing::read_text(window.home / "versions/1.0.0/a.txt"), "XXXX");
    EXPECT_TRUE(known_damaged(w, "1.0.0"));
  }
}

// A version mended by a command (another process) is no longer shown damaged once the window
// reads the data home again; a version that nothing replaced still is.
TEST_F(Pages, AMendByACommandClearsTheFailedCheck) {
  loader::testing::ScopedEnv no_server("REVOVAVOVIV_SERVER", nullptr);
  loader::testing::ScopedEnv no_client("REVOVAVOVIV_MSA_CLIENT_ID", nullptr);
  TwoVersions versions;
  struct Road {
    std::string_view name;
    std::function<void(const std::filesystem::path& home, const WindowConfig& config)> run;
    bool mends;
  };
  const std::vector<Road> roads = {
      {"install DIR",
       [&](const std::filesystem::path& home, const WindowConfig&) {
         auto lock = store::DataLock::take(home);
         ASSERT_TRUE(lock);
         ASSERT_TRUE(store::install_bundle(home, versions.newer, store::BundleTrust::developer(), {}));
       },
       true},
      {"rollback, then live-sync",
       [&](const std::filesystem::path& home, const WindowConfig& config) {
         {
           auto lock = store::DataLock::take(home);
           ASSERT_TRUE(lock);
           ASSERT_TRUE(store::roll_back(home, store::BundleTrust::developer(), {}));
         }
         // The sync takes the release, a fresh copy in place of the damaged folder.
         ASSERT_TRUE(config.live_sync(home, false, true, core::ignore_progress(), {}));
       },
       true},
      {"nothing", [](const std::filesystem::path&, const WindowConfig&) {}, false},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const WindowConfig config = versions.config();
    StateFixture window(config);
    LauncherState& w = *window;
    TwoVersions::open_on(window, {versions.newer, versions.older});
    TwoVersions::damage_and_check(window, "1.1.0", "b.txt");
    ASSERT_TRUE(standing_damage(w));

    road.run(window.home.path(), config);
    w.start_installed_read();
    window.finish_jobs();
    EXPECT_EQ(standing_damage(w) == nullptr, road.mends);
    EXPECT_EQ(w.status_error.has_value(), !road.mends);
    // Whether the copy put in place is prepared is another matter: the failure no longer stands.
    EXPECT_EQ(w.play.play_button_state.kind == game::PlayButtonKind::TryAgain, !road.mends);
    EXPECT_EQ(w.play.home_rows.front() == (game::StatusRow{"1.1.0 - files damaged", "Tollen", 4}),
              !road.mends);
  }
}

// A release build offline on a game not signed with its key: the failed sync does not hide the
// refusal, which Home's card says in its own words beside the failure.
TEST_F(Pages, ARefusalIsSaidWhileTheSyncFails) {
  const std::string offline =
      "Could not reach the update server. Check your internet connection (Could not resolve host).";
  const std::string refusal =
      "The installed game (1.1.0) is not signed with the key this launcher trusts, so it cannot start. A new "
      "release of Tollen, or installing it again, mends this.";
  WindowConfig config;
  config.trust = store::BundleTrust::signed_with(loader::testing::test_public_key());
  config.live_sync = [offline](auto&&...) -> LiveSyncOutcome {
    return std::unexpected(LiveSyncFailure{offline, false});
  };
  testing::StateFixture window(config);
  LauncherState& w = *window;
  loader::testing::make_bundle(window.home / "versions/1.1.0", "1.1.0", {{"a.txt", "a"}});
  loader::testing::write_text(window.home / "versions/pointers.json",
                              R"({"current":"1.1.0","previous":null,"pending":null})");
  w.store.settings.player_name = "Steve";
  window.construction_threads.back()();
  w.drain_task_messages();
  apply_installed_state(w, read_installed_state(installed_inputs(w)));
  ASSERT_EQ(w.status_error, offline);
  EXPECT_EQ(w.play.home_rows.front(), (game::StatusRow{"1.1.0 - cannot start", "Tollen", 4}));

  const HomeView view = home_view_of(w);
  ASSERT_TRUE(std::holds_alternative<home_view::Failed>(view));
  EXPECT_EQ(std::get<home_view::Failed>(view).installed_problem, refusal);
  ActionList queued;
  auto body = [&](Ui& u) { show_home_body(u, 420, view, w, queued); };
  draw(body);
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, offline), nullptr);
  EXPECT_NE(a11y::find(Role::Label, refusal), nullptr);
  EXPECT_EQ(a11y::find(Role::Button, "Play"), nullptr);
  click(Role::Button, "Install from a folder...", body);
  EXPECT_EQ(queued, ActionList{act::InstallBundle{}});
}

// ---- realm card --------------------------------------------------------------------------

TEST_F(Pages, RealmCardAsksAgainUnlessAnAskRuns) {
  s.play.realm_status = {game::RealmStatus::Kind::Open, 2, 20};
  s.play.status.prepared = true;
  auto body = [&](Ui& u) { show_realm_card(u, s, actions); };
  click(Role::Button, "Ask again", body);
  EXPECT_EQ(actions, ActionList{act::AskRealm{}});
  EXPECT_NE(a11y::find(Role::Label, "2 settlers are there now. Room for 20."), nullptr);
  EXPECT_TRUE(node(Role::Button, "Play solo (developer)").enabled);
  s.play.realm_ask_running = true;
  s.play.status.prepared = false;
  draw(body);
  EXPECT_EQ(a11y::find(Role::Button, "Ask again"), nullptr);
  EXPECT_FALSE(node(Role::Button, "Play solo (developer)").enabled);
}

// ---- Settings ----------------------------------------------------------------------------

TEST_F(Pages, SettingsRowsFollowTheStateAndQueueTheirActions) {
  s.updates.pointers = {"26.3.1", "26.3.0", std::nullopt};
  s.updates.update_state = update_state::NoReleaseAddress{};
  auto body = [&](Ui& u) { show_settings_page(u, s, s.fields, actions); };
  draw(body);
  EXPECT_EQ(a11y::find(Role::Switch, "Update automatically"), nullptr);
  EXPECT_FALSE(node(Role::Button, "Check now").enabled);
  EXPECT_TRUE(node(Role::Button, "Roll back to 26.3.0").enabled);
  EXPECT_EQ(node(Role::ComboBox, "Window size").value, "1280 \u00D7 720");
  EXPECT_EQ(node(Role::ComboBox, "Lettering").value, "Classic");

  s.updates.update_state = update_state::UpToDate{};
  struct StillRunning : RunningGame {
    game::GamePoll poll() override { return {}; }
  };
  play_fields(s).game = std::make_unique<StillRunning>();
  draw(body);
  EXPECT_NE(a11y::find(Role::Switch, "Update automatically"), nullptr);
  EXPECT_FALSE(node(Role::Button, "Roll back to 26.3.0").enabled);
  EXPECT_FALSE(node(Role::Button, "Prepare again").enabled);
  EXPECT_TRUE(node(Role::Button, "Check files").enabled);
  EXPECT_TRUE(node(Role::Button, "Open account").enabled);
  click(Role::Button, "Check files", body);
  EXPECT_EQ(actions, ActionList{act::CheckFiles{}});
}

// The render distance shows its value beside the track, never under the grab, at the widest
// and the narrowest page.
TEST_F(Pages, RenderDistanceValueStandsBesideTheTrack) {
  for (float width : {1120.0f, 920.0f}) {
    ImGui::GetIO().DisplaySize = ImVec2(width, 680);
    for (std::uint32_t distance : {2u, 12u, 32u}) {
      s.store.settings.render_distance = distance;
      draw([&](Ui& u) { show_settings_page(u, s, s.fields, actions); });
      const Rect track = node(Role::Slider, "Render distance").rect;
      EXPECT_EQ(node(Role::Slider, "Render distance").value, fmt::format("{} chunks", distance));
      const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
      float value_left = width, value_right = 0;
      for (const auto& c : testing::drawn_corners()) {
        if (c.col != text || c.pos.y < track.min.y || c.pos.y > track.max.y) continue;
        EXPECT_FALSE(track.contains({c.pos.x, c.pos.y})) << "text inside the track at " << width;
        if (c.pos.x >= track.max.x)
          value_left = std::min(value_left, c.pos.x), value_right = std::max(value_right, c.pos.x);
      }
      EXPECT_GT(value_right, value_left) << "no value beside the track at " << width;
      EXPECT_LT(value_left - track.max.x, 24) << "the value stands apart from its track";
      EXPECT_LE(value_right, width) << "the value leaves the window";
    }
  }
}

TEST_F(Pages, CustomWindowSizeShowsItsFields) {
  s.store.settings.window_width = 1366;
  s.store.settings.window_height = 768;
  s.fields.custom_window_size = true;
  draw([&](Ui& u) { show_settings_page(u, s, s.fields, actions); });
  EXPECT_EQ(node(Role::ComboBox, "Window size").value, "Custom");
  EXPECT_EQ(node(Role::Slider, "Window width").value, "1366");
  EXPECT_EQ(node(Role::Slider, "Window height").value, "768");
  // Readers and the keyboard take them as they stand on the screen: the width, "×" and the height,
  // then the list; and the list tells of them.
  std::vector<std::string> order;
  std::vector<float> lefts;
  for (const a11y::Node& n : a11y::frame_nodes())
    if (n.name == "Window width" || n.name == "Window height" || n.name == "Window size") {
      order.push_back(n.name);
      lefts.push_back(n.rect.min.x);
    }
  EXPECT_EQ(order, (std::vector<std::string>{"Window size", "Window width", "Window height", "Window size"}))
      << "the row's title, then its controls left to right";
  EXPECT_TRUE(std::ranges::is_sorted(lefts.begin() + 1, lefts.end())) << "left to right on the screen";
  EXPECT_NE(
      node(Role::ComboBox, "Window size").description.find("Window width and Window height fields before"),
      std::string::npos)
      << node(Role::ComboBox, "Window size").description;
}

// An open list's items keep their own words: the row's title names the combo box alone and its
// hint describes it alone. The custom size's fields are named by what they set, not by the
// row, and one turned into a field for typing (Enter) is told as a field with what is typed.
TEST_F(Pages, ListItemsAndSizeFieldsKeepTheirOwnWords) {
  ui.map_keys_as_glfw();
  s.store.settings.window_width = 1366;
  s.store.settings.window_height = 768;
  auto body = [&](Ui& u) { settings_page_as_the_window_runs_it(u); };
  auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) draw(body);
  };
  auto ask = [&](a11y::ReaderAction::Kind kind, Role role, std::string_view name) {
    const a11y::Node& n = node(role, name);
    a11y::queue_reader_action({kind, n.id, n.window});
  };
  const std::string hint = "The size the game opens at when it is not fullscreen.";
  frames(1);
  ask(a11y::ReaderAction::Kind::Click, Role::ComboBox, "Window size");
  frames(3);
  const auto nodes = a11y::frame_nodes();
  const a11y::Node& combo = node(Role::ComboBox, "Window size");
  ASSERT_TRUE(combo.expanded);
  ASSERT_EQ(combo.labels.size(), 1u);
  EXPECT_EQ(nodes[std::size_t(combo.labels[0])].name, "Window size");
  EXPECT_EQ(combo.description, hint);
  std::vector<std::string> items;
  for (const a11y::Node& n : nodes)
    if (n.parent == int(&combo - nodes.data())) {
      items.push_back(n.name);
      EXPECT_TRUE(n.labels.empty()) << n.name;
      EXPECT_EQ(n.description, "") << n.name;
    }
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items.front(), "1280 \u00D7 720");
  EXPECT_EQ(items.back(), "Custom");

  ask(a11y::ReaderAction::Kind::Click, Role::Selectable, "Custom");
  frames(3);
  ASSERT_TRUE(s.fields.custom_window_size);
  for (std::string_view name : {"Window width", "Window height"}) {
    EXPECT_TRUE(node(Role::Slider, name).labels.empty()) << name;
    EXPECT_EQ(node(Role::Slider, name).description, hint) << name;
  }
  ask(a11y::ReaderAction::Kind::Focus, Role::Slider, "Window width");
  frames(2);
  ASSERT_TRUE(node(Role::Slider, "Window width").focused);
  auto keys = [&](auto&& press) {
    press();
    ui.drain_keys(body);
    frames(1);
  };
  keys([&] { ui.tap(GLFW_KEY_ENTER); });
  EXPECT_EQ(a11y::find(Role::Slider, "Window width"), nullptr) << "a field while typing";
  EXPECT_EQ(node(Role::TextField, "Window width").value, "1366");
  EXPECT_TRUE(node(Role::TextField, "Window width").focused);
  keys([&] { ui.type("2000"); });
  EXPECT_EQ(node(Role::TextField, "Window width").value, "2000");
  keys([&] { ui.tap(GLFW_KEY_ENTER); });
  EXPECT_EQ(node(Role::Slider, "Window width").value, "2000");
  EXPECT_TRUE(node(Role::Slider, "Window width").focused);
}

// Enter turns the render distance into a field holding its number, as it does the size
// fields; Return there sets what was typed, and Enter and Return untouched keep the number.
// A digit typed on a slider or number field with the keyboard on it opens its field with that
// digit, as a desktop toolkit's spin button takes it; Return sets the number typed. Each control
// alike, also those laid out after another number control (the custom size's, after the render
// distance).
TEST_F(Pages, ADigitTypedOnASliderOpensItsFieldWithIt) {
  ui.map_keys_as_glfw();
  s.fields.custom_window_size = true;
  // The field as each frame tells it: from the frame it opens, with the digits typed in it, never
  // the number it opened with, selected.
  std::string typing;
  std::vector<std::string> told;
  auto body = [&](Ui& u) {
    settings_page_as_the_window_runs_it(u);
    if (const a11y::Node* f = a11y::find(Role::TextField, typing))
      told.push_back(f->value + (f->selection_start != f->selection_end ? " selected" : ""));
  };
  auto keys = [&](auto&& press) {
    press();
    ui.drain_keys(body);
    draw(body);
  };
  struct Case {
    Role role;
    std::string name, typed;
    std::function<std::uint32_t()> value;
    std::uint32_t set;
  } cases[] = {
      {Role::Slider, "Render distance", "20", [&] { return s.store.settings.render_distance; }, 20},
      {Role::Slider, "Window width", "1366", [&] { return s.store.settings.window_width; }, 1366},
      {Role::Slider, "Window height", "800", [&] { return s.store.settings.window_height; }, 800},
  };
  s.store.settings.render_distance = 12;
  s.store.settings.window_width = 1920;
  s.store.settings.window_height = 1080;
  draw(body);
  for (const Case& c : cases) {
    const a11y::Node& control = node(c.role, c.name);
    a11y::queue_reader_action({a11y::ReaderAction::Kind::Focus, control.id, control.window});
    draw(body);
    draw(body);
    ASSERT_TRUE(node(c.role, c.name).focused) << c.name;
    typing = c.name;
    told.clear();
    keys([&] { ui.type(c.typed.substr(0, 1)); });
    ASSERT_EQ(a11y::find(c.role, c.name), nullptr) << c.name << ": a field while typing";
    EXPECT_EQ(node(Role::TextField, c.name).value, c.typed.substr(0, 1)) << c.name;
    keys([&] { ui.type(c.typed.substr(1)); });
    EXPECT_EQ(node(Role::TextField, c.name).value, c.typed) << c.name;
    for (const std::string& t : told) EXPECT_TRUE(c.typed.starts_with(t)) << c.name << " told as " << t;
    keys([&] { ui.tap(GLFW_KEY_ENTER); });
    EXPECT_EQ(c.value(), c.set) << c.name;
    EXPECT_TRUE(node(c.role, c.name).focused) << c.name;
  }
}

// The free space under "Launcher data folder" changes by itself as the drive fills: it is read
// with the row's Open as the keyboard comes there, not again at each change under the keyboard.
TEST_F(Pages, TheFreeSpaceIsNotReadAgainUnderTheKeyboard) {
  s.updates.data_home_free_space = 5'000'000'000;
  auto body = [&](Ui& u) { settings_page_as_the_window_runs_it(u); };
  draw(body);
  const std::string open = "Open the launcher data folder";
  const std::string first = node(Role::Button, open).description;
  ASSERT_NE(first.find("free"), std::string::npos) << first;
  auto focus = [&](Role role, const std::string& name) {
    const a11y::Node& n = node(role, name);
    a11y::queue_reader_action({a11y::ReaderAction::Kind::Focus, n.id, n.window});
    draw(body);
    draw(body);
    ASSERT_TRUE(node(role, name).focused);
  };
  focus(Role::Button, open);
  s.updates.data_home_free_space = 4'000'000'000;
  draw(body);
  EXPECT_EQ(node(Role::Button, open).description, first) << "kept while the keyboard is on it";
  focus(Role::Slider, "Render distance");
  EXPECT_NE(node(Role::Button, open).description, first) << "the new figure away from the keyboard";
  focus(Role::Button, open);
  EXPECT_NE(node(Role::Button, open).description.find(byte_size_text(4'000'000'000)), std::string::npos)
      << "and read as the keyboard comes back";
}

// "Measure again" says what it does: the measure is told as it runs, and its total once done
// however quickly it came (before any frame showed it running); the measure the page starts by
// itself says nothing.
TEST_F(Pages, MeasureAgainIsToldAsItRunsAndEnds) {
  s.updates.storage_rows = std::vector<StorageRow>{{"/home/x/worlds", "Worlds", "Your worlds.", 1'000'000}};
  auto body = [&](Ui& u) { settings_page_as_the_window_runs_it(u); };
  auto told = [] {
    std::vector<std::string> out;
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.role == Role::Notice) out.push_back(n.name);
    return out;
  };
  draw(body);
  EXPECT_TRUE(told().empty()) << "nothing told before it is asked";
  s.updates.storage_measuring = true;
  draw(body);
  EXPECT_EQ(told(), std::vector<std::string>{"Measuring..."});
  s.updates.storage_measuring = false;

  state.forget_construction_sync();
  s.notices.clear();
  run_action(s, 1.0, act::ShowPage{Page::Settings});
  state.finish_jobs();
  EXPECT_TRUE(state.notice_texts().empty()) << "the page's own measure";
  run_action(s, 2.0, act::MeasureStorage{});
  state.finish_jobs();
  ASSERT_TRUE(s.updates.storage_rows);
  std::uint64_t total = 0;
  for (const StorageRow& row : *s.updates.storage_rows) total += row.size;
  EXPECT_EQ(state.notice_texts(),
            std::vector<std::string>{fmt::format("Measured again: {} in all.", byte_size_text(total))});
}

TEST_F(Pages, ReturnInATypedSliderSetsItsNumber) {
  ui.map_keys_as_glfw();
  s.store.settings.render_distance = 12;
  auto body = [&](Ui& u) { settings_page_as_the_window_runs_it(u); };
  auto keys = [&](auto&& press) {
    press();
    ui.drain_keys(body);
    draw(body);
  };
  draw(body);
  const a11y::Node& slider = node(Role::Slider, "Render distance");
  a11y::queue_reader_action({a11y::ReaderAction::Kind::Focus, slider.id, slider.window});
  draw(body);
  draw(body);
  ASSERT_TRUE(node(Role::Slider, "Render distance").focused);

  struct Case {
    std::string typed;
    std::uint32_t kept;
  };
  for (const Case& c : {Case{"", 12}, Case{"20", 20}, Case{"99", 32}}) {
    const std::string before = std::to_string(s.store.settings.render_distance);
    keys([&] { ui.tap(GLFW_KEY_ENTER); });
    ASSERT_EQ(a11y::find(Role::Slider, "Render distance"), nullptr) << "a field while typing";
    EXPECT_EQ(node(Role::TextField, "Render distance").value, before) << "the field holds the number";
    // The toolkit's field opens with its text selected: typing replaces it.
    if (!c.typed.empty()) keys([&] { ui.type(c.typed); });
    keys([&] { ui.tap(GLFW_KEY_ENTER); });
    EXPECT_EQ(s.store.settings.render_distance, c.kept) << "typed " << c.typed;
    const a11y::Node& back = node(Role::Slider, "Render distance");
    EXPECT_EQ(back.value, fmt::format("{} chunks", c.kept)) << "typed " << c.typed;
    EXPECT_TRUE(back.focused);
  }
}

// A row's title names its controls where their own words differ, and its hint and value
// describe them, as a desktop toolkit's row ties its label to its control.
TEST_F(Pages, ARowsWordsNameAndDescribeItsControls) {
  s.updates.pointers = {"26.3.1", "26.3.0", std::nullopt};
  s.updates.update_state = update_state::UpToDate{};
  draw([&](Ui& u) { show_settings_page(u, s, s.fields, actions); });
  const auto nodes = a11y::frame_nodes();
  auto label_of = [&](const a11y::Node& n) {
    return n.labels.empty() ? std::string("(none)") : nodes[std::size_t(n.labels.front())].name;
  };
  const a11y::Node& slider = node(Role::Slider, "Render distance");
  EXPECT_EQ(label_of(slider), "(none)") << "named by its own words already";
  EXPECT_EQ(slider.description, "How far you can see, in chunks. Lower is faster.");
  const a11y::Node& check = node(Role::Button, "Check files");
  EXPECT_EQ(label_of(check), "Installed: 26.3.1");
  EXPECT_EQ(check.description, "Checking compares every game file with the signed list.");
  const a11y::Node& roll_back = node(Role::Button, "Roll back to 26.3.0");
  EXPECT_EQ(label_of(roll_back), "Installed: 26.3.1");
  // A button beside another in its row tells what it does itself, not the other's hint.
  EXPECT_EQ(roll_back.description, "Puts back the version installed before this one.");
  EXPECT_TRUE(roll_back.described_by.empty());
  const a11y::Node& updates = node(Role::Button, "Check now");
  EXPECT_EQ(label_of(updates), "Updates");
  EXPECT_EQ(updates.description, "You have the newest version.");
  EXPECT_EQ(label_of(node(Role::Button, "Change name...")), "No name chosen yet");
}

// No row's words are loose text of the page: each title names a control or its group of
// choices or is the control's own name, and each hint describes its controls, so a reader
// entering the page hears the control and its own row's hint, not every hint at once.
TEST_F(Pages, EveryRowsWordsBelongToItsControls) {
  s.updates.pointers = {"26.3.1", "26.3.0", std::nullopt};
  s.updates.update_state = update_state::UpToDate{};
  s.updates.storage_rows = std::vector<StorageRow>{{"/tmp/g", "Game files", "The installed versions.", 8192}};
  draw([&](Ui& u) { show_settings_page(u, s, s.fields, actions); });
  const auto nodes = a11y::frame_nodes();
  std::set<int> tied;
  std::set<std::string> names;
  for (const a11y::Node& n : nodes) {
    tied.insert(n.labels.begin(), n.labels.end());
    tied.insert(n.described_by.begin(), n.described_by.end());
    if (n.role != Role::Label) names.insert(n.name);
  }
  std::vector<std::string> loose;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const a11y::Node& n = nodes[i];
    if (n.role == Role::Label && n.name.find(' ') != std::string::npos && !tied.contains(int(i)) &&
        !names.contains(n.name))
      loose.push_back(n.name);
  }
  EXPECT_EQ(loose, (std::vector<std::string>{"8.0 KB", "8.0 KB in all."})) << "only the sizes stand alone";

  const a11y::Node& slider = node(Role::Slider, "Render distance");
  ASSERT_EQ(slider.described_by.size(), 1u);
  EXPECT_EQ(nodes[std::size_t(slider.described_by[0])].name, slider.description);
  for (const a11y::Node& n : nodes)
    if (n.role == Role::Choice) {
      ASSERT_EQ(n.described_by.size(), 1u) << n.name;
      EXPECT_EQ(nodes[std::size_t(n.described_by[0])].name, n.description) << n.name;
    }
  // A combo box's open list is not described by the row; its choice is told by the box.
  EXPECT_EQ(node(Role::ComboBox, "Window size").described_by.size(), 1u);
}

// A slider takes the keys a desktop toolkit's slider does: the arrows by one, Page Up and Page
// Down by ten, Home and End to its ends; the keyboard stays on it.
TEST_F(Pages, TheSliderTakesPageKeysHomeAndEnd) {
  ui.map_keys_as_glfw();
  auto body = [&](Ui& u) { show_settings_page(u, s, s.fields, actions); };
  s.store.settings.render_distance = 12;
  draw(body);
  a11y::queue_reader_action({a11y::ReaderAction::Kind::Focus, node(Role::Slider, "Render distance").id,
                             node(Role::Slider, "Render distance").window});
  auto frame = [&] {
    draw([&](Ui& u) {
      a11y::run_reader_actions();
      body(u);
      a11y::settle_keyboard();
    });
  };
  frame();
  frame();
  ASSERT_TRUE(node(Role::Slider, "Render distance").focused);
  struct Step {
    int key;
    std::string value;
  } steps[] = {{GLFW_KEY_END, "32 chunks"},     {GLFW_KEY_PAGE_DOWN, "22 chunks"},
               {GLFW_KEY_HOME, "2 chunks"},     {GLFW_KEY_PAGE_UP, "12 chunks"},
               {GLFW_KEY_RIGHT, "13 chunks"},   {GLFW_KEY_PAGE_DOWN, "3 chunks"},
               {GLFW_KEY_PAGE_DOWN, "2 chunks"}};
  for (const Step& step : steps) {
    ui.tap(step.key);
    ui.drain_keys([&](Ui& u) {
      body(u);
      a11y::settle_keyboard();
    });
    // The new value goes to the settings by the page's action, as the window applies it.
    for (const Action& a : actions)
      if (const auto* save = std::get_if<act::SaveSettings>(&a)) s.store.settings = save->settings;
    actions.clear();
    frame();
    EXPECT_EQ(node(Role::Slider, "Render distance").value, step.value) << step.key;
    EXPECT_TRUE(node(Role::Slider, "Render distance").focused) << step.key;
  }
}

TEST_F(Pages, StorageRowsHideEmptyFoldersButCountThem) {
  ImGui::GetIO().DisplaySize = ImVec2(1120, 2400);  // the whole page in view
  auto body = [&](Ui& u) { show_settings_page(u, s, s.fields, actions); };
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, "Measuring..."), nullptr);
  EXPECT_EQ(a11y::find(Role::Link, "Measure again"), nullptr);
  s.updates.storage_rows =
      std::vector<StorageRow>{{s.data_home() / "versions", "Game", "Installed versions", 2048},
                              {s.data_home() / "game", "Game data", "Options", 0}};
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, "Installed versions"), nullptr);
  EXPECT_EQ(a11y::find(Role::Label, "Options"), nullptr);
  EXPECT_NE(a11y::find(Role::Label, "2.0 KB in all."), nullptr);
  click(Role::Link, "Measure again", body);
  EXPECT_EQ(actions, ActionList{act::MeasureStorage{}});
}

// Nothing pressable does nothing: while a game runs "Check now" is greyed, as the check would wait
// for it, and a press on it queues nothing; once the game has closed it checks. The updates row
// never calls damaged files the newest version in green.
TEST_F(Pages, CheckNowWaitsForTheGameAndDamagedFilesAreNotTheNewestVersion) {
  ImGui::GetIO().DisplaySize = ImVec2(1120, 2400);  // the whole page in view
  s.updates.update_state = update_state::UpToDate{};
  auto body = [&](Ui& u) { show_settings_page(u, s, s.fields, actions); };
  s.play.game_elsewhere = true;
  ASSERT_TRUE(s.game_running());
  click(Role::Button, "Check now", body);
  EXPECT_FALSE(node(Role::Button, "Check now").enabled);
  EXPECT_EQ(actions, ActionList{});
  s.play.game_elsewhere = false;
  click(Role::Button, "Check now", body);
  EXPECT_EQ(actions, ActionList{act::CheckForUpdate{}});

  EXPECT_NE(a11y::find(Role::Label, "You have the newest version."), nullptr);
  s.play.status.installed = "2.0.0";
  note_damage(s.updates, {"2.0.0", "A game file does not match its checksum (a.txt)."});
  draw(body);
  EXPECT_EQ(a11y::find(Role::Label, "You have the newest version."), nullptr);
  EXPECT_NE(a11y::find(Role::Label, "The newest version is installed, but some of its files are damaged."),
            nullptr);
}

TEST_F(Pages, VersionCardAppliesOnlyWhenNothingRuns) {
  UpdateState state = update_state::Downloaded{"1.4.0", {}};
  auto body = [&](Ui& u) { updates_row(u, state, true, false, actions); };
  draw(body);
  EXPECT_FALSE(node(Role::Button, "Apply now").enabled);
  click(Role::Link, "What's in it", body);
  EXPECT_EQ(actions, ActionList{act::ShowReleaseNotes{}});
}

// ---- dialogs -----------------------------------------------------------------------------

const Rect WINDOW{{0, 0}, {1120, 680}};

TEST_F(Pages, BackdropClickAndEscapeCloseTheDialog) {
  s.modal = modal::GameLog{"\n \n"};
  auto body = [&](Ui& u) { modal_host(u, s, s.fields, s.actions, WINDOW); };
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, "There is no log yet: the game has not been started."), nullptr);
  ui.click({20, 20}, body);
  EXPECT_EQ(s.actions, ActionList{act::CloseModal{}});

  s.actions.clear();
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[ImGuiKey_Escape] = true;
  draw(body);
  io.KeysDown[ImGuiKey_Escape] = false;
  EXPECT_EQ(s.actions, ActionList{act::CloseModal{}});

  // With a popup open (a combo list), Escape leaves the dialog open.
  s.actions.clear();
  io.KeysDown[ImGuiKey_Escape] = true;
  ui.frame({-100, -100}, false, [&](Ui& u) {
    ImGui::OpenPopup("##a-list");
    ImGui::BeginPopup("##a-list");
    modal_host(u, s, s.fields, s.actions, WINDOW);
    ImGui::EndPopup();
  });
  io.KeysDown[ImGuiKey_Escape] = false;
  EXPECT_TRUE(s.actions.empty());
}

// Players double-click buttons: the second click of a double-click on a button that opens a
// dialog lands on the dialog's backdrop, and leaves the dialog open; a click that comes later
// than the double-click time after the opening press closes it, as does one the window cannot
// time.
TEST_F(Pages, TheRestOfTheDoubleClickThatOpenedADialogLeavesItOpen) {
  ImGui::GetIO().MouseDoubleClickTime = 0.4f;  // as the desktop may set it
  struct Case {
    const char* what;
    std::vector<std::optional<double>> clicks;  // when each press came, in seconds
    bool stays_open;
  } cases[] = {
      {"a double-click", {10.0, 10.2}, true},
      {"a triple-click", {10.0, 10.2, 10.5}, true},
      {"a double-click with the second press right at the double-click time", {10.0, 10.4}, true},
      {"a second click after the double-click time", {10.0, 10.45}, false},
      {"clicks the window cannot time", {std::nullopt, std::nullopt}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.modal.reset();
    s.actions.clear();
    auto body = [&](Ui& u) {
      // Clear of the dialog, which stands in the middle of the window.
      ImGui::SetCursorScreenPos(ImVec2(20, 20));
      const bool open = styled_button(u, ButtonKind::Plain, 0, "Change name...", !s.modal).clicked;
      modal_host(u, s, s.fields, s.actions, WINDOW);
      // The dispatcher's part, after the frame.
      if (open) {
        s.modal = modal::PlayerName{"Ada"};
        ui.actions_ran = true;
      }
      for (const Action& a : s.actions)
        if (std::holds_alternative<act::CloseModal>(a)) s.modal.reset();
    };
    draw(body);
    const Vec2 opener = node(Role::Button, "Change name...").rect.centre();
    // Every click of the burst comes before the next frame, where the opener is.
    for (const std::optional<double>& at : c.clicks) {
      ui.keys.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, opener.x, opener.y, at);
      ui.keys.button(GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, opener.x, opener.y);
    }
    ui.drain_keys(body);
    draw(body);
    EXPECT_EQ(s.modal.has_value(), c.stays_open);
  }
}

TEST_F(Pages, PlayerNameSavesOnlyAValidName) {
  s.modal = modal::PlayerName{"a"};
  auto body = [&](Ui& u) { modal_host(u, s, s.fields, s.actions, WINDOW); };
  draw(body);
  draw(body);
  EXPECT_FALSE(node(Role::Button, "Save").enabled);
  ui.click(node(Role::Button, "Save").rect.centre(), body);
  EXPECT_TRUE(s.actions.empty());
  s.fields.player_name = "Settler_1";  // as if typed
  click(Role::Button, "Save", body);
  EXPECT_EQ(s.actions, ActionList{act::SaveName{"Settler_1"}});
}

// The window's own file chooser over a temporary folder.
struct Chooser : Pages {
  loader::testing::TempDir tmp;
  std::filesystem::path root = std::filesystem::canonical(tmp.path());
  std::function<void(Ui&)> body = [this](Ui& u) { modal_host(u, s, s.fields, s.actions, WINDOW); };
  void open(FileDialogRequest::Kind kind, std::string file_name = {}) {
    loader::testing::write_text(root / "b.png", "b");
    loader::testing::write_text(root / "a.png", "a");
    loader::testing::write_text(root / "readme.txt", "r");
    loader::testing::write_text(root / "sub/c.png", "c");
    FileDialogRequest request{.kind = kind,
                              .title = "Add skin PNGs",
                              .filter_name = "Minecraft skin PNG",
                              .extensions = {"png"},
                              .file_name = std::move(file_name)};
    // What follows a confirm is the dispatcher's: these tests read the actions the page queues.
    s.modal = modal::FileChooser{open_file_chooser(std::move(request), root), {}};
  }
  FileChooser& chooser() { return std::get<modal::FileChooser>(*s.modal).chooser; }
  // Clicks, then takes the dialog's steps as the dispatcher does, keeping an answer; the looks
  // at the disk they ask for are answered at once unless the test holds them.
  std::optional<std::vector<std::filesystem::path>> answer;
  std::vector<ChooserLook> held;
  void step(Role role, std::string_view name, bool hold_looks = false) {
    click(role, name, body);
    ActionList others;
    for (Action& a : std::exchange(s.actions, {})) {
      if (auto* c = std::get_if<act::Chooser>(&a)) {
        auto next = apply_chooser_step(chooser(), c->step);
        if (next.chosen) answer = std::move(next.chosen);
        if (next.look) held.push_back(std::move(*next.look));
      } else {
        others.push_back(std::move(a));
      }
    }
    s.actions = std::move(others);
    if (!hold_looks) answer_looks();
  }
  void answer_looks() {
    for (const auto& look : std::exchange(held, {}))
      if (auto chosen = apply_chooser_seen(chooser(), look_at_disk(look))) answer = std::move(chosen);
  }
};

TEST_F(Chooser, PicksSeveralFilesMovesAboutAndAnswersOnlyWithOpen) {
  open(FileDialogRequest::Kind::OpenFiles);
  draw(body);
  draw(body);
  EXPECT_NE(a11y::find(Role::Dialog, "Add skin PNGs"), nullptr);
  EXPECT_EQ(a11y::find(Role::Selectable, "readme.txt"), nullptr) << "left out by the filter";
  EXPECT_EQ(node(Role::Selectable, "sub").description, "folder");
  EXPECT_EQ(node(Role::Selectable, "a.png").description, "file");
  EXPECT_FALSE(node(Role::Button, "Open").enabled);

  step(Role::Selectable, "b.png");
  step(Role::Selectable, "a.png");
  draw(body);
  EXPECT_TRUE(node(Role::Selectable, "a.png").selected);
  EXPECT_FALSE(answer) << "picking answers nothing yet";
  step(Role::Button, "Open 2 files");
  std::vector<std::filesystem::path> both{root / "a.png", root / "b.png"};
  EXPECT_EQ(answer, both);
  EXPECT_TRUE(s.actions.empty());

  // The folder's listing comes from a job: until it does, the list shows it loading.
  step(Role::Selectable, "sub", true);
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, "Loading..."), nullptr);
  EXPECT_EQ(a11y::find(Role::Selectable, "a.png"), nullptr);
  EXPECT_FALSE(node(Role::Button, "Open 2 files").enabled);
  answer_looks();
  EXPECT_EQ(chooser().folder, root / "sub");
  draw(body);
  EXPECT_EQ(a11y::find(Role::Label, "Loading..."), nullptr);
  EXPECT_NE(a11y::find(Role::Selectable, "c.png"), nullptr);
  EXPECT_EQ(node(Role::TextField, "Location").value, (root / "sub").string());
  // The folder listed is told as its list fills.
  EXPECT_TRUE(std::ranges::any_of(a11y::frame_nodes(), [&](const a11y::Node& n) {
    return n.role == Role::Notice && n.name.starts_with((root / "sub").string() + ": ");
  }));
  step(Role::Button, "Parent folder");
  EXPECT_EQ(chooser().folder, root);

  // Escape cancels.
  ImGuiIO& io = ImGui::GetIO();
  io.KeysDown[ImGuiKey_Escape] = true;
  draw(body);
  io.KeysDown[ImGuiKey_Escape] = false;
  EXPECT_EQ(s.actions, ActionList{act::CloseModal{}});
}

TEST_F(Chooser, SavingOverAFileAsksFirst) {
  open(FileDialogRequest::Kind::SaveFile, "skin.png");
  draw(body);
  draw(body);
  EXPECT_EQ(node(Role::TextField, "File name").value, "skin.png");
  step(Role::Selectable, "a.png");
  EXPECT_EQ(chooser().file_name, "a.png");
  step(Role::Button, "Save");
  EXPECT_FALSE(answer);
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, "\"a.png\" already exists. Replace it?"), nullptr);
  step(Role::Button, "Keep it");
  EXPECT_FALSE(chooser().replace);
  step(Role::Button, "Save");
  step(Role::Button, "Replace");
  EXPECT_EQ(answer, std::vector<std::filesystem::path>{root / "a.png"});
}

TEST_F(Pages, SignInDialogShowsTheCodeAsTiles) {
  modal::MicrosoftSignIn d;
  d.opened = ui.instant;
  d.code = auth::DeviceCode{"dev", "AB12CD", "https://www.microsoft.com/link", 5, 900};
  s.modal = std::move(d);
  auto body = [&](Ui& u) { modal_host(u, s, s.fields, s.actions, WINDOW); };
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, "Waiting for you to finish there. The code lasts another 15 min."),
            nullptr);
  // One tile a character, side by side.
  const a11y::Node& first = node(Role::Label, "A");
  const a11y::Node& second = node(Role::Label, "B");
  EXPECT_LE(first.rect.max.x, second.rect.min.x);
  click(Role::Button, "Copy code", body);
  EXPECT_EQ(s.actions, ActionList{act::CopyText{"AB12CD"}});

  // The page opens only through the dispatcher, after the frame.
  s.actions.clear();
  click(Role::Button, "Open Microsoft's page", body);
  EXPECT_EQ(s.actions,
            (ActionList{act::CopyText{"AB12CD"}, act::OpenLink{"https://www.microsoft.com/link"}}));
}

// The account dialog keeps its size and place as its message and its spinner come and go (a
// request sent, a failure told); a failure is in the theme's error colour.
TEST_F(Pages, TheAccountDialogIsSteadyAndItsFailureInTheErrorColour) {
  s.modal = modal::Account{};
  auto body = [&](Ui& u) { modal_host(u, s, s.fields, s.actions, WINDOW); };
  auto& panel = s.accounts.account_panel_state;
  auto dialog_rect = [&] {
    for (int i = 0; i < 3; ++i) draw(body);
    return node(Role::Dialog, "Tollen account").rect;
  };
  const Rect idle = dialog_rect();
  auto [receiver, sender] = AccountReplyReceiver::make();
  panel.reply_receiver = std::move(receiver);
  EXPECT_EQ(dialog_rect(), idle) << "the spinner shows";
  panel.reply_receiver.reset();
  panel.account_message = "Request failed (500). Please try again.";
  panel.account_message_failed = true;
  EXPECT_EQ(dialog_rect(), idle) << "the failure shows";
  const ImU32 error = to_imgui(palette::ERROR);
  std::size_t in_error = 0;
  for (const auto& corner : testing::drawn_corners()) in_error += corner.col == error;
  EXPECT_GT(in_error, 0u) << "the failure's words in the error colour";
  panel.account_message = "Password updated. Sign in with your new password.";
  panel.account_message_failed = false;
  for (int i = 0; i < 3; ++i) draw(body);
  in_error = 0;
  for (const auto& corner : testing::drawn_corners()) in_error += corner.col == error;
  EXPECT_EQ(in_error, 0u) << "news that is no failure";
}

TEST_F(Pages, AccountPanelQueuesItsRequestInsteadOfSendingIt) {
  s.modal = modal::Account{};
  s.accounts.account_panel_state.mode = AccountPanelMode::ForgotPasswordForm;
  s.fields.account_form.email = " ada@example.net ";
  auto body = [&](Ui& u) { modal_host(u, s, s.fields, s.actions, WINDOW); };
  click(Role::Button, "Send reset code", body);
  ASSERT_EQ(s.actions.size(), 1u);
  auto* request = std::get_if<act::AccountRequest>(&s.actions[0]);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->method, auth::ServiceMethod::PostJson);
  EXPECT_EQ(request->path, "password/request");
  EXPECT_EQ(request->body, (nlohmann::json{{"email", "ada@example.net"}}));
  EXPECT_FALSE(s.accounts.account_panel_state.reply_receiver);
  EXPECT_TRUE(state.effects->threads.empty());
}

// The form's submit buttons share their words with the tabs above the form; a click on either
// button must send its request.
TEST_F(Pages, AccountFormButtonsSendTheirRequests) {
  struct Case {
    AccountPanelMode mode;
    std::string_view button;
    std::string_view path;
  };
  for (const Case& c : {Case{AccountPanelMode::SignInForm, "Sign in", "login"},
                        Case{AccountPanelMode::CreateAccountForm, "Create account", "signup"}}) {
    SCOPED_TRACE(c.button);
    s.actions.clear();
    s.modal = modal::Account{};
    s.accounts.account_panel_state.mode = c.mode;
    auto& form = s.fields.account_form;
    form.username = "ada";
    form.email = "ada@example.net";
    form.password = "correct horse";
    auto body = [&](Ui& u) { modal_host(u, s, s.fields, s.actions, WINDOW); };
    click(Role::Button, c.button, body);
    ASSERT_EQ(s.actions.size(), 1u);
    auto* request = std::get_if<act::AccountRequest>(&s.actions[0]);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->method, auth::ServiceMethod::PostJson);
    EXPECT_EQ(request->path, c.path);
    EXPECT_TRUE(form.password.empty());
  }
}

// The account dialog looks like the rest of the window: its tabs spaced, the links on the
// column of fields and buttons, and it stays centred in the window as its message, its spinner
// and its forms come and go.
TEST_F(Pages, TheAccountDialogStaysCentredAndKeepsItsColumn) {
  s.modal = modal::Account{};
  auto& panel = s.accounts.account_panel_state;
  auto body = [&](Ui& u) { modal_host(u, s, s.fields, s.actions, WINDOW); };
  auto dialog = [&] {
    for (int i = 0; i < 3; ++i) draw(body);
    const ImGuiWindow* w = ImGui::FindWindowByName("##modal-dialog");
    EXPECT_NE(w, nullptr);
    return w != nullptr ? Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}} : Rect{};
  };
  auto centred = [&](const Rect& r, const char* what) {
    EXPECT_NEAR(r.centre().x, WINDOW.centre().x, 0.5f) << what;
    EXPECT_NEAR(r.centre().y, WINDOW.centre().y, 0.5f) << what;
  };
  const Rect quiet = dialog();
  centred(quiet, "the sign-in form");
  const Rect sign_in_tab = node(Role::Choice, "Sign in").rect;
  // Without a message the form follows the title, with no empty band between them.
  EXPECT_LE(sign_in_tab.min.y - node(Role::Heading, "Tollen account").rect.max.y, 20);
  const Rect create_tab = node(Role::Choice, "Create account").rect;
  const Rect field = node(Role::TextField, "Username or email").rect;
  EXPECT_GE(create_tab.min.x - sign_in_tab.max.x, 6) << "the tabs are spaced";
  EXPECT_EQ(sign_in_tab.min.x, field.min.x);
  EXPECT_EQ(node(Role::Link, "Forgot password?").rect.min.x, field.min.x);
  EXPECT_EQ(node(Role::Button, "Sign in").rect.min.x, field.min.x);

  panel.account_message = "Request failed (500). Please try again.";
  centred(dialog(), "a message line");
  // The message stands above the panel, the spinner below it.
  EXPECT_LE(node(Role::Notice, panel.account_message).rect.max.y, node(Role::Choice, "Sign in").rect.min.y);
  auto [receiver, sender] = AccountReplyReceiver::make();
  panel.reply_receiver = std::move(receiver);
  centred(dialog(), "a request in flight");
  ASSERT_NE(a11y::find(Role::ProgressIndicator, "Working"), nullptr);
  const Rect spinning = node(Role::ProgressIndicator, "Working").rect;
  for (const a11y::Node& n : a11y::frame_nodes())
    if (a11y::is_control(n.role)) {
      EXPECT_GE(spinning.min.y, n.rect.max.y) << n.name;
    }
  panel.reply_receiver.reset();
  panel.account_message.clear();
  EXPECT_EQ(dialog(), quiet);

  panel.account_message = std::string(6, ' ') +
                          "Could not reach Tollen (Failed to connect to the server: the "
                          "connection was refused). Please try again.";
  centred(dialog(), "a long message");

  panel.mode = AccountPanelMode::ForgotPasswordForm;
  panel.account_message.clear();
  centred(dialog(), "the password reset form");
  EXPECT_EQ(node(Role::Link, "Back to sign in").rect.min.x,
            node(Role::TextField, "Email address").rect.min.x);
  panel.mode = AccountPanelMode::CreateAccountForm;
  centred(dialog(), "the sign-up form");
  // Closed and opened again, it is as it was.
  s.modal.reset();
  draw(body);
  s.modal = modal::Account{};
  panel.mode = AccountPanelMode::SignInForm;
  EXPECT_EQ(dialog(), quiet);
}

// ---- About -------------------------------------------------------------------------------

TEST_F(Pages, AboutLogButtonsAndLinks) {
  AboutInputs in{.installed = std::nullopt, .logs_folder = s.data_home() / "logs"};
  auto body = [&](Ui& u) { show_about_page(u, in, actions); };
  draw(body);
  EXPECT_NE(a11y::find(Role::Label, "Game: none"), nullptr) << "a version row is read with its value";
  EXPECT_FALSE(node(Role::Button, "Check game files").enabled);
  EXPECT_TRUE(node(Role::Button, "Copy log").enabled);
  EXPECT_NE(a11y::find(Role::Label, "Dear ImGui, the window toolkit"), nullptr);
  click(Role::Button, "Open logs folder", body);
  click(Role::Button, "The licence", body);
  EXPECT_EQ(actions,
            (ActionList{act::OpenFolder{s.data_home() / "logs"}, act::OpenLink{std::string(LGPL_URL)}}));
  in.installed = "26.3.1";
  in.file_check_running = true;
  draw(body);
  EXPECT_FALSE(node(Role::Button, "Check game files").enabled);
  in.file_check_running = false;
  draw(body);
  EXPECT_TRUE(node(Role::Button, "Check game files").enabled);
}

// ---- the whole window -------------------------------------------------------------------

// Everything the renderer would be given for the frame just drawn.
std::vector<unsigned char> drawn_bytes() {
  std::vector<unsigned char> out;
  auto put = [&out](const void* p, std::size_t n) {
    out.insert(out.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
  };
  const ImDrawData* d = ImGui::GetDrawData();
  for (int n = 0; n < d->CmdListsCount; ++n) {
    const ImDrawList* list = d->CmdLists[n];
    put(list->VtxBuffer.Data, std::size_t(list->VtxBuffer.Size) * sizeof(ImDrawVert));
    put(list->IdxBuffer.Data, std::size_t(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      put(&cmd.ClipRect, sizeof cmd.ClipRect);
      put(&cmd.TextureId, sizeof cmd.TextureId);
      put(&cmd.ElemCount, sizeof cmd.ElemCount);
    }
  }
  return out;
}

// An idle window is drawn again only when its frame changed: with the scene's clock held,
// the Home page (glowing Play button included) must come out the same while the input
// clock runs on, and its first frame must find every text size it uses already baked.
TEST_F(Pages, IdleHomeFrameHoldsStillAndNeedsNoSecondAtlas) {
  s.play.play_button_state = {"Play", "26.3 - ready", std::nullopt, true, game::PlayButtonKind::Play};
  s.page = Page::Home;
  const PageBodies bodies = page_bodies();
  const WindowControls window;
  auto body = [&](Ui& u) {
    u.scene_time = 12.5;
    FrameInputs in{u.now, 1.0f / 60, std::nullopt, {{0, 0}, {1120, 680}}};
    in.scene_time = u.scene_time;
    draw_window(u, s, s.fields, s.actions, window, in, bodies);
  };
  ImGui::GetIO().MouseDrawCursor = false;
  ui.frame({-100, -100}, false, body, false);
  EXPECT_FALSE(ui.fonts.needs_rebuild());
  for (int i = 0; i < 30; ++i) ui.frame({-100, -100}, false, body, false);
  const std::vector<unsigned char> settled = drawn_bytes();
  ASSERT_FALSE(settled.empty());
  for (int i = 0; i < 50; ++i) ui.frame({-100, -100}, false, body, false);
  EXPECT_TRUE(drawn_bytes() == settled);
}

// The window's first frame usually comes while the start-up check still runs: the busy Play
// button's sizes are baked from the start too, or that frame waits for a second atlas.
TEST_F(Pages, FirstHomeFrameDuringTheStartUpCheckNeedsNoSecondAtlas) {
  s.play.play_button_state = {"Getting ready", "Checking for updates", 0.0f, false,
                              game::PlayButtonKind::None};
  s.page = Page::Home;
  const PageBodies bodies = page_bodies();
  const WindowControls window;
  ui.frame(
      {-100, -100}, false,
      [&](Ui& u) {
        FrameInputs in{u.now, 1.0f / 60, std::nullopt, {{0, 0}, {1120, 680}}};
        draw_window(u, s, s.fields, s.actions, window, in, bodies);
      },
      false);
  EXPECT_FALSE(ui.fonts.needs_rebuild());
}

}  // namespace
}  // namespace loader::app::pages
