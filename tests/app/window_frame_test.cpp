#include "app/pages/window_frame.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "app/accessibility_feed.hpp"
#include "app/drawing/accessibility.hpp"
#include "app/host/accessible_changes.hpp"
#include "app/host/fonts.hpp"
#include "app/pages/pages.hpp"
#include "app/state/dispatcher.hpp"
#include "app/state/file_chooser.hpp"
#include "app/state/updates_state.hpp"
#include "headless_ui.hpp"
#include "recording_painter.hpp"
#include "state_fixture.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/png_maker.hpp"
#include "wardrobe/skins.hpp"

namespace loader::app {
namespace {

using testing::HeadlessUi;
using Clock = Notice::Clock;
using loader::app::testing::StateFixture;
namespace action = action;

const Rect WINDOW{{0, 0}, {1120, 680}};

TEST(Notices, AtMostThreeTheOldestGoesFirst) {
  std::vector<Notice> n;
  auto t0 = Clock::now();
  for (int i = 0; i < 4; ++i) push_notice(n, NoticeKind::Success, "n" + std::to_string(i), t0);
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n.front().text, "n1");
  EXPECT_EQ(n.back().text, "n3");
  push_notice_str(n, NoticeKind::Error, "late", t0 + std::chrono::seconds(2));
  age_notices(n, t0 + std::chrono::milliseconds(5499));
  ASSERT_EQ(n.size(), 3u);
  age_notices(n, t0 + std::chrono::milliseconds(5500));
  ASSERT_EQ(n.size(), 1u) << "removed at 5.5 s, the others kept in order";
  EXPECT_EQ(n[0].text, "late");
  // A creation instant in the future counts as age 0.
  EXPECT_EQ(notice_age(n[0], t0), 0.0);
}

TEST(Notices, FadeInRiseStayFadeOut) {
  struct Case {
    double age;
    float alpha;
  } cases[] = {{0, 0}, {0.09, 0.5f}, {0.18, 1}, {3, 1}, {5.15, 1}, {5.325, 0.5f}, {5.5, 0}, {9, 0}};
  for (const Case& c : cases) EXPECT_NEAR(notice_alpha(c.age), c.alpha, 1e-5) << c.age;

  // Three frames 40 pt high: the newest at the bottom, over the page and above the status
  // panel, the older ones above it without overlapping; one fading in sits lower than at rest.
  auto stack = notice_stack({1.0, 1.0, 0.09}, {40, 40, 40}, 0, 1120, 680);
  ASSERT_EQ(stack.size(), 3u);
  EXPECT_EQ(stack[0].index, 2u);
  EXPECT_EQ(stack[2].index, 0u);
  EXPECT_EQ(stack[0].bottom_centre.x, page_area(WINDOW).centre().x);
  EXPECT_LE(stack[0].bottom_centre.y, status_panel_rect(WINDOW).min.y);
  EXPECT_LE(stack[1].bottom_centre.y, stack[0].bottom_centre.y - 40);
  EXPECT_LE(stack[2].bottom_centre.y, stack[1].bottom_centre.y - 40);
  auto settled = notice_stack({1.0, 1.0, 1.0}, {40, 40, 40}, 0, 1120, 680);
  EXPECT_GT(stack[0].bottom_centre.y, settled[0].bottom_centre.y);
}

TEST(WindowFrame, RegionsMeetWithoutOverlapAndThePageSlidesIn) {
  Rect c{{10, 20}, {1130, 700}};
  // The page sits right of the sidebar and above the status panel; a slide moves it down.
  const Rect page = page_area(c), panel = status_panel_rect(c);
  EXPECT_EQ(page.max.y, panel.min.y);
  EXPECT_EQ(panel.max.y, c.max.y);
  EXPECT_LE(account_card_rect(c).max.x, page.min.x);
  EXPECT_LE(nav_entry_rect(c, 4).max.x, page.min.x);
  EXPECT_LE(nav_entry_rect(c, 4).max.y, account_card_rect(c).min.y);
  EXPECT_LE(window_button_cell(c, 0).max.y, page.min.y);
  EXPECT_LE(window_button_cell(c, 1).max.x, window_button_cell(c, 0).min.x);
  EXPECT_EQ(page_area(c, 10).min.y, page.min.y + 10);

  struct Case {
    double dt;
    float opacity, slide;
  } cases[] = {{0, 0, 10}, {0.1, 0.875f, 1.25f}, {0.2, 1, 0}, {5, 1, 0}, {-1, 0, 10}};
  for (const Case& k : cases) {
    PageSwitch s = page_switch(100 + k.dt, 100);
    EXPECT_NEAR(s.opacity, k.opacity, 1e-5) << k.dt;
    EXPECT_NEAR(s.slide, k.slide, 1e-5) << k.dt;
  }
  // An entry neither current nor hovered has no fill.
  EXPECT_EQ(nav_entry_fill(0, 0), TRANSPARENT);
  EXPECT_NE(nav_entry_fill(0, 1), TRANSPARENT);
}

TEST(WindowFrame, HomeHeaderGivesWayToTheCard) {
  // A 4:1 wordmark in a page 850 pt wide: 391 pt wide (0.46 W) when there is room.
  struct Case {
    std::optional<float> card_top;
    float width;
    bool tagline, edition;
  } cases[] = {
      {std::nullopt, 391, true, true},
      {26 + 14 + 200.0f, 391, true, true},
      {26 + 14 + 160.0f, 391, true, false},  // the edition line goes first
      {26 + 14 + 120.0f, 391, false, false},
      {26 + 14 + 60.0f, 240, false, false},  // the wordmark shrinks to fit
      {26 + 14 + 30.0f, 120, false, false},
      {26 + 14 + 29.0f, 0, false, false},  // and goes where it would be too small to read
      {10.0f, 0, false, false},
  };
  for (const Case& c : cases) {
    HomeHeader h = home_header_layout({0, 0}, 850, c.card_top, 400, 100);
    EXPECT_EQ(h.wordmark_shown, c.width > 0) << c.width;
    EXPECT_NEAR(h.wordmark.width(), c.width, 1e-3) << c.width;
    EXPECT_NEAR(h.wordmark.height(), c.width / 4, 1e-3);
    EXPECT_EQ(h.wordmark.min, (Vec2{42, 26}));
    EXPECT_EQ(h.tagline, c.tagline) << c.width;
    EXPECT_EQ(h.edition, c.edition) << c.width;
  }
  EXPECT_EQ(home_header_layout({0, 0}, 2000, std::nullopt, 400, 100).wordmark.width(), 430);
  EXPECT_EQ(home_card_width(500), 330);
  EXPECT_EQ(home_card_width(800), 400);
  EXPECT_EQ(home_card_width(2000), 440);
}

TEST(WindowFrame, AccountAvatarPicksFaceNameLetterOrGlyph) {
  StateFixture fixture;
  LauncherState& s = *fixture;
  EXPECT_EQ(account_avatar(s).kind, Avatar::Neutral);
  s.play.offline_name = "steve";
  EXPECT_EQ(account_avatar(s).kind, Avatar::Letter);
  EXPECT_EQ(account_avatar(s).letter, U'S');
  s.accounts.sign_in_set_up = true;
  EXPECT_EQ(account_avatar(s).kind, Avatar::Neutral) << "with sign-in set up the offline name is not shown";
  s.accounts.account = auth::Account{};
  s.accounts.account->name =
      "\xC3\x9F"
      "ara";  // ß: upper case is two letters, the first is shown
  EXPECT_EQ(account_avatar(s).letter, U'S');
  s.accounts.account->name = "";
  EXPECT_EQ(account_avatar(s).letter, U'?');
}

// The card shows the worn skin's face from the window's first frame, and across a save that
// wears another skin it keeps the old face until the new one is cut: never the letter or the
// neutral square in between.
TEST(WindowFrame, TheAvatarKeepsItsFaceFromTheStartAndAcrossASave) {
  StateFixture f;
  loader::testing::TempDir files;
  auto library = wardrobe::held_skin_library(f.home.path());
  auto import = [&](const char* name, std::uint8_t shade) {
    loader::testing::write_text(files / name, loader::testing::solid_png(64, 64, shade, 1, 1, 255));
    auto id = wardrobe::import_skin_file(library, f.home.path(), files / name);
    EXPECT_TRUE(id) << id.error();
    return id.value_or("");
  };
  const std::string first = import("first.png", 40), second = import("second.png", 200);
  ASSERT_TRUE(wardrobe::select_skin(library, f.home.path(), first));
  f.build();
  LauncherState& s = *f;
  s.play.offline_name = "steve";
  auto shown_face = [&] {
    EXPECT_EQ(account_avatar(s).kind, Avatar::Face);
    return s.accounts.face_picture ? static_cast<testing::FakeTexture&>(*s.accounts.face_picture).rgba
                                   : std::vector<std::uint8_t>{};
  };
  const std::vector<std::uint8_t> before = shown_face();
  refresh_face(s);
  EXPECT_TRUE(f.effects->threads.empty()) << "the face painted at start is current";

  run_action(s, 1.0, action::Skin{skin_action::WearSkin{second, "Second", wardrobe::SkinModel::Classic}});
  // Job by job, as frames apply them: the old face, then the new one, and nothing between.
  std::vector<std::vector<std::uint8_t>> seen{before};
  while (!f.effects->threads.empty()) {
    f.effects->run_last_thread();
    s.drain_task_messages();
    if (auto now = shown_face(); now != seen.back()) seen.push_back(std::move(now));
  }
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(f.notice_texts().back(), "Wardrobe saved.");
  EXPECT_EQ(s.accounts.face_key, "local:" + second);
  const std::vector<std::uint8_t> after = shown_face();
  EXPECT_NE(after, before);

  // Saved again with the same skin worn: the face is cut again from the saved skin, and the one
  // shown stays until it comes (the same face).
  run_action(s, 1.0, action::Skin{skin_action::RenameSkin{second, "Renamed", wardrobe::SkinModel::Classic}});
  EXPECT_EQ(shown_face(), after);
  f.finish_jobs();
  EXPECT_EQ(shown_face(), after);
  EXPECT_EQ(f.effects->uploads, 3);
}

TEST(WindowFrame, EdgeZonesCombineIntoCorners) {
  struct Case {
    Vec2 p;
    EdgeZone z;
  } cases[] = {{{2, 2}, EdgeZone::NorthWest},    {{1118, 678}, EdgeZone::SouthEast},
               {{1118, 3}, EdgeZone::NorthEast}, {{2, 678}, EdgeZone::SouthWest},
               {{2, 300}, EdgeZone::West},       {{1116, 300}, EdgeZone::East},
               {{500, 4}, EdgeZone::North},      {{500, 676}, EdgeZone::South},
               {{500, 300}, EdgeZone::None},     {{5, 5}, EdgeZone::None}};
  for (const Case& c : cases) EXPECT_EQ(edge_zone(WINDOW, c.p), c.z) << c.p.x << "," << c.p.y;
}

TEST(WindowFrame, FramesPaintShadowFillAndStroke) {
  testing::RecordingPainter p;
  paint_frame(p, CARD_FRAME, {{100, 100}, {300, 200}});
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_EQ(p.items[0].kind, testing::Painted::Mesh);
  // The shadow lies lower than the frame, spreads beyond it and feathers out to nothing.
  float top = 1e9f, bottom = -1e9f;
  bool feathered = false;
  for (const MeshVertex& v : p.items[0].vertices) {
    top = std::min(top, v.pos.y);
    bottom = std::max(bottom, v.pos.y);
    feathered |= v.colour.a == 0;
  }
  EXPECT_TRUE(feathered);
  EXPECT_LT(top, 100);
  EXPECT_GT(bottom, 200);
  EXPECT_GT(bottom - 200, 100 - top);
  EXPECT_EQ(p.items[1].kind, testing::Painted::FilledRect);
  EXPECT_EQ(p.items[2].kind, testing::Painted::StrokeRect);
}

// The window frame in a headless frame, with window commands that only count.
struct ChromeRig {
  HeadlessUi ui;
  StateFixture fixture;
  LauncherState& state = *fixture;
  int moves = 0, maximises = 0, minimises = 0, closes = 0;
  bool maximised = false;
  PageBodies bodies;

