#include <fmt/format.h>
#include <gtest/gtest.h>

#include <imgui_internal.h>
#include <map>
#include <string_view>
#include <tuple>

#include "app/drawing/accessibility.hpp"
#include "app/drawing/theme.hpp"
#include "app/pages/characters_page.hpp"
#include "headless_ui.hpp"
#include "record_encoder/record_encoder.hpp"

namespace loader::app {
namespace {

using testing::HeadlessUi;
namespace cc = character_core;

characters::Character character(char digit, std::string name = "Ada") {
  cc::testing::RawRecord raw;
  raw.name = std::move(name);
  characters::Character c;
  c.id = std::string(32, digit);
  c.record = cc::testing::bridge_text(cc::testing::encode_record(raw));
  return c;
}

// The page over a roster of the given characters, drawn as the window draws it, with the mouse
// away from it unless told.
struct CharactersPage {
  HeadlessUi ui;
  RosterView view;
  CharacterPageFields fields;
  CharactersPageInput input;
  std::vector<Action> actions;

  explicit CharactersPage(std::vector<characters::Character> characters) {
    characters::Roster roster;
    roster.characters = std::move(characters);
    show_roster(view, RosterRead{"local:ada", std::move(roster), std::nullopt});
  }
  void frames(int count, Vec2 mouse = {-100, -100}) {
    for (int i = 0; i < count; ++i)
      ui.frame(mouse, false, [&](Ui& u) { characters_page_body(u, view, fields, input, actions); });
  }
  // Frames as the window runs them for readers: their actions first, the keyboard settled last.
  void reader_frames(int count) {
    for (int i = 0; i < count; ++i)
      ui.frame({-100, -100}, false, [&](Ui& u) {
        a11y::run_reader_actions();
        characters_page_body(u, view, fields, input, actions);
        a11y::settle_keyboard();
      });
  }
  // Pictures are made without counting.
  void upload_pictures() {
    input.upload = [](std::string_view, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
      return std::make_shared<WindowTexture>();
    };
  }
};

TEST(CharactersPageBody, ThePreviewIsMadeOnceAndUnreadableRecordsAreLeftOut) {
  characters::Character broken = character('b');
  broken.record = "not a record";
  CharactersPage page({character('a'), broken});
  page.fields.viewed_id = std::string(32, 'a');
  int uploads = 0;
  page.input.upload = [&](std::string_view, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
    ++uploads;
    return std::make_shared<WindowTexture>();
  };
  page.frames(3, {5, 5});
  EXPECT_EQ(uploads, 1);
  EXPECT_TRUE(page.actions.empty());
  EXPECT_FALSE(page.view.roster_error);

  // The unavailable roster draws its line and queues nothing.
  page.view.roster.reset();
  page.view.roster_error = "Oversized roster; import stopped.";
  page.frames(1, {5, 5});
  EXPECT_TRUE(page.actions.empty());
}

// What a node holds, as role and name, in the record's order.
std::vector<std::pair<a11y::Role, std::string>> held_by(const a11y::Node* group) {
  std::vector<std::pair<a11y::Role, std::string>> out;
  if (group == nullptr) return out;
  const auto nodes = a11y::frame_nodes();
  for (const a11y::Node& n : nodes)
    if (n.parent == int(group - nodes.data())) out.emplace_back(n.role, n.name);
  return out;
}

// Readers have every text of the page, and each card as its character's: a group named by the
// character, so that its buttons are heard as that character's. The retirement asked for is a
// group of its own, which takes the keyboard as it shows: its heading and warning are heard
// with its "Cancel retirement".
// The list ends 95 points above the bottom of the room the page has.
TEST(CharactersPageBody, TheListEndsAboveThePagesBottom) {
  CharactersPage page({character('a'), character('b')});
  page.frames(2);
  const ImGuiWindow* list = nullptr;
  for (const ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("character-list") != std::string_view::npos) list = w;
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->ParentWindow, nullptr);
  EXPECT_NEAR(list->ParentWindow->ContentRegionRect.Max.y - (list->Pos.y + list->Size.y), 95.0f, 0.5f);
}

TEST(CharactersPageBody, ReadersHearEachCardAsItsCharacters) {
  using R = a11y::Role;
  CharactersPage page({character('a', "Ada"), character('b', "Bram")});
  page.frames(1);
  page.fields.retire_id = std::string(32, 'a');
  page.fields.retire_takes_keyboard = true;  // as "Delete character" leaves it
  page.frames(2);
  EXPECT_NE(a11y::find(R::Heading, "Characters"), nullptr);
  EXPECT_NE(a11y::find(R::Label, "0 living / 2 ready / 0 retired"), nullptr);
  EXPECT_NE(a11y::find(R::Label, "Enter a world or join a realm to create your character in game."), nullptr);
  for (const char* name : {"Ada", "Bram"}) {
    SCOPED_TRACE(name);
    const auto card = held_by(a11y::find(R::Group, name));
    ASSERT_GE(card.size(), 7u);
    EXPECT_EQ(card[0], std::pair(R::Heading, std::string(name)));
    EXPECT_EQ(card[1], std::pair(R::Label, std::string("Ready to enter")));
    for (const char* button : {"Delete character", "View character", "Use character", "Play character"})
      EXPECT_NE(std::ranges::find(card, std::pair(R::Button, std::string(button))), card.end()) << button;
  }
  const auto panel = held_by(a11y::find(R::Group, "Permanently retire Ada?"));
  ASSERT_EQ(panel.size(), 5u);
  EXPECT_EQ(panel[0], std::pair(R::Heading, std::string("Permanently retire Ada?")));
  EXPECT_EQ(
      panel[1],
      std::pair(R::Label,
                std::string("This cannot be undone. The character stays in history with its end stats.")));
  EXPECT_EQ(panel[3], std::pair(R::Button, std::string("Permanently retire")));
  EXPECT_EQ(panel[4], std::pair(R::Button, std::string("Cancel retirement")));
  // The keyboard lands on the harmless choice.
  const a11y::Node* retire = a11y::find(R::Button, "Permanently retire");
  const a11y::Node* cancel = a11y::find(R::Button, "Cancel retirement");
  ASSERT_TRUE(retire != nullptr && cancel != nullptr);
  EXPECT_TRUE(cancel->focused);
  EXPECT_FALSE(retire->focused);
  EXPECT_FALSE(page.fields.retire_takes_keyboard) << "once";
}

// After a retirement the keyboard lands on the next card's first button that can be pressed,
// and readers hear whose card it is; a figure opened with "View character" is told as it opens.
TEST(CharactersPageBody, ReadersHearWhoseCardTheKeyboardIsOnAndTheFigureItOpens) {
  using R = a11y::Role;
  CharactersPage page({character('a', "Ada"), character('b', "Bram")});
  page.upload_pictures();
  page.frames(1);
  page.fields.keyboard_after_retirement = std::string(32, 'a');
  page.frames(3);
  const auto nodes = a11y::frame_nodes();
  const auto focused = std::ranges::find_if(nodes, [](const a11y::Node& n) { return n.focused; });
  ASSERT_NE(focused, nodes.end());
  EXPECT_EQ(focused->name, "Delete character");
  // Whose card, and what "delete" does here: retire for good, as the panel it opens asks.
  EXPECT_EQ(focused->description,
            "Bram, Ready to enter. Permanently retires the character, once you confirm it.");
  const auto card = held_by(a11y::find(R::Group, "Bram"));
  EXPECT_NE(std::ranges::find(card, std::pair(R::Button, std::string("Delete character"))), card.end())
      << "the button is the card's";
  EXPECT_EQ(a11y::find(R::Notice, "The figure of Bram"), nullptr);

  page.fields.viewed_id = std::string(32, 'b');
  page.frames(1);
  EXPECT_NE(a11y::find(R::Notice, "The figure of Bram"), nullptr) << "told as it opens";
  EXPECT_NE(a11y::find(R::Image, "The figure of Bram"), nullptr);
}

// Every card's buttons stay inside the card in the smallest window's page, wrapping rather
// than running past it, and none meets another.
TEST(CharactersPageBody, CardButtonsWrapInsideANarrowPage) {
  characters::Character pending = character('a');
  pending.realm = std::string(32, '1');
  pending.realm_label = "Harrowmere (realm)";
  pending.retire_requested = true;  // the longest row: "Confirm retirement in realm" first
  CharactersPage page({pending, character('b')});
  apply_theme(ImGui::GetStyle());                 // the window's button padding and spacing
  ImGui::GetIO().DisplaySize = ImVec2(620, 600);  // the page's width at the smallest window
  page.fields.viewed_id = std::string(32, 'b');
  page.upload_pictures();
  page.frames(2);
  std::vector<a11y::Node> buttons;
  for (const auto& n : a11y::frame_nodes())
    if (n.role == a11y::Role::Button) buttons.push_back(n);
  ASSERT_GE(buttons.size(), 10u);
  const float right = ImGui::GetIO().DisplaySize.x - 12;  // the card's inner margin
  for (const auto& b : buttons) EXPECT_LE(b.rect.max.x, right) << b.name << " runs past the card";
  for (std::size_t i = 0; i < buttons.size(); ++i)
    for (std::size_t j = i + 1; j < buttons.size(); ++j) {
      const Rect a = buttons[i].rect, b = buttons[j].rect;
      EXPECT_TRUE(a.max.x <= b.min.x || b.max.x <= a.min.x || a.max.y <= b.min.y || b.max.y <= a.min.y)
          << buttons[i].name << " meets " << buttons[j].name;
    }
}

// The heroes of a long roster, each named by its place, more than a sight holds.
std::string name_of(int i) {
  return fmt::format("Hero{}{}", char('a' + i % 26), char('a' + i / 26));
}
characters::Character hero(int i) {
  characters::Character c = character('a', name_of(i));
  c.id = fmt::format("{:032x}", i + 1);
  return c;
}

// Only the cards near sight are laid out. The others are there for readers and the keyboard all
// the same: a card out of sight tells the same words, states and controls as in sight, and a
// reader's press of one of its buttons brings it into sight and acts.
TEST(CharactersPageBody, CardsOutOfSightAreToldAndPressedAsCardsInSight) {
  using R = a11y::Role;
  std::vector<characters::Character> roster;
  for (int i = 0; i < 40; ++i) {
    characters::Character c = hero(i);
    if (i % 3 == 1) {
      c.realm = fmt::format("{:032x}", 100 + i);
      c.realm_label = "North (realm)";
      c.retire_requested = i == 31;  // its row starts with "Confirm retirement in realm"
    } else if (i % 3 == 2) {
      c.dead = true;  // its buttons greyed, its end told
    }
    roster.push_back(std::move(c));
  }
  // Each card as readers have it: its words, controls and states, and whether it is in sight.
  using Told = std::tuple<R, std::string, std::string, bool, std::uint32_t>;
  auto cards_told = [&] {
    std::map<std::string, std::pair<bool, std::vector<Told>>> out;
    const auto nodes = a11y::frame_nodes();
    for (int i = 0; i < 40; ++i) {
      const a11y::Node* group = a11y::find(R::Group, name_of(i));
      if (group == nullptr) continue;
      auto& [shown, told] = out[name_of(i)];
      shown = group->shown;
      told.emplace_back(R::Group, group->name, group->description, group->enabled, group->id);
      for (const a11y::Node& n : nodes)
        if (n.parent == int(group - nodes.data()))
          told.emplace_back(n.role, n.name, n.description, n.enabled, n.id);
    }
    return out;
  };
  std::map<std::string, std::pair<bool, std::vector<Told>>> in_sight;
  {
    CharactersPage tall(roster);
    ImGui::GetIO().DisplaySize = ImVec2(1120, 40000);
    tall.frames(2);
    in_sight = cards_told();
  }
  ASSERT_EQ(in_sight.size(), 40u);
  for (const auto& [name, card] : in_sight) EXPECT_TRUE(card.first) << name;

  CharactersPage page(roster);
  page.reader_frames(4);  // the type is made in the first frames, and the cards laid out in it
  auto told = cards_told();
  ASSERT_EQ(told.size(), 40u);
  EXPECT_TRUE(told[name_of(0)].first);
  EXPECT_FALSE(told[name_of(39)].first) << "the last card lies out of sight";
  for (auto& [name, card] : told) EXPECT_EQ(card.second, in_sight[name].second) << name;

  // A reader presses a card's button far out of sight.
  const a11y::Node* group = a11y::find(R::Group, name_of(36));
  ASSERT_NE(group, nullptr);
  const auto nodes = a11y::frame_nodes();
  const auto use = std::ranges::find_if(nodes, [&](const a11y::Node& n) {
    return n.parent == int(group - nodes.data()) && n.name == "Use character";
  });
  ASSERT_NE(use, nodes.end());
  EXPECT_FALSE(use->shown);
  a11y::queue_reader_action({a11y::ReaderAction::Kind::Click, use->id, use->window, {}});
  page.reader_frames(4);
  ASSERT_EQ(page.actions.size(), 1u);
  const auto* pressed = std::get_if<action::Character>(&page.actions.front());
  ASSERT_NE(pressed, nullptr);
  const auto* chosen = std::get_if<character_action::Use>(&pressed->action);
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->id, fmt::format("{:032x}", 37));
  EXPECT_TRUE(cards_told()[name_of(36)].first) << "scrolled into sight";
}

