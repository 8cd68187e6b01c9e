#include "app/pages/about_model.hpp"
#include "app/pages/account_panel_model.hpp"
#include "app/pages/dialogs_model.hpp"
#include "app/pages/home_model.hpp"
#include "app/pages/realm_card_model.hpp"
#include "app/pages/settings_model.hpp"
#include "app/pages/status_panel_model.hpp"
#include "app/pages/version_card_model.hpp"
#include "app/state/installed_state.hpp"
#include "store/turns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "app/drawing/widgets.hpp"
#include "app/host/fonts.hpp"
#include "app/pages/page_widgets.hpp"
#include "recording_painter.hpp"

namespace loader::app::pages {
namespace {

using game::PlayButton;
using game::PlayButtonKind;

PlayButton button(std::string label, bool enabled, PlayButtonKind kind, std::optional<float> progress = {}) {
  return {std::move(label), "sub", progress, enabled, kind};
}

TEST(StatusPanel, EffectiveLabelGlyphAndLookFollowTheModelAndThePlayJob) {
  struct Case {
    PlayButton model;
    bool starting;
    std::string label;
    char32_t glyph;
    bool enabled, clickable;
    PlayLook look;
  };
  const Case cases[] = {
      {button("Play", true, PlayButtonKind::Play), false, "Play", 0xE140, true, true, PlayLook::Ready},
      // While the play job runs the button reads "Starting", has no glyph and cannot be clicked.
      {button("Play", true, PlayButtonKind::Play), true, "Starting", 0, false, false, PlayLook::Disabled},
      // A progress with an enabled model is busy and takes no click.
      {button("Preparing", true, PlayButtonKind::None, 0.3f), false, "Preparing", 0, true, false,
       PlayLook::Busy},
      {button("Not installed", false, PlayButtonKind::None), false, "Not installed", 0, false, false,
       PlayLook::Disabled},
      {button("Try again", true, PlayButtonKind::TryAgain), false, "Try again", 0xE149, true, true,
       PlayLook::Ready},
      {button("Free up space", true, PlayButtonKind::FreeUpSpace), false, "Free up space", 0xE0F0, true, true,
       PlayLook::Ready},
  };
  for (const Case& c : cases) {
    EffectivePlay e = effective_play(c.model, c.starting);
    EXPECT_EQ(e.label, c.label);
    EXPECT_EQ(e.glyph, c.glyph) << c.label;
    EXPECT_EQ(e.enabled, c.enabled) << c.label;
    EXPECT_EQ(e.clickable, c.clickable) << c.label;
    EXPECT_EQ(e.look, c.look) << c.label;
  }
  // The game the window started runs before the snapshot says so: the button reads "Playing" at
  // once, never "Play" in between.
  const EffectivePlay running = effective_play(button("Play", true, PlayButtonKind::Play), false, true);
  EXPECT_EQ(running.label, "Playing");
  EXPECT_FALSE(running.enabled);
  EXPECT_EQ(running.look, PlayLook::Disabled);
  EXPECT_EQ(effective_play(button("Play", true, PlayButtonKind::Play), true, true).label, "Starting");
}

TEST(StatusPanel, PercentagesRoundAndNeverGoNegative) {
  EXPECT_EQ(percent_text(0.456f), "46%");
  EXPECT_EQ(percent_text(1.0f), "100%");
  EXPECT_EQ(percent_text(-0.2f), "0%");
  EXPECT_EQ(percent_text(std::nanf("")), "0%");
}

// A status line too long for its room is cut with one ellipsis and no stop before it; a job's
// line keeps its percentage and cuts its stage. The painter's letters are half their size wide:
// at 12 pt, 6 pt a byte.
TEST(StatusPanel, ALongStatusLineKeepsItsPercentage) {
  testing::RecordingPainter painter;
  const TextStyle style{host::PROPORTIONAL, 12};
  const std::string waiting = "Waiting for another window to finish preparing the game. - 0%";
  struct Case {
    std::string text;
    float bytes;  // the room, in bytes
    std::optional<float> progress;
    std::string shown;
  } cases[] = {
      {"Short - 40%", 20, 0.4f, "Short - 40%"},
      {waiting, 60, 0.0f, "Waiting for another window to finish preparing the g\u2026 - 0%"},
      {"Downloading changed game files (0 of 1 files) - 34%", 40, 0.34f,
       "Downloading changed game files\u2026 - 34%"},
      {"Preparing the game. Then the rest.", 22, std::nullopt, "Preparing the game\u2026"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_status_line(painter, style, c.text, c.bytes * 6, c.progress), c.shown) << c.text;
}

TEST(StatusPanel, SubtitleCountsPlayTimeFromAMinute) {
  PlayButton b = button("Playing", false, PlayButtonKind::None);
  b.subtitle = "Close the game to change settings";
  struct Case {
    bool starting, running, known;
    std::optional<std::int64_t> elapsed;
    std::string text;
  };
  const Case cases[] = {
      {false, false, false, {}, "Close the game to change settings"},
      {true, false, false, {}, "Checking your account..."},
      {false, true, true, 30, "Playing for 1 min"},
      {false, true, true, 125, "Playing for 2 min"},
      {false, true, true, 3600, "Playing for 1 h"},
      {false, true, true, 3660, "Playing for 1 h 1 min"},
      {false, true, true, std::nullopt, "Playing for 1 min"},  // elapsed time not computable
      {false, true, false, {}, "Close the game to change settings"},
      {true, true, true, 30, "Playing for 1 min"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(status_subtitle(b, c.starting, c.running, c.known, c.elapsed), c.text);
  EXPECT_EQ(status_subtitle_colour(false, true), palette::ERROR);
  // An error while a game runs does not turn the line salmon.
  EXPECT_EQ(status_subtitle_colour(true, true), palette::MUTED);
  EXPECT_EQ(status_subtitle_colour(false, false), palette::MUTED);
}

TEST(StatusPanel, ChipsHideCompactOrShowInFullByWidth) {
  auto panel = [](float width) { return Rect{{228, 584}, {228 + width, 680}}; };
  ChipStrip narrow = chip_strip(panel(600), 5);  // W = 220
  EXPECT_FLOAT_EQ(narrow.strip.width(), 220);
  EXPECT_FALSE(narrow.shown);
  ChipStrip compact = chip_strip(panel(980), 5);  // W = 600 < 750
  EXPECT_TRUE(compact.shown);
  EXPECT_TRUE(compact.compact);
  EXPECT_FLOAT_EQ(compact.spacing, 14);
  ChipStrip full = chip_strip(panel(1180), 5);  // W = 800
  EXPECT_FALSE(full.compact);
  EXPECT_FLOAT_EQ(full.spacing, 22);
}

// Compact chips too wide for one line break onto a second as evenly as the room allows.
TEST(StatusPanel, CompactChipsTooWideForOneLineTakeTwo) {
  struct Case {
    std::vector<float> widths;
    float room;
    std::size_t first;
  } cases[] = {
      {{40, 50, 60}, 40 + 50 + 60 + 3 * 30 + 2 * 10, 3},  // one line, exactly
      {{40, 56, 50, 37}, 312, 2},                         // the smallest window's four: two and two
      {{37, 44, 56, 50, 37}, 312, 3},                     // five: three and two
      {{150, 20, 20, 20}, 200, 1},                        // the even split does not fit; one that does
      {{300, 300}, 200, 1},                               // nothing fits: two lines all the same
      {{500}, 100, 1},
      {{}, 100, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(chips_on_first_line(c.widths, 30, 10, c.room), c.first) << c.widths.size() << " in " << c.room;
}

// The chips share the strip: the widest texts are cut to one cap, the others stay whole.
TEST(StatusPanel, ChipTextsAreCutWidestFirstToFitTheStrip) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> widths;
    float room, cap;
  } cases[] = {
      {{40, 50, 60}, 150, inf},     // all fit whole, exactly
      {{40, 50, 60}, 300, inf},     // room to spare
      {{40, 50, 70}, 150, 60},      // only the widest is cut
      {{40, 70, 70}, 150, 55},      // the two widest share what is left
      {{60, 40, 70, 50}, 160, 40},  // any order: all but the narrowest cut to its width
      {{40, 50, 60}, 60, 20},       // too little for any whole: all cut alike
      {{}, 10, inf},
      {{30}, -5, 0},
  };
  for (const Case& c : cases) {
    const float cap = chip_text_cap(c.widths, c.room);
    EXPECT_FLOAT_EQ(cap, c.cap) << c.room;
    float used = 0;
    for (float w : c.widths) used += std::min(w, cap);
    EXPECT_LE(used, std::max(c.room, 0.0f) + 0.001f) << c.room;
  }
}

TEST(StatusPanel, ButtonTrackFillAndShimmerGeometry) {
  Rect panel{{228, 584}, {1120, 680}};
  // The button sits at the panel's right, inside it; the progress track inside the button.
  Rect b = play_button_rect(panel);
  EXPECT_TRUE(panel.contains(b.min) && panel.contains(b.max)) << "inside the panel";
  EXPECT_GT(b.min.x, panel.centre().x);
  Rect track = progress_track(b);
  EXPECT_TRUE(b.contains(track.min) && b.contains(track.max)) << "inside the button";
  EXPECT_FLOAT_EQ(progress_fill(track, 0).width(), 5);  // a progress of 0 still shows a bar
  EXPECT_FLOAT_EQ(progress_fill(track, 1).width(), track.width());
  EXPECT_FLOAT_EQ(progress_fill(track, 7).width(), track.width());
  Rect fill = progress_fill(track, 0.5f);
  // At t = 0 the sweep sits left of the fill: nothing to draw.
  EXPECT_FALSE(shimmer_span(fill, 0.0));
  auto mid = shimmer_span(fill, 1.0);  // x = 0.5 × 114 + left
  ASSERT_TRUE(mid);
  EXPECT_FLOAT_EQ(mid->max.x, fill.min.x + 57);
  EXPECT_FLOAT_EQ(mid->min.x, fill.min.x + 31);
  // One sweep takes 2 s.
  EXPECT_EQ(shimmer_span(fill, 1.0), shimmer_span(fill, 3.0));
}

TEST(HomePage, ViewChoice) {
  using namespace home_view;
  EXPECT_EQ(choose_home_view("boom", false, PlayButtonKind::Play), HomeView(Failed{"boom"}));
  // A status error while a game runs shows the ready view.
  EXPECT_EQ(choose_home_view("boom", true, PlayButtonKind::None), HomeView(Ready{}));
  EXPECT_EQ(choose_home_view(std::nullopt, false, PlayButtonKind::Play), HomeView(Ready{}));
  EXPECT_EQ(choose_home_view(std::nullopt, false, PlayButtonKind::Prepare), HomeView(GettingReady{}));
  // A failed update says whose it was, and offers Play where the game as installed is ready; a
  // failure that was no update's offers neither, whatever else is said.
  const PlayButtonKind again = PlayButtonKind::TryAgain;
  EXPECT_EQ(choose_home_view("boom", false, again, {true, true, true}), HomeView(Failed{"boom", true, true}));
  EXPECT_EQ(choose_home_view("boom", false, again, {true, true, false}),
            HomeView(Failed{"boom", true, false}));
  EXPECT_EQ(choose_home_view("boom", false, again, {true, false, true}),
            HomeView(Failed{"boom", false, true}));
  EXPECT_EQ(choose_home_view("boom", false, again, {false, true, true}), HomeView(Failed{"boom"}));
  EXPECT_EQ(failure_advice(Failed{"boom"}),
            "Press Try again. If it keeps happening, the log says what the game was doing.");
  EXPECT_EQ(failure_advice(Failed{"boom", true, false}),
            "Press Try again. The game is set up once the launcher has updated itself.");
  // A job under way (a mend that Try again started) is what the card tells, not the failure.
  EXPECT_EQ(choose_home_view("boom", false, PlayButtonKind::None, {}, true), HomeView(GettingReady{}));

  // The advice names only what this build and this moment offer: Try again while it shows, what
  // the build can fetch, a roll back while there is an older version.
  const std::string damage = "A game file does not match its checksum (a.txt).";
  auto damaged = [&](std::optional<std::string> problem, std::optional<std::string> previous, bool can_mend) {
    return failure_advice(
        Failed{"boom", false, false, std::move(problem), true, std::move(previous), can_mend});
  };
  EXPECT_EQ(damaged(std::nullopt, "1.9.0", true), "Press Try again to fetch the damaged files again.");
  EXPECT_EQ(
      damaged(damage, "1.9.0", true),
      "The game cannot start until its damaged files are fetched again: press Try again once what stopped "
      "it is put right, roll back to 1.9.0, or install the game bundle again.");
  EXPECT_EQ(
      damaged(damage, std::nullopt, true),
      "The game cannot start until its damaged files are fetched again: press Try again once what stopped "
      "it is put right, or install the game bundle again.");
  EXPECT_EQ(
      damaged(std::nullopt, "1.9.0", false),
      "This build cannot fetch game files again: roll back to 1.9.0, or install the game bundle again.");
  EXPECT_EQ(damaged(damage, std::nullopt, false),
            "This build cannot fetch game files again: install the game bundle again.");
  // On a version older than the previous one (rolled back to), the update server's release is all
  // Try again can fetch, and going to the newer version is no roll back.
  auto rolled_back = [&](std::optional<std::string> problem, std::optional<std::string> previous,
                         bool can_mend) {
    return failure_advice(
        Failed{"boom", false, false, std::move(problem), true, std::move(previous), can_mend, true, true});
  };
  EXPECT_EQ(rolled_back(std::nullopt, "1.9.0", true),
            "Only the current release can be fetched: press Try again to update to it, return to 1.9.0, or "
            "install the game bundle again.");
  EXPECT_EQ(rolled_back(damage, std::nullopt, true),
            "Only the current release can be fetched: press Try again to update to it once what stopped it "
            "is put right, or install the game bundle again.");
  EXPECT_EQ(rolled_back(damage, "1.9.0", false),
            "This build cannot fetch game files again: return to 1.9.0, or install the game bundle again.");
  // A version the release has moved past (without a roll back): Try again takes the release, named
  // where the window knows it; rolled back, it stays "it", as it may be the version returned to.
  // A release that is the version itself is mended.
  struct Moved {
    std::optional<std::string> problem, previous;
    bool rolled_back, takes_release;
    std::optional<std::string> release;
    std::string_view advice;
  };
  const Moved moved[] = {
      {std::nullopt, std::nullopt, false, true, "1.1.0",
       "Only the current release can be fetched: press Try again to update to 1.1.0, or install the game "
       "bundle again."},
      {damage, "0.9.0", false, true, "1.1.0",
       "Only the current release can be fetched: press Try again to update to 1.1.0 once what stopped it is "
       "put right, roll back to 0.9.0, or install the game bundle again."},
      {std::nullopt, "1.9.0", true, true, "1.9.0",
       "Only the current release can be fetched: press Try again to update to it, return to 1.9.0, or "
       "install the game bundle again."},
      {std::nullopt, "1.9.0", true, false, std::nullopt, "Press Try again to fetch the damaged files again."},
  };
  for (const Moved& c : moved) {
    FailureSource source{.installed_problem = c.problem,
                         .files_damaged = true,
                         .previous = c.previous,
                         .rolled_back = c.rolled_back,
                         .takes_release = c.takes_release,
                         .release = c.release};
    const HomeView view = choose_home_view("boom", false, again, source);
    ASSERT_TRUE(std::holds_alternative<Failed>(view));
    EXPECT_EQ(failure_advice(std::get<Failed>(view)), c.advice);
  }
  // Only damaged files are told what Try again fetches.
  EXPECT_EQ(choose_home_view("boom", false, again, {.takes_release = true, .release = "1.1.0"}),
            HomeView(Failed{"boom"}));
  EXPECT_EQ(failure_advice(Failed{"boom", false, false, std::string(store::PREPARING_ELSEWHERE)}),
            "Once that preparation has ended, press Try again.");
}

TEST(HomePage, AgeTexts) {
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {-50, "just now"},
      {0, "just now"},
      {59, "just now"},
      {60, "1 minute ago"},
      {90, "1 minute ago"},
      {120, "2 minutes ago"},
      {3'599, "59 minutes ago"},
      {3'600, "1 hour ago"},
      {7'200, "2 hours ago"},
      {86'399, "23 hours ago"},
      {30 * 3'600, "yesterday"},
      {172'800, "2 days ago"},
      {1'209'599, "13 days ago"},
      {20 * 86'400, "2 weeks ago"},
      {5'183'999, "8 weeks ago"},
      {5'184'000, "2 months ago"},
      {400 * 86'400, "1 year ago"},
      {3 * 31'536'000, "3 years ago"},
  };
  for (auto [d, text] : cases) EXPECT_EQ(age_text(d), text) << d;
}

TEST(HomePage, PlayTimeLine) {
  game::History h{.seconds = 30, .sessions = 1, .last_played = std::nullopt};
  EXPECT_EQ(play_time_text(h, 1'000'000), "Played under a minute");
  h = {.seconds = 3'660, .sessions = 2, .last_played = 1'000'000 - 90};
  EXPECT_EQ(play_time_text(h, 1'000'000), "Played 1 h 1 min  \u00B7  last played 1 minute ago");
  // A last game in the future (a clock set back) reads "just now", as does one beyond any clock.
  h.last_played = 2'000'000;
  EXPECT_EQ(play_time_text(h, 1'000'000), "Played 1 h 1 min  \u00B7  last played just now");
  h.last_played = UINT64_MAX;
  EXPECT_EQ(play_time_text(h, 1'000'000), "Played 1 h 1 min  \u00B7  last played just now");
}

TEST(HomePage, StepHelpByRow) {
  using game::AccountState;
  EXPECT_EQ(step_help(0, AccountState::Offline, false).button, StepButton::InstallBundle);
  StepHelp vantide = step_help(1, AccountState::Offline, false);
  EXPECT_NE(vantide.text.find("Vantide's own 26.3 files"), std::string::npos);
  EXPECT_EQ(vantide.button, StepButton::ChooseGameFiles);
  EXPECT_NE(step_help(2, AccountState::Offline, false).text.find("needs 3.0 GB free."), std::string::npos);
  EXPECT_EQ(step_help(3, AccountState::Offline, true).button, StepButton::PlayOffline);
  EXPECT_EQ(step_help(3, AccountState::Offline, false).button, StepButton::None);
  EXPECT_EQ(step_help(3, AccountState::SignedOut, true).text.rfind("Sign in with the Microsoft", 0), 0u);
  // The realm row falls to the account texts, without the button.
  StepHelp realm = step_help(4, AccountState::Offline, true);
  EXPECT_EQ(realm.text, step_help(3, AccountState::Offline, true).text);
  EXPECT_EQ(realm.button, StepButton::None);
  EXPECT_TRUE(step_shows_help(1, false));
  EXPECT_TRUE(step_shows_help(4, false));
  EXPECT_FALSE(step_shows_help(1, true));  // no help while a job runs
  EXPECT_FALSE(step_shows_help(0, false));
  EXPECT_EQ(setup_job_text({"Getting ready", "Checking For Updates", 0.1f}),
            "Getting ready: checking for updates. You can leave this window open and do something else.");
}

TEST(HomePage, DefaultNotesOnlyWhenNoneCame) {
  EXPECT_EQ(release_notes_or_default({}).size(), 3u);
  EXPECT_EQ(release_notes_or_default({"one"}), std::vector<std::string>{"one"});
}

TEST(SettingsPage, ByteSizes) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 B"},       {1023, "1023 B"},       {1024, "1.0 KB"},
      {1536, "1.5 KB"}, {5ull << 30, "5.0 GB"}, {2ull << 40, "2048.0 GB"},
  };
  for (auto [n, text] : cases) EXPECT_EQ(byte_size_text(n), text);
}

TEST(SettingsPage, WindowSizeTextsAndSliderWidth) {
  EXPECT_EQ(window_size_combo_text(false, 1280, 720), "1280 \u00D7 720");
  EXPECT_EQ(window_size_combo_text(true, 1366, 768), "Custom");
  EXPECT_FLOAT_EQ(render_slider_width(100), 90);
  EXPECT_FLOAT_EQ(render_slider_width(250), 140);
  EXPECT_FLOAT_EQ(render_slider_width(900), 200);
}

// A settings row 560 wide whose left column takes 300 with text 40 high: 252 points beside it.
TEST(SettingsPage, RowControlsNeverReachIntoTheLeftColumn) {
  const float width = 560, column = 300, text = 40, least = 26;
  // One line that fits: right to left from the edge, centred on the row.
  {
    const std::vector<Vec2> sizes{{150, 26}, {42, 24}};
    const RowPlaces row = settings_row_places(sizes, width, column, text, least);
    EXPECT_EQ(row.height, 40);
    EXPECT_EQ(row.places[0], (Vec2{410, 7}));
    EXPECT_EQ(row.places[1], (Vec2{360, 8}));
  }
  // The combo box and the custom size's fields: the fields go under the combo box.
  {
    const std::vector<Vec2> sizes{{150, 26}, {164, 26}};
    const RowPlaces row = settings_row_places(sizes, width, column, text, least);
    EXPECT_EQ(row.places[0], (Vec2{410, 0}));
    EXPECT_EQ(row.places[1], (Vec2{396, 34}));
    EXPECT_EQ(row.height, 60);
  }
  // A control too wide for the room beside the column goes under the text.
  {
    const std::vector<Vec2> sizes{{100, 34}, {280, 34}};
    const RowPlaces row = settings_row_places(sizes, width, column, text, least);
    EXPECT_EQ(row.places[0], (Vec2{460, 0}));
    EXPECT_EQ(row.places[1], (Vec2{280, 48}));
    EXPECT_EQ(row.height, 82);
  }
  // Wherever they go, no control starts left of the room beside the column unless it lies
  // under the column's text.
  for (float w : {560.0f, 420.0f, 330.0f})
    for (const std::vector<Vec2>& sizes :
         {std::vector<Vec2>{{150, 26}, {164, 26}}, std::vector<Vec2>{{120, 34}, {110, 34}, {90, 34}}}) {
      const RowPlaces row = settings_row_places(sizes, w, std::max(0.52f * w, 180.0f), text, least);
      for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Vec2 p = row.places[i];
        EXPECT_TRUE(p.x >= std::max(0.52f * w, 180.0f) + 8 || p.y >= text) << w << " " << i;
        EXPECT_LE(p.x + sizes[i].x, w);
        EXPECT_LE(p.y + sizes[i].y, row.height);
      }
    }
}

TEST(SettingsPage, ButtonEnablement) {
  SettingsFacts idle{.live_updates = false,
                     .prepared = true,
                     .vantide_found = true,
                     .has_current = true,
                     .has_previous = true,
                     .file_check_running = false,
                     .busy = false,
                     .game_running = false};
  SettingsEnabled e = settings_enabled(idle);
  EXPECT_TRUE(e.change_files && e.prepare_again && e.check_files && e.roll_back && e.sign_out &&
              e.change_name);

  SettingsFacts running = idle;
  running.game_running = true;
  e = settings_enabled(running);
  EXPECT_FALSE(e.prepare_again || e.roll_back || e.sign_out || e.change_name);
  EXPECT_TRUE(e.check_files);  // checking stays open while the game runs
  EXPECT_TRUE(e.change_files);

  SettingsFacts busy = idle;
  busy.busy = true;
  e = settings_enabled(busy);
  EXPECT_FALSE(e.change_files || e.prepare_again || e.roll_back);

  SettingsFacts lost = idle;
  lost.vantide_found = false;
  EXPECT_FALSE(settings_enabled(lost).prepare_again);
  lost.live_updates = true;
  EXPECT_TRUE(settings_enabled(lost).prepare_again);

  SettingsFacts none = idle;
  none.has_current = false;
  EXPECT_FALSE(settings_enabled(none).check_files);
}

TEST(SettingsPage, HintsAndStorageTotal) {
  EXPECT_EQ(data_folder_hint("/d", 2048), "/d   2.0 KB free on this drive");
  EXPECT_EQ(data_folder_hint("/d", std::nullopt), "/d   ");
  EXPECT_EQ(prepared_hint(true, false), "Downloaded and prepared automatically by Tollen.");
  EXPECT_EQ(prepared_hint(false, false), "Not prepared yet. The Play button does this the first time.");
  std::vector<StorageRow> rows = {{"/v", "Game", "Installed versions", 1024},
                                  {"/p", "Prepared resources", "x", 0},
                                  {"/g", "Game data", "y", 512}};
  EXPECT_EQ(storage_total_text(rows), "1.5 KB in all.");
  rows[0].size = UINT64_MAX;  // a total past 64 bits does not wrap round to a small one
  EXPECT_EQ(storage_total_text(rows), byte_size_text(UINT64_MAX) + " in all.");
}

TEST(VersionCard, LinesColoursAndControls) {
  namespace u = update_state;
  struct Case {
    UpdateState state;
    std::string text;
    Colour colour;
    UpdateControls controls;
    bool check_enabled;
  };
  const Case cases[] = {
      {u::NoReleaseAddress{}, "This build has no release address, so it does not update itself.",
       palette::DIM, UpdateControls::CheckNow, false},
      {u::NotChecked{}, "Not checked yet.", palette::DIM, UpdateControls::CheckNow, true},
      {u::Checking{}, "Looking for a new version...", palette::DIM, UpdateControls::Spinner, false},
      {u::Downloading{0.456f}, "Downloading the new version: 46%", palette::ACCENT, UpdateControls::Spinner,
       false},
      {u::Downloading{1.0f}, "Downloading the new version: 100%", palette::ACCENT, UpdateControls::Spinner,
       false},
      {u::UpToDate{}, "You have the newest version.", palette::DONE, UpdateControls::CheckNow, true},
      {u::Downloaded{"1.4.0", {}}, "1.4.0 is downloaded and applies on the next start.", palette::ACCENT,
       UpdateControls::ApplyAndNotes, false},
      {u::NeedsNewerLauncher{"2.0.0"},
       "2.0.0 needs a newer Tollen Launcher. Install the latest one to get it.", palette::ACCENT,
       UpdateControls::CheckNow, true},
      {u::Failed{"The list could not be read."}, "The list could not be read.", palette::ERROR,
       UpdateControls::CheckNow, true},
  };
  for (const Case& c : cases) {
    UpdateLine line = update_line(c.state);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.colour, c.colour) << c.text;
    UpdateRowLook look = update_row_look(c.state, false, false);
    EXPECT_EQ(look.controls, c.controls) << c.text;
    EXPECT_EQ(look.check_enabled, c.check_enabled) << c.text;
  }
  UpdateState downloaded = u::Downloaded{"1.4.0", {}};
  EXPECT_TRUE(update_row_look(downloaded, false, false).apply_enabled);
  EXPECT_FALSE(update_row_look(downloaded, true, false).apply_enabled);
  EXPECT_FALSE(update_row_look(downloaded, false, true).apply_enabled);
  EXPECT_FALSE(shows_update_options(u::NoReleaseAddress{}));
  EXPECT_TRUE(shows_update_options(u::NotChecked{}));
}

TEST(Dialogs, TitlesAndWidths) {
  namespace m = modal;
  EXPECT_EQ(dialog_title_text(m::ReleaseNotes{"1.2", {}}), "What's new in 1.2");
  EXPECT_EQ(dialog_title_text(m::PlayerName{}), "Your name");
  EXPECT_FLOAT_EQ(dialog_width(m::Account{}), 335);
  EXPECT_FLOAT_EQ(dialog_width(m::MicrosoftSignIn{}), 400);
  EXPECT_FLOAT_EQ(dialog_width(m::GameLog{}), 660);
  EXPECT_FLOAT_EQ(dialog_width(m::ReleaseNotes{}), 460);
  EXPECT_FLOAT_EQ(dialog_width(m::PlayerName{}), 380);
}

TEST(Dialogs, CloseRulesInOrder) {
  EXPECT_EQ(close_rule(true, true, true, true), CloseRule::BackdropClicked);
  EXPECT_EQ(close_rule(false, true, true, true), CloseRule::LayerAskedToClose);
  EXPECT_EQ(close_rule(false, false, true, true), CloseRule::Escape);
  // Escape while a popup (a combo list) is open does not close; the backdrop always does.
  EXPECT_EQ(close_rule(false, false, false, true), std::nullopt);
  EXPECT_EQ(close_rule(true, false, false, false), CloseRule::BackdropClicked);
  EXPECT_EQ(close_rule(false, false, true, false), std::nullopt);
}

TEST(Dialogs, MinutesLeftNeverShowZero) {
  EXPECT_EQ(code_minutes_left(900, 0), 15u);
  EXPECT_EQ(code_minutes_left(900, 61), 13u);
  EXPECT_EQ(code_minutes_left(900, 870), 1u);  // 30 s left
  EXPECT_EQ(code_minutes_left(900, 5000), 1u);
  EXPECT_EQ(code_minutes_left(900, std::nullopt), 15u);
  EXPECT_EQ(code_waiting_text(3), "Waiting for you to finish there. The code lasts another 3 min.");
}

TEST(Dialogs, CodeTilesShrinkEquallyAndCentre) {
  CodeTiles one = code_tiles(400, 1);
  EXPECT_FLOAT_EQ(one.width, 42);
  EXPECT_FLOAT_EQ(one.indent, 179);
  CodeTiles eight = code_tiles(400, 8);  // 8 × 42 + 42 = 378 fits
  EXPECT_FLOAT_EQ(eight.width, 42);
  EXPECT_FLOAT_EQ(eight.indent, 11);
  CodeTiles wide = code_tiles(400, 12);  // (400 − 66) / 12
  EXPECT_FLOAT_EQ(wide.width, 334.0f / 12);
  EXPECT_FLOAT_EQ(wide.indent, 0);
  EXPECT_EQ(code_tiles(400, 0).count, 1u);
  EXPECT_EQ(code_characters("AB-\u00C9"), (std::vector<std::string>{"A", "B", "-", "\u00C9"}));
}

TEST(Dialogs, PlayerNames) {
  const std::pair<std::string_view, bool> cases[] = {
      {"ab", true},
      {"a", false},
      {"Settler_42", true},
      {"abcdefghijklmnopq", false},
      {"abcdefghijklmnop", true},
      {"a\u00E9", false},
      {"a b", false},
      {"", false},
  };
  for (auto [name, valid] : cases) EXPECT_EQ(store::is_valid_player_name(name), valid) << name;
  EXPECT_EQ(player_name_hint("").colour, palette::DIM);  // an empty field is neutral
  EXPECT_EQ(player_name_hint("a").colour, palette::ERROR);
  EXPECT_EQ(player_name_hint("a").text, "That will not work: use 2 to 16 letters, digits or underscores.");
  EXPECT_EQ(log_text_or_placeholder("\n  \n\t\n"), "There is no log yet: the game has not been started.");
  EXPECT_EQ(log_text_or_placeholder(" line\n"), " line\n");
}

TEST(AccountPanel, PrimaryRequestsAndTheirBodies) {
  struct Case {
    AccountPanelMode mode;
    std::string username, email, password, key;
    auth::ServiceMethod method;
    std::string_view path;
    std::string body;  // compact JSON, "" for none
  };
  using M = auth::ServiceMethod;
  const Case cases[] = {
      {AccountPanelMode::SignInForm, " me@x.org ", "", " pw ", "", M::PostJson, "login",
       R"({"email":"me@x.org","password":" pw "})"},
      {AccountPanelMode::SignInForm, "  settler ", "", "pw", "", M::PostJson, "login",
       R"({"password":"pw","username":"settler"})"},
      {AccountPanelMode::CreateAccountForm, " settler", " me@x.org ", "pw", "", M::PostJson, "signup",
       R"({"email":"me@x.org","password":"pw","username":"settler"})"},
      {AccountPanelMode::VerifyEmailForm, "", "", "", " 1234 ", M::PostJson, "email/verify",
       R"({"key":"1234"})"},
      {AccountPanelMode::ForgotPasswordForm, "", " me@x.org", "", "", M::PostJson, "password/request",
       R"({"email":"me@x.org"})"},
      {AccountPanelMode::NewPasswordForm, "", "", "new", " 99 ", M::PostJson, "password/reset",
       R"({"key":"99","password":"new"})"},
      {AccountPanelMode::SignedInView, "", "", "", "", M::Delete, "session", ""},
      // Empty fields are sent as empty strings: the service answers for them.
      {AccountPanelMode::SignInForm, "", "", "", "", M::PostJson, "login",
       R"({"password":"","username":""})"},
  };
  for (Case c : cases) {
    ServiceCall call = primary_request(c.mode, {c.username, c.email, c.key, c.password});
    EXPECT_EQ(call.method, c.method);
    EXPECT_EQ(call.path, c.path);
    EXPECT_EQ(call.body ? call.body->dump() : std::string(), c.body) << c.path;
    EXPECT_TRUE(c.password.empty()) << c.path;  // taken out on every primary click
  }
}

TEST(AccountPanel, DiscordRequestsAndFinishEnablement) {
  std::string code = "  abc ";
  EXPECT_EQ(discord_request(DiscordButton::Finish, code).body->dump(), R"({"code":"abc"})");
  EXPECT_EQ(discord_request(DiscordButton::Link, code).body->dump(), "{}");
  EXPECT_EQ(discord_request(DiscordButton::StartAgain, code).path, "discord");
  ServiceCall unlink = discord_request(DiscordButton::Unlink, code);
  EXPECT_EQ(unlink.method, auth::ServiceMethod::Delete);
  EXPECT_FALSE(unlink.body);
  EXPECT_FALSE(finish_linking_enabled("   "));
  EXPECT_TRUE(finish_linking_enabled(" x "));
}

TEST(RealmCard, TextsByStatus) {
  using K = game::RealmStatus::Kind;
  EXPECT_EQ(realm_card_text({K::Open, 0, 20}).detail, "Nobody is there yet. Room for 20.");
  EXPECT_EQ(realm_card_text({K::Open, 1, 20}).detail, "1 settler is there now. Room for 20.");
  EXPECT_EQ(realm_card_text({K::Open, 2, 20}).detail, "2 settlers are there now. Room for 20.");
  EXPECT_EQ(realm_card_text({K::Open, 2, 20}).colour, palette::DONE);
  RealmCardText solo = realm_card_text({K::Solo, 0, 0}), asking = realm_card_text({K::Asking, 0, 0});
  EXPECT_EQ(solo.title, asking.title);
  EXPECT_EQ(solo.detail, asking.detail);
  EXPECT_EQ(realm_card_text({K::NoRealm, 0, 0}).colour, palette::ERROR);
  EXPECT_EQ(realm_card_text({K::NotAnswering, 0, 0}).title, "The realm is not answering");
  // Play is offered in words only while the card's button can be pressed.
  EXPECT_EQ(realm_card_text({K::NotAnswering, 0, 0}, true).detail,
            "It may be restarting. You can still press Play, or look again in a moment.");
  EXPECT_EQ(realm_card_text({K::NotAnswering, 0, 0}, false).detail,
            "It may be restarting. Look again in a moment.");
  EXPECT_EQ(quoted_description(std::string("A hall")), "\u201CA hall\u201D");
  EXPECT_EQ(quoted_description(std::string()), std::nullopt);
  EXPECT_EQ(quoted_description(std::nullopt), std::nullopt);
}

// A release build never calls its players' buttons developer options; the realm card's button
// names where its play goes.
TEST(RealmCard, ABuildWithAReleaseKeyWordsItsPlayButtonsForPlayers) {
  EXPECT_EQ(realm_card_play_label(false), "Play solo (developer)");
  EXPECT_EQ(realm_card_play_label(true), "Play on the realm");
  EXPECT_EQ(play_offline_label(false), "Play offline (developer)");
  EXPECT_EQ(play_offline_label(true), "Play offline");
}

TEST(AboutPage, CreditsNameEveryShippedFaceAndTheWordmarkStopsAt420) {
  ASSERT_GE(CREDITS.size(), 17u);
  EXPECT_EQ(CREDITS[9].credit, "Igino Marini, SIL Open Font Licence 1.1");
  EXPECT_EQ(CREDITS[15].credit, "Lucide Contributors, ISC Licence");
  EXPECT_EQ(CREDITS[16].work, "Dear ImGui, the window toolkit");
  for (const Credit& c : CREDITS) EXPECT_FALSE(c.credit.empty()) << c.work;
  EXPECT_FLOAT_EQ(wordmark_width(300), 300);
  EXPECT_FLOAT_EQ(wordmark_width(900), 420);
}

}  // namespace
}  // namespace loader::app::pages