  void frame(Vec2 p, bool down) {
    WindowControls w{maximised, [this] { ++moves; }, [this] { ++maximises; }, [this] { ++minimises; },
                     [this] { ++closes; }};
    ui.frame(
        p, down,
        [&](Ui& u) {
          draw_window_frame(u, state, state.fields, state.actions, w, WINDOW, bodies);
          if (state.modal && bodies.modal) bodies.modal(u, state, state.fields, state.actions, WINDOW);
          a11y::settle_keyboard();
        },
        false);
  }
  void click(Vec2 p) {
    frame(p, false);
    frame(p, true);
    frame(p, false);
  }
};

TEST(ChromeHeadless, NavigationEntriesQueueShowPageAndTheDispatcherSwitches) {
  ChromeRig rig;
  rig.frame({600, 300}, false);
  rig.click(nav_entry_rect(WINDOW, 3).centre());
  ASSERT_EQ(rig.state.actions.size(), 1u);
  EXPECT_EQ(rig.state.actions[0], Action(action::ShowPage{Page::Settings}));
  run_actions(rig.state, 42.0);
  EXPECT_TRUE(rig.state.actions.empty());
  EXPECT_EQ(rig.state.page, Page::Settings);
  EXPECT_EQ(rig.state.page_switched_at, 42.0);
  // The current page's entry queues too, but switching to it changes nothing.
  rig.click(nav_entry_rect(WINDOW, 3).centre());
  ASSERT_EQ(rig.state.actions.size(), 1u);
  run_actions(rig.state, 50.0);
  EXPECT_EQ(rig.state.page_switched_at, 42.0) << "no new slide";
  // The account card's key button opens the account dialog.
  Rect card = account_card_rect(WINDOW);
  rig.click({card.max.x - 24, card.centre().y});
  ASSERT_EQ(rig.state.actions.size(), 1u);
  EXPECT_EQ(rig.state.actions[0], Action(action::OpenAccount{}));
}

TEST(ChromeHeadless, WindowButtonsAndTitleStripCommandTheWindowAtOnce) {
  ChromeRig rig;
  rig.frame({600, 300}, false);
  rig.click(window_button_cell(WINDOW, 0).centre());
  rig.click(window_button_cell(WINDOW, 1).centre());
  rig.click(window_button_cell(WINDOW, 2).centre());
  EXPECT_EQ(rig.closes, 1);
  EXPECT_EQ(rig.maximises, 1);
  EXPECT_EQ(rig.minimises, 1);
  EXPECT_EQ(rig.moves, 0) << "a press on a window button does not move the window";
  EXPECT_TRUE(rig.state.actions.empty()) << "window commands bypass the action queue";
  // A press on the strip, also above the sidebar's wordmark, starts a move.
  rig.click({600, 20});
  rig.click({100, 30});
  EXPECT_EQ(rig.moves, 2);
}

// A screen reader hears the five navigation entries, the current one selected, and the three
// window buttons, each where it lies.
TEST(ChromeHeadless, TheRecordHoldsTheNavigationEntriesAndTheWindowButtons) {
  ChromeRig rig;
  rig.state.page = Page::Wardrobe;
  rig.frame({-100, -100}, false);
  const char* entries[] = {"Home", "Characters", "Wardrobe", "Settings", "About"};
  for (int k = 0; k < 5; ++k) {
    const a11y::Node* entry = a11y::find(a11y::Role::PageTab, entries[k]);
    ASSERT_NE(entry, nullptr) << entries[k];
    EXPECT_EQ(entry->rect.min, nav_entry_rect(WINDOW, k).min) << entries[k];
    EXPECT_EQ(entry->rect.max, nav_entry_rect(WINDOW, k).max) << entries[k];
    EXPECT_EQ(entry->selected, k == 2) << entries[k];
    EXPECT_TRUE(entry->enabled) << entries[k];
  }
  auto buttons = [] {
    std::vector<a11y::Node> out;
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.role == a11y::Role::Button && n.name.ends_with(" window")) out.push_back(n);
    return out;
  };
  auto shown = buttons();
  ASSERT_EQ(shown.size(), 3u);
  const char* labels[] = {"Close window", "Maximise window", "Minimise window"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(shown[std::size_t(i)].name, labels[i]);
    EXPECT_EQ(shown[std::size_t(i)].rect.min, window_button_cell(WINDOW, i).min) << labels[i];
    EXPECT_EQ(shown[std::size_t(i)].rect.max, window_button_cell(WINDOW, i).max) << labels[i];
  }
  rig.maximised = true;
  rig.frame({-100, -100}, false);
  shown = buttons();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].name, "Restore window");
}