// Tab and Shift+Tab go round a long roster whole: from the first control back to the last
// card's last control, brought into sight, and on from there to the first again.
TEST(CharactersPageBody, ShiftTabFromTheFirstControlGoesRoundToTheLastCard) {
  std::vector<characters::Character> roster;
  for (int i = 0; i < 40; ++i) roster.push_back(hero(i));
  CharactersPage page(roster);
  page.ui.map_keys_as_glfw();
  page.reader_frames(4);
  // One key, then frames until the keyboard has settled; the control it is on, and its card.
  auto press = [&](bool back) -> std::pair<std::string, bool> {
    if (back) page.ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS);
    page.ui.tap(GLFW_KEY_TAB);
    if (back) page.ui.keys.key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE);
    while (!page.ui.keys.empty()) page.reader_frames(1);
    page.reader_frames(3);
    for (const a11y::Node& n : a11y::frame_nodes())
      if (n.focused) return {n.name + " | " + n.description.substr(0, n.description.find(',')), n.shown};
    return {"(none)", false};
  };
  auto card_of = [](const std::pair<std::string, bool>& at) {
    return at.first.substr(at.first.find("| ") + 2);
  };
  const auto first = press(false);
  EXPECT_EQ(card_of(first), name_of(0));
  const auto last = press(true);
  EXPECT_EQ(card_of(last), name_of(39)) << last.first;
  EXPECT_TRUE(last.second) << "the last card is brought into sight";
  EXPECT_EQ(card_of(press(true)), name_of(39)) << "back along the last card";
  EXPECT_EQ(press(false), last);
  EXPECT_EQ(press(false), first) << "and round to the first again";
}

}  // namespace
}  // namespace loader::app