// The layout is in points: at 2 device pixels a point (fonts rasterised for it) the sidebar,
// the window buttons, the pages and the status panel lie at the points they take at scale 1.
// Every widget keeps its place and height; only a text's width may differ by a few per cent:
// glyphs hinted for twice the pixels advance by half points instead of whole ones, and an em
// of whole pixels is half a point from the size asked at scale 1, a quarter at scale 2.
TEST(ChromeHeadless, EveryPageLiesAtTheSamePointsAtScaleTwo) {
  auto record = [](float scale, Page page) {
    ChromeRig rig;
    rig.ui.fonts.set_pixel_scale(scale);
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(scale, scale);
    rig.bodies = pages::page_bodies();
    rig.state.page = page;
    // Areas sized by their content settle in their second frame.
    for (int i = 0; i < 3; ++i) rig.frame({-100, -100}, false);
    auto nodes = a11y::frame_nodes();
    return std::vector<a11y::Node>(nodes.begin(), nodes.end());
  };
  for (Page page : {Page::Home, Page::Settings, Page::About}) {
    SCOPED_TRACE(int(page));
    const auto one = record(1, page), two = record(2, page);
    ASSERT_GT(one.size(), 10u);
    ASSERT_EQ(one.size(), two.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
      const Rect &a = one[i].rect, &b = two[i].rect;
      EXPECT_EQ(one[i].role, two[i].role) << one[i].name;
      EXPECT_EQ(a.min.y, b.min.y) << one[i].name;
      EXPECT_EQ(a.max.y, b.max.y) << one[i].name;
      // Each record has its own temporary data folder, whose shown path differs in its
      // random letters and so in its width.
      if (one[i].name != two[i].name) {
        EXPECT_NE(one[i].name.find("loader-test-"), std::string::npos) << one[i].name;
        continue;
      }
      const float text = 1 + 0.12f * a.width();
      EXPECT_NEAR(a.min.x, b.min.x, text) << one[i].name;
      EXPECT_NEAR(a.max.x, b.max.x, text) << one[i].name;
    }
    for (const char* fixed : {"Home", "Characters", "Wardrobe", "Settings", "About", "Close window"}) {
      const auto at = [fixed](const std::vector<a11y::Node>& nodes) {
        auto it = std::find_if(nodes.begin(), nodes.end(),
                               [fixed](const a11y::Node& n) { return n.name == fixed; });
        return it != nodes.end() ? std::optional(it->rect) : std::nullopt;
      };
      ASSERT_TRUE(at(one).has_value()) << fixed;
      EXPECT_EQ(at(one), at(two)) << fixed;
    }
  }
}

// Home's cards never overlap: a failure card with four buttons and two messages takes the room
// left of the realm card and wraps within it, at the default size and the sizes around it, at
// 96, 144 and 192 dpi; every one of its words and buttons lies inside it, and it stays below the
// page's top. A long release note wraps within the notes card, and two notes need no "All" link.
TEST(ChromeHeadless, HomesCardsNeverOverlap) {
  struct Size {
    float w, h;
  };
  const std::string failure = "The update server answered with an error (503).";
  const std::string damage = "A game file does not match its checksum (research-lock.json).";
  const std::string note(400, 'w');
  auto card = [](const char* name) -> std::optional<Rect> {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (w == nullptr || !w->Active) return std::nullopt;
    return Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  };
  auto inside = [](const Rect& r, const Rect& in) {
    return r.min.x >= in.min.x - 0.5f && r.max.x <= in.max.x + 0.5f && r.min.y >= in.min.y - 0.5f &&
           r.max.y <= in.max.y + 0.5f;
  };
  for (const bool failed : {true, false})
    for (const float scale : {1.0f, 1.5f, 2.0f})
      for (const Size size : {Size{920, 600}, Size{1120, 680}, Size{1280, 720}, Size{1600, 900}}) {
        SCOPED_TRACE(
            fmt::format("{} at {} x {}, scale {}", failed ? "failure" : "notes", size.w, size.h, scale));
        ChromeRig rig;
        rig.ui.fonts.set_pixel_scale(scale);
        ImGuiIO& io = ImGui::GetIO();
        io.DisplayFramebufferScale = ImVec2(scale, scale);
        io.DisplaySize = ImVec2(size.w, size.h);
        const Rect window{{0, 0}, {size.w, size.h}};
        rig.bodies = pages::page_bodies();
        rig.fixture.forget_construction_sync();
        LauncherState& s = rig.state;
        s.page = Page::Home;
        s.play.realm_endpoint = "127.0.0.1:25565";
        s.play.status.installed = "2.0.0";
        s.updates.pointers.current = "2.0.0";
        if (failed) {
          s.status_error = failure;
          s.updates.pointers.previous = "1.9.0";
          note_damage(s.updates, {"2.0.0", damage});
        } else {
          s.play.play_button_state.kind = game::PlayButtonKind::Play;
          s.updates.release_notes = {note, "Short."};
        }
        // Cards sized by what they hold settle in their second frame; the header in the next.
        for (int i = 0; i < 4; ++i) {
          WindowControls controls;
          rig.ui.frame(
              {-100, -100}, false,
              [&](Ui& u) { draw_window_frame(u, s, s.fields, s.actions, controls, window, rig.bodies); },
              false);
        }
        const auto home = card("##home-card");
        ASSERT_TRUE(home.has_value());
        const Rect page = page_area(window);
        EXPECT_TRUE(inside(*home, page))
            << home->min.x << "," << home->min.y << " " << home->max.x << "," << home->max.y;
        const auto realm = card("##realm-card");
        EXPECT_EQ(realm.has_value(), size.w >= 1120) << "the realm card shows where there is room";
        if (realm) {
          EXPECT_LE(home->max.x, realm->min.x) << "the cards overlap";
        }
        // Everything the card says lies inside it.
        std::vector<std::string> said = {"View log", "Copy log", "Roll back", "Install from a folder...",
                                         failure,    damage};
        if (!failed) said = {"What's new in 2.0.0", note, "Short."};
        int words = 0;
        for (const a11y::Node& n : a11y::frame_nodes()) {
          // A card's panel is named by its heading: its words are the heading's.
          if (n.role == a11y::Role::Group || std::find(said.begin(), said.end(), n.name) == said.end())
            continue;
          ++words;
          EXPECT_TRUE(inside(n.rect, *home)) << n.name;
          if (realm) {
            EXPECT_FALSE(n.rect.max.x > realm->min.x && n.rect.max.y > realm->min.y) << n.name;
          }
        }
        EXPECT_EQ(words, int(said.size())) << "each said once";
        EXPECT_EQ(a11y::find(a11y::Role::Link, "All 2 notes"), nullptr);
      }
}

// The failure card beside the realm card, as a player meets it after a failed check of the files.
void failure_beside_realm(LauncherState& s) {
  s.page = Page::Home;
  s.play.realm_endpoint = "127.0.0.1:25565";
  s.play.status.installed = "2.0.0";
  s.updates.pointers.current = "2.0.0";
  s.status_error = "The update server answered with an error (503).";
  s.updates.pointers.previous = "1.9.0";
  note_damage(s.updates, {"2.0.0", "A game file does not match its checksum (research-lock.json)."});
}

// A picture of the wordmark's shape (3:1), drawn as nothing.
struct WordmarkShape : WindowTexture {
  int width() const override { return 2172; }
  int height() const override { return 724; }
};

// Home's cards lie above the window's frame: the pointer over one of their buttons presses
// that button, as it does the sidebar's.
TEST(ChromeHeadless, HomesCardButtonsTakeThePointer) {
  const std::map<std::string, Action> buttons = {
      {"View log", action::ViewLog{}},   {"Copy log", action::CopyLog{}},
      {"Roll back", action::RollBack{}}, {"Install from a folder...", action::InstallBundle{}},
      {"Ask again", action::AskRealm{}},
  };
  for (const auto& [name, want] : buttons) {
    SCOPED_TRACE(name);
    ChromeRig rig;
    ImGui::GetIO().DisplaySize = ImVec2(WINDOW.width(), WINDOW.height());
    rig.bodies = pages::page_bodies();
    rig.fixture.forget_construction_sync();
    failure_beside_realm(rig.state);
    for (int i = 0; i < 4; ++i) rig.frame({-100, -100}, false);
    const a11y::Node* button = a11y::find(a11y::Role::Button, name);
    ASSERT_NE(button, nullptr);
    const Vec2 at = button->rect.centre();
    rig.state.actions.clear();
    rig.frame(at, false);
    EXPECT_EQ(ImGui::GetHoveredID(), button->id) << "the pointer over it hovers it";
    rig.frame(at, true);
    rig.frame(at, false);
    EXPECT_NE(std::find(rig.state.actions.begin(), rig.state.actions.end(), want), rig.state.actions.end());
  }
}

// Readers have each of Home's cards as a panel of its own beside the page's, named by its heading
// and holding all of the card's lines and buttons: the two cards side by side are read one after
// the other, not line by line across both.
TEST(ChromeHeadless, ReadersHaveEachOfHomesCardsAsAPanelOfItsOwn) {
  ChromeRig rig;
  ImGui::GetIO().DisplaySize = ImVec2(WINDOW.width(), WINDOW.height());
  rig.bodies = pages::page_bodies();
  rig.fixture.forget_construction_sync();
  failure_beside_realm(rig.state);
  for (int i = 0; i < 4; ++i) rig.frame({-100, -100}, false);
  auto rect_of = [](const char* name) {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    return w != nullptr ? Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}} : Rect{};
  };
  const auto nodes = a11y::frame_nodes();
  struct Card {
    const char* window;
    std::string panel;
    int place = -1;
    std::vector<int> lines;
  } cards[] = {{"##home-card", "Something went wrong", -1, {}}, {"##realm-card", "The realm", -1, {}}};
  for (Card& card : cards) {
    const Rect r = rect_of(card.window);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
      const a11y::Node& n = nodes[k];
      if (n.role == a11y::Role::Group && n.name == card.panel) card.place = int(k);
      const Vec2 c = n.rect.centre();
      if (n.role != a11y::Role::Group && c.x > r.min.x && c.x < r.max.x && c.y > r.min.y && c.y < r.max.y)
        card.lines.push_back(int(k));
    }
    SCOPED_TRACE(card.panel);
    ASSERT_GE(card.place, 0) << "no panel";
    ASSERT_GE(card.lines.size(), 3u);
    for (int k : card.lines) {
      int p = nodes[std::size_t(k)].parent;
      while (p >= 0 && p != card.place) p = nodes[std::size_t(p)].parent;
      EXPECT_EQ(p, card.place) << nodes[std::size_t(k)].name << " lies outside its card's panel";
    }
    // Beside the page's panel, not in it: a reader entering the page reads the page's own words
    // (its loose lines, sorted by place on the screen), which would take in both cards' lines.
    for (int p = nodes[std::size_t(card.place)].parent; p >= 0; p = nodes[std::size_t(p)].parent)
      EXPECT_NE(nodes[std::size_t(p)].role, a11y::Role::Page) << "the card lies in the page's panel";
  }
  EXPECT_LT(cards[0].lines.back(), cards[1].lines.front()) << "the home card is read whole first";
}

// A notice keeps clear of Home's cards: where it would stand over one above the status panel,
// it stands under the title strip.
TEST(ChromeHeadless, ANoticeKeepsClearOfHomesCards) {
  ChromeRig rig;
  ImGui::GetIO().DisplaySize = ImVec2(WINDOW.width(), WINDOW.height());
  rig.bodies = pages::page_bodies();
  rig.fixture.forget_construction_sync();
  failure_beside_realm(rig.state);
  const Clock::time_point now = Clock::now();
  const std::vector<Notice> notices = {{"Now on 1.9.0. Its files are damaged.", now, NoticeKind::Warning}};
  for (int i = 0; i < 4; ++i) {
    WindowControls controls;
    rig.ui.frame(
        {-100, -100}, false,
        [&](Ui& u) {
          draw_window_frame(u, rig.state, rig.state.fields, rig.state.actions, controls, WINDOW, rig.bodies);
          draw_notices(u, notices, WINDOW, now + std::chrono::seconds(1));
        },
        false);
  }
  auto rect_of = [](const char* name) -> std::optional<Rect> {
    const ImGuiWindow* w = ImGui::FindWindowByName(name);
    if (w == nullptr || !w->Active) return std::nullopt;
    return Rect{{w->Pos.x, w->Pos.y}, {w->Pos.x + w->Size.x, w->Pos.y + w->Size.y}};
  };
  const auto notice = rect_of("toast0");
  ASSERT_TRUE(notice.has_value());
  for (const char* card : {"##home-card", "##realm-card"}) {
    const auto r = rect_of(card);
    ASSERT_TRUE(r.has_value()) << card;
    const bool apart = notice->max.x <= r->min.x || notice->min.x >= r->max.x || notice->max.y <= r->min.y ||
                       notice->min.y >= r->max.y;
    EXPECT_TRUE(apart) << "the notice stands over " << card;
  }
}

// At the window's least size the failure card, grown by its words and buttons, never covers the
// wordmark: the wordmark shrinks above it, and goes where no room is left for it.
TEST(ChromeHeadless, TheFailureCardNeverCoversTheWordmarkAtTheLeastSize) {
  for (const float scale : {1.0f, 1.5f, 2.0f})
    for (const bool realm : {false, true}) {
      SCOPED_TRACE(fmt::format("scale {}, {} realm", scale, realm ? "with the" : "no"));
      ChromeRig rig;
      rig.ui.fonts.set_pixel_scale(scale);
      ImGuiIO& io = ImGui::GetIO();
      io.DisplayFramebufferScale = ImVec2(scale, scale);
      const Rect window{{0, 0}, {920, 600}};
      io.DisplaySize = ImVec2(window.width(), window.height());
      rig.bodies = pages::page_bodies();
      rig.fixture.forget_construction_sync();
      LauncherState& s = rig.state;
      failure_beside_realm(s);
      if (!realm) s.play.realm_endpoint.reset();
      s.view.wordmark_texture = std::make_shared<WordmarkShape>();
      // A long failure wraps to many lines.
      s.status_error =
          "The update server answered with an error (503): the release list could not be read, so the "
          "files were checked against the last one kept, and the shader pack and the vanilla game files "
          "could not be fetched from their hosts either; the game keeps the files it has until the server "
          "answers again, and the log holds the whole answer.";
      for (int i = 0; i < 5; ++i) {
        WindowControls controls;
        rig.ui.frame(
            {-100, -100}, false,
            [&](Ui& u) { draw_window_frame(u, s, s.fields, s.actions, controls, window, rig.bodies); },
            false);
      }
      const ImGuiWindow* card = ImGui::FindWindowByName("##home-card");
      ASSERT_TRUE(card != nullptr && card->Active);
      // The page's wordmark, not the sidebar's.
      const a11y::Node* mark = nullptr;
      for (const a11y::Node& n : a11y::frame_nodes())
        if (n.role == a11y::Role::Image && n.name == "Tollen" && n.rect.min.x >= SIDEBAR_WIDTH) mark = &n;
      if (mark == nullptr) continue;  // no room for it at all
      EXPECT_LE(mark->rect.max.y, card->Pos.y)
          << "the wordmark ends at " << mark->rect.max.y << ", the card starts at " << card->Pos.y;
      EXPECT_GE(mark->rect.min.y, page_area(window).min.y);
    }
}

// At twice the density the account card's title is not cut: its glyphs, hinted at the device's
// pixels, come out a little wider than at one.
TEST(ChromeHeadless, TheAccountCardsTitleIsWholeAtScaleTwo) {
  ChromeRig rig;
  rig.ui.fonts.set_pixel_scale(2);
  ImGui::GetIO().DisplayFramebufferScale = ImVec2(2, 2);
  for (int i = 0; i < 3; ++i) rig.frame({-100, -100}, false);
  const a11y::Node* title = a11y::find(a11y::Role::Label, "Tollen account");
  ASSERT_NE(title, nullptr);
  ImGuiPainter painter(nullptr, &rig.ui.fonts);
  EXPECT_NEAR(title->rect.width(), painter.measure_text({host::SEMIBOLD, 13.5f}, "Tollen account").x, 0.5f);
}

// The hover text of each window button, in the window's top-right corner: a box inside the
// window with room to spare, its words clear of the box's edges.
TEST(ChromeHeadless, WindowButtonHoverTextsStayInsideThePaddedAndClearOfTheEdge) {
  ChromeRig rig;
  for (int i = 0; i < 3; ++i) {
    const Vec2 at = window_button_cell(WINDOW, i).centre();
    for (int f = 0; f < 3; ++f) rig.frame(at, false);  // a hover text sizes itself in its first frame
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(tip->Active) << i;
    const Rect box{{tip->Pos.x, tip->Pos.y}, {tip->Pos.x + tip->Size.x, tip->Pos.y + tip->Size.y}};
    EXPECT_GE(box.min.x, WINDOW.min.x + 4) << i;
    EXPECT_GE(box.min.y, WINDOW.min.y + 4) << i;
    EXPECT_LE(box.max.x, WINDOW.max.x - 4) << i << " pressed against the right edge";
    EXPECT_LE(box.max.y, WINDOW.max.y - 4) << i;
    // The words: the box's vertices in the text colour.
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    int glyph_corners = 0;
    for (const ImDrawVert& v : tip->DrawList->VtxBuffer) {
      if (v.col != text) continue;
      ++glyph_corners;
      EXPECT_GE(v.pos.x, box.min.x + 4) << i;
      EXPECT_LE(v.pos.x, box.max.x - 4) << i;
      EXPECT_GE(v.pos.y, box.min.y + 3) << i;
      EXPECT_LE(v.pos.y, box.max.y - 3) << i;
    }
    EXPECT_GT(glyph_corners, 0) << i;
  }
}

// Whether the whole of a node lies in sight: inside what its window shows, itself clipped by
// the areas it lies in.
bool in_sight(const a11y::Node& n) {
  const ImGuiWindow* window = ImGui::FindWindowByID(n.window);
  if (window == nullptr) return false;
  const ImRect& clip = window->ClipRect;
  return n.rect.min.x >= clip.Min.x - 1 && n.rect.min.y >= clip.Min.y - 1 && n.rect.max.x <= clip.Max.x + 1 &&
         n.rect.max.y <= clip.Max.y + 1;
}

// The keyboard alone reaches every control of each page and dialog: Tab walks them all (only
// the dialog's while one is open) and comes round to the first, Shift+Tab walks them back,
// each control is scrolled into sight as the keyboard reaches it, and the control the keyboard
// is on is the one the record (and so a screen reader) says is focused, the only one.
TEST(ChromeHeadless, TabAndShiftTabReachEveryControlOfEachPageAndDialog) {
  loader::testing::TempDir folder;
  modal::MicrosoftSignIn sign_in;
  sign_in.code = auth::DeviceCode{"dev", "AB12CD", "https://www.microsoft.com/link", 5, 900};
  const std::pair<const char*, std::function<void(LauncherState&)>> cases[] = {
      {"Home",
       [](LauncherState& s) {
         s.page = Page::Home;
         // Play takes the keyboard, with its status line under it.
         s.play.play_button_state = {"Play", "Ready when you are", std::nullopt, true,
                                     game::PlayButtonKind::Play};
       }},
      {"Characters", [](LauncherState& s) { s.page = Page::Characters; }},
      {"Wardrobe", [](LauncherState& s) { s.page = Page::Wardrobe; }},
      {"Settings", [](LauncherState& s) { s.page = Page::Settings; }},
      {"About", [](LauncherState& s) { s.page = Page::About; }},
      {"the account dialog", [](LauncherState& s) { s.modal = modal::Account{}; }},
      {"the sign-in dialog", [&](LauncherState& s) { s.modal = sign_in; }},
      {"the game log", [](LauncherState& s) { s.modal = modal::GameLog{"the log"}; }},
      {"the release notes",
       [](LauncherState& s) {
         s.modal = modal::ReleaseNotes{"1.2.0", {"Faster"}};
       }},
      {"the name dialog", [](LauncherState& s) { s.modal = modal::PlayerName{"Settler"}; }},
      {"the file chooser",
       [&](LauncherState& s) {
         loader::testing::write_text(folder.path() / "a.png", "a");
         FileDialogRequest request{.kind = FileDialogRequest::Kind::OpenFiles,
                                   .title = "Add skin PNGs",
                                   .filter_name = "Minecraft skin PNG",
                                   .extensions = {"png"},
                                   .file_name = {}};
         s.modal = modal::FileChooser{open_file_chooser(std::move(request), folder.path()), {}};
       }},
  };
  for (const auto& [what, set_up] : cases) {
    SCOPED_TRACE(what);
    ChromeRig rig;
    rig.ui.map_keys_as_glfw();
    rig.bodies = pages::page_bodies();
    set_up(rig.state);
    for (int i = 0; i < 3; ++i) rig.frame({-100, -100}, false);
    std::map<std::uint32_t, std::string> controls;
    bool in_dialog = !rig.state.modal;
    for (const a11y::Node& n : a11y::frame_nodes()) {
      in_dialog |= n.role == a11y::Role::Dialog;
      if (in_dialog && a11y::is_control(n.role) && n.enabled && n.id != 0) controls.emplace(n.id, n.name);
    }
    ASSERT_GE(controls.size(), 1u);
    // One key, then frames until the keyboard has settled on a control; which one.
    auto press = [&](bool back) {
      if (back) rig.ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
      rig.ui.tap(GLFW_KEY_TAB);
      if (back) rig.ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
      while (!rig.ui.keys.empty()) rig.frame({-100, -100}, false);
      rig.frame({-100, -100}, false);
      std::vector<const a11y::Node*> focused;
      for (const a11y::Node& n : a11y::frame_nodes())
        if (n.focused) focused.push_back(&n);
      EXPECT_LE(focused.size(), 1u) << "one control has the keyboard";
      if (focused.empty()) return 0u;
      EXPECT_EQ(focused[0]->id, ImGui::GetFocusID()) << "the record tells the keyboard's place";
      EXPECT_TRUE(in_sight(*focused[0])) << focused[0]->name << " is out of sight";
      return focused[0]->id;
    };
    std::vector<std::uint32_t> forth;
    for (std::size_t i = 0; i < 2 * controls.size() + 4; ++i) {
      const std::uint32_t at = press(false);
      if (!forth.empty() && at == forth.front()) break;
      forth.push_back(at);
    }
    std::set<std::uint32_t> reached(forth.begin(), forth.end());
    for (const auto& [id, name] : controls) EXPECT_TRUE(reached.contains(id)) << "Tab never reaches " << name;
    EXPECT_EQ(reached.size(), forth.size()) << "Tab comes round to the first control, no control holds it";
    // Shift+Tab walks the same controls backwards.
    std::vector<std::uint32_t> back;
    for (std::size_t i = 1; i < forth.size(); ++i) back.push_back(press(true));
    std::vector<std::uint32_t> expected(forth.rbegin(), forth.rend() - 1);
    EXPECT_EQ(back, expected);
  }
}

// Keys as the window feeds them, then frames until they are handed over and the keyboard has
// settled; the name of the control the record says is focused.
std::string after_keys(ChromeRig& rig, const std::function<void(HeadlessUi&)>& keys) {
  keys(rig.ui);
  while (!rig.ui.keys.empty()) rig.frame({-100, -100}, false);
  rig.frame({-100, -100}, false);
  for (const a11y::Node& n : a11y::frame_nodes())
    if (n.focused) return n.name;
  return {};
}

// The window with its pages, driven from the keyboard.
struct KeyboardRig : ChromeRig {
  KeyboardRig() {
    ui.map_keys_as_glfw();
    bodies = pages::page_bodies();
    frame({-100, -100}, false);
  }
  // One key tapped; the name of the control the keyboard is then on.
  std::string tap(int key) {
    return after_keys(*this, [key](HeadlessUi& keys) { keys.tap(key); });
  }
};

// The failure card's Play goes with the card as the game starts: the keyboard goes on to the
// big Play button, which carries the start on, never to nothing; the start is told as that
// button tells it, "Starting" and then "Playing".
TEST(ChromeHeadless, AVanishedPlayHandsTheKeyboardToTheBigPlayButton) {
  KeyboardRig rig;
  LauncherState& s = rig.state;
  s.play.status.installed = "1.6.0";
  s.play.status.prepared = true;
  s.play.status.account = game::AccountState::Offline;
  s.play.status.offline_name = "Steve";
  s.status_error = "Could not reach the update server.";
  s.updates.sync_failure = LiveSyncFailure{*s.status_error, false};
  s.play.play_button_state = {"Try again", *s.status_error, std::nullopt, true,
                              game::PlayButtonKind::TryAgain};
  rig.frame({-100, -100}, false);
  std::string at;
  for (int i = 0; i < 20 && at != "Play"; ++i) at = rig.tap(GLFW_KEY_TAB);
  ASSERT_EQ(at, "Play") << "the failure card's Play";

  // The press starts the game: the card goes.
  s.status_error.reset();
  s.updates.sync_failure.reset();
  s.play.play_button_state = {"Play", "Ready", std::nullopt, true, game::PlayButtonKind::Play};
  testing::play_fields(s).play_starting = true;
  rig.frame({-100, -100}, false);
  EXPECT_NE(a11y::find(a11y::Role::Notice, "Starting"), nullptr) << "the start is told";
  rig.frame({-100, -100}, false);
  const a11y::Node* play = a11y::find(a11y::Role::Button, "Starting");
  ASSERT_NE(play, nullptr);
  EXPECT_TRUE(play->focused) << "the keyboard is on the big Play button";
  EXPECT_EQ(play->id, ImGui::GetFocusID());
}

// On Settings the page's own controls come before the status panel's big button in the
// keyboard's order, as the page stands above the panel.
TEST(ChromeHeadless, ThePageComesBeforeTheStatusPanelInTheKeyboardsOrder) {
  KeyboardRig rig;
  LauncherState& s = rig.state;
  s.page = Page::Settings;
  s.status_error = "The check failed.";
  s.play.play_button_state = {"Try again", *s.status_error, std::nullopt, true,
                              game::PlayButtonKind::TryAgain};
  for (int i = 0; i < 2; ++i) rig.frame({-100, -100}, false);
  const auto nodes = a11y::frame_nodes();
  std::optional<std::size_t> first_of_page, big_button;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const a11y::Node& n = nodes[i];
    if (!a11y::is_control(n.role) || n.id == 0) continue;
    bool on_page = false;
    for (int p = n.parent; p >= 0; p = nodes[std::size_t(p)].parent)
      on_page |= nodes[std::size_t(p)].role == a11y::Role::Page;
    if (on_page && !first_of_page) first_of_page = i;
    if (!on_page && n.name == "Try again") big_button = i;
  }
  ASSERT_TRUE(first_of_page && big_button);
  EXPECT_LT(*first_of_page, *big_button);
}

// The arrows move along the list of pages (Left and Right as Up and Down, as readers tell a page
// tab's keys, stopping at the ends) and along a segmented control, and Space and Enter act on
// the control the keyboard is on as a click does.
TEST(ChromeHeadless, ArrowsMoveWithinAListAndSpaceAndEnterAct) {
  KeyboardRig rig;
  EXPECT_EQ(rig.tap(GLFW_KEY_TAB), "Home");
  EXPECT_EQ(rig.tap(GLFW_KEY_LEFT), "Home");
  EXPECT_EQ(rig.tap(GLFW_KEY_DOWN), "Characters");
  EXPECT_EQ(rig.tap(GLFW_KEY_RIGHT), "Wardrobe");
  EXPECT_EQ(rig.tap(GLFW_KEY_LEFT), "Characters");
  EXPECT_EQ(rig.tap(GLFW_KEY_DOWN), "Wardrobe");
  EXPECT_EQ(rig.tap(GLFW_KEY_UP), "Characters");
  EXPECT_TRUE(rig.state.actions.empty());
  rig.tap(GLFW_KEY_SPACE);
  ASSERT_EQ(rig.state.actions.size(), 1u);
  EXPECT_EQ(rig.state.actions[0], Action(action::ShowPage{Page::Characters}));
  rig.state.actions.clear();

  // On the Settings page the keyboard walks to a segmented control and along it.
  rig.state.page = Page::Settings;
  rig.state.store.settings.after_launch = store::AfterLaunch::Keep;
  std::string at;
  for (int i = 0; i < 40 && at != "Stay open"; ++i) at = rig.tap(GLFW_KEY_TAB);
  ASSERT_EQ(at, "Stay open");
  EXPECT_EQ(rig.tap(GLFW_KEY_RIGHT), "Minimise");
  EXPECT_TRUE(rig.state.actions.empty());
  rig.tap(GLFW_KEY_ENTER);
  store::Settings expected = rig.state.store.settings;
  expected.after_launch = store::AfterLaunch::Minimize;
  ASSERT_EQ(rig.state.actions.size(), 1u) << "Enter chose the segment";
  EXPECT_EQ(rig.state.actions[0], Action(action::SaveSettings{expected}));
}

// The nodes of the list a combo box holds open, by name.
std::vector<std::string> list_of(const a11y::Node& combo) {
  const auto nodes = a11y::frame_nodes();
  const int at = int(&combo - nodes.data());
  std::vector<std::string> names;
  for (const a11y::Node& n : nodes)
    if (n.parent == at) names.push_back(n.name);
  return names;
}

// The items of that list that carry the selected state.
std::vector<std::string> selected_in(const a11y::Node& combo) {
  const auto nodes = a11y::frame_nodes();
  const int at = int(&combo - nodes.data());
  std::vector<std::string> names;
  for (const a11y::Node& n : nodes)
    if (n.parent == at && n.selected) names.push_back(n.name);
  return names;
}

// A combo box tells its choice; Enter opens it as Space does, its open list's items are its
// own, and Return picks the item the keyboard is on as Space does. A slider keeps the keyboard
// and takes the arrows.
TEST(ChromeHeadless, EnterOpensAComboBoxReturnPicksAndTheArrowsMoveASlider) {
  KeyboardRig rig;
  rig.state.page = Page::Settings;
  store::Settings& settings = rig.state.store.settings;
  settings.window_width = 1280;
  settings.window_height = 720;
  settings.render_distance = 8;
  std::string at;
  for (int i = 0; i < 40 && at != "Window size"; ++i) at = rig.tap(GLFW_KEY_TAB);
  ASSERT_EQ(at, "Window size");
  const a11y::Node* combo = a11y::find(a11y::Role::ComboBox, "Window size");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->value, "1280 \u00D7 720");
  EXPECT_FALSE(combo->expanded);
  EXPECT_EQ(rig.tap(GLFW_KEY_ENTER), "1280 \u00D7 720") << "the list opens on the choice";
  combo = a11y::find(a11y::Role::ComboBox, "Window size");
  ASSERT_NE(combo, nullptr);
  EXPECT_TRUE(combo->expanded);
  EXPECT_EQ(list_of(*combo),
            (std::vector<std::string>{"1280 \u00D7 720", "1600 \u00D7 900", "1920 \u00D7 1080",
                                      "2560 \u00D7 1440", "3840 \u00D7 2160", "Custom"}));
  EXPECT_EQ(selected_in(*combo), std::vector<std::string>{"1280 \u00D7 720"});
  // The open list is a menu: the item the keyboard highlights is the selected one, alone, and
  // the list tells its selection changed.
  host::AccessibleFrame before, after;
  refresh_accessible_frame(before, a11y::frame_nodes(), WINDOW, {}, true);
  EXPECT_EQ(rig.tap(GLFW_KEY_DOWN), "1600 \u00D7 900");
  combo = a11y::find(a11y::Role::ComboBox, "Window size");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(selected_in(*combo), std::vector<std::string>{"1600 \u00D7 900"});
  refresh_accessible_frame(after, a11y::frame_nodes(), WINDOW, {}, true);
  const int list = int(combo - a11y::frame_nodes().data());
  const auto told = host::compare_frames(before, host::keys_of(before.nodes), after).told;
  EXPECT_TRUE(std::ranges::any_of(told, [&](const host::Told& t) {
    return t.kind == host::Told::Kind::SelectionChanged && t.node == list;
  }));
  EXPECT_EQ(rig.tap(GLFW_KEY_DOWN), "1920 \u00D7 1080");
  combo = a11y::find(a11y::Role::ComboBox, "Window size");
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(selected_in(*combo), std::vector<std::string>{"1920 \u00D7 1080"});
  EXPECT_EQ(combo->value, "1280 \u00D7 720") << "the box shows its choice until an item is picked";
  EXPECT_EQ(rig.tap(GLFW_KEY_UP), "1600 \u00D7 900");
  EXPECT_TRUE(rig.state.actions.empty());
  rig.tap(GLFW_KEY_ENTER);
  store::Settings expected = settings;
  expected.window_width = 1600;
  expected.window_height = 900;
  ASSERT_EQ(rig.state.actions.size(), 1u) << "Return picked the item";
  EXPECT_EQ(rig.state.actions[0], Action(action::SaveSettings{expected}));
  combo = a11y::find(a11y::Role::ComboBox, "Window size");
  ASSERT_NE(combo, nullptr);
  EXPECT_FALSE(combo->expanded);
  rig.state.actions.clear();

  // The Lettering list lies at its row's right, where the keyboard reaches it.
  for (int i = 0; i < 40 && at != "Lettering"; ++i) at = rig.tap(GLFW_KEY_TAB);
  ASSERT_EQ(at, "Lettering");
  const a11y::Node* lettering = a11y::find(a11y::Role::ComboBox, "Lettering");
  const a11y::Node* words = a11y::find(a11y::Role::Label, "Lettering");
  ASSERT_NE(lettering, nullptr);
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(lettering->value, "Classic");
  EXPECT_GT(lettering->rect.min.x, words->rect.max.x);
  EXPECT_EQ(lettering->rect.width(), 150);
  EXPECT_EQ(rig.tap(GLFW_KEY_ENTER), "Classic");
  lettering = a11y::find(a11y::Role::ComboBox, "Lettering");
  ASSERT_NE(lettering, nullptr);
  EXPECT_EQ(list_of(*lettering).size(), 10u);
  rig.tap(GLFW_KEY_ESCAPE);

  for (int i = 0; i < 40 && at != "Render distance"; ++i) {
    rig.ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
    at = rig.tap(GLFW_KEY_TAB);
    rig.ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
  }
  ASSERT_EQ(at, "Render distance");
  rig.state.actions.clear();
  EXPECT_EQ(rig.tap(GLFW_KEY_RIGHT), "Render distance") << "the keyboard stays on the slider";
  expected = settings;
  expected.render_distance = 9;
  ASSERT_EQ(rig.state.actions.size(), 1u) << "the arrow moved the slider";
  EXPECT_EQ(rig.state.actions[0], Action(action::SaveSettings{expected}));
}

// Home and End move a slider to its ends and an open list to its first and last item; on a
// button, a switch or the sidebar they leave the keyboard where it is, never on the window's
// own buttons.
TEST(ChromeHeadless, HomeAndEndKeepToTheControlTheKeyboardIsOn) {
  KeyboardRig rig;
  rig.state.page = Page::Settings;
  store::Settings& settings = rig.state.store.settings;
  settings.render_distance = 12;
  settings.window_width = 1280;
  settings.window_height = 720;
  auto tab_to = [&rig](std::string_view name) {
    std::string at;
    for (int i = 0; i < 40 && at != name; ++i) at = rig.tap(GLFW_KEY_TAB);
    return at;
  };
  ASSERT_EQ(tab_to("Home"), "Home");
  for (int key : {GLFW_KEY_HOME, GLFW_KEY_END}) EXPECT_EQ(rig.tap(key), "Home") << "on the sidebar";
  EXPECT_EQ(rig.state.page, Page::Settings);

  ASSERT_EQ(tab_to("Render distance"), "Render distance");
  EXPECT_EQ(rig.tap(GLFW_KEY_HOME), "Render distance");
  ASSERT_FALSE(rig.state.actions.empty());
  EXPECT_EQ(std::get<action::SaveSettings>(rig.state.actions.back()).settings.render_distance, 2u);
  rig.state.actions.clear();

  ASSERT_EQ(tab_to("Window size"), "Window size");
  EXPECT_EQ(rig.tap(GLFW_KEY_ENTER), "1280 \u00D7 720");
  EXPECT_EQ(rig.tap(GLFW_KEY_END), "Custom") << "the list's last item";
  EXPECT_EQ(rig.tap(GLFW_KEY_HOME), "1280 \u00D7 720") << "the list's first item";
  rig.tap(GLFW_KEY_ESCAPE);

  for (std::string_view control : {"Fullscreen", "Open account", "Open the launcher data folder"}) {
    ASSERT_EQ(tab_to(control), control);
    for (int key : {GLFW_KEY_HOME, GLFW_KEY_END}) EXPECT_EQ(rig.tap(key), control) << key;
  }
  EXPECT_EQ(rig.minimises, 0);
  EXPECT_EQ(rig.closes, 0);
}

// The keyboard's place shows: a ring around the control it is on, in the window's own
// drawing, and none once the pointer clicks.
TEST(ChromeHeadless, TheControlTheKeyboardIsOnIsRingedUntilAClick) {
  KeyboardRig rig;
  rig.tap(GLFW_KEY_TAB);
  ASSERT_EQ(rig.tap(GLFW_KEY_DOWN), "Characters");
  const Rect entry = nav_entry_rect(WINDOW, 1);
  // Corners of the toolkit's highlight colour just outside the entry.
  auto ring_corners = [&entry] {
    const ImU32 ring = ImGui::GetColorU32(ImGuiCol_NavHighlight);
    int corners = 0;
    for (const ImGuiWindow* w : GImGui->Windows)
      for (const ImDrawVert& v : w->DrawList->VtxBuffer) {
        const bool near = v.pos.x > entry.min.x - 7 && v.pos.x < entry.max.x + 7 &&
                          v.pos.y > entry.min.y - 7 && v.pos.y < entry.max.y + 7;
        const bool outside = v.pos.x < entry.min.x - 1 || v.pos.x > entry.max.x + 1 ||
                             v.pos.y < entry.min.y - 1 || v.pos.y > entry.max.y + 1;
        if (v.col == ring && near && outside) ++corners;
      }
    return corners;
  };
  EXPECT_GT(ring_corners(), 0) << "the keyboard's control is ringed";
  rig.click({600, 40});
  rig.frame({600, 40}, false);
  EXPECT_EQ(ring_corners(), 0) << "a click puts the ring away";
}

TEST(ChromeHeadless, SettingsPageQueuesASaveOnlyWhenSomethingChanged) {
  ChromeRig rig;
  rig.state.page = Page::Settings;
  rig.bodies = pages::page_bodies();
  for (int i = 0; i < 3; ++i) rig.frame({-100, -100}, false);
  EXPECT_TRUE(rig.state.actions.empty()) << "drawn but not changed: no save";
  const a11y::Node* toggle = a11y::find(a11y::Role::Switch, "Fullscreen");
  ASSERT_NE(toggle, nullptr);
  rig.click(toggle->rect.centre());
  // The page asks for the settings as its control left them; the state is the dispatcher's.
  store::Settings expected = rig.state.store.settings;
  expected.fullscreen = !expected.fullscreen;
  ASSERT_EQ(rig.state.actions.size(), 1u);
  EXPECT_EQ(rig.state.actions[0], Action(action::SaveSettings{expected}));
  EXPECT_NE(rig.state.store.settings.fullscreen, expected.fullscreen);
}

TEST(Dispatcher, SaveSettingsClampsWritesAndReportsFailure) {
  StateFixture fixture;
  LauncherState& s = *fixture;
  store::Settings asked = s.store.settings;
  asked.render_distance = 99;
  asked.window_width = 100;
  run_action(s, 0, action::SaveSettings{asked});
  fixture.finish_jobs();
  EXPECT_TRUE(s.notices.empty());
  EXPECT_EQ(s.store.settings.render_distance, 32u);
  EXPECT_EQ(store::load_settings(fixture.home.path()).settings.window_width, 640u);

  // A data home that is a file: the save fails with a notice and the change stays in memory.
  { std::ofstream(fixture.home.path() / "file-home") << "not a folder"; }
  s.store.data_home = fixture.home.path() / "file-home";
  asked.render_distance = 7;
  run_action(s, 0, action::SaveSettings{asked});
  EXPECT_EQ(s.store.settings.render_distance, 7u) << "in memory at once";
  fixture.finish_jobs();
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices[0].kind, NoticeKind::Error);
  EXPECT_TRUE(s.notices[0].text.starts_with("Settings could not be saved: ")) << s.notices[0].text;
  EXPECT_EQ(s.store.settings.render_distance, 7u);
}

}  // namespace
}  // namespace loader::app
