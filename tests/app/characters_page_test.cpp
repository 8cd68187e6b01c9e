#include <gtest/gtest.h>

#include "app/drawing/accessibility.hpp"
#include "app/drawing/theme.hpp"
#include "app/pages/characters_page.hpp"
#include "headless_ui.hpp"
#include "record_encoder/record_encoder.hpp"

namespace loader::app {
namespace {

using testing::HeadlessUi;
namespace cc = character_core;

characters::Character character(char digit) {
  cc::testing::RawRecord raw;
  raw.name = "Ada";
  characters::Character c;
  c.id = std::string(32, digit);
  c.record = cc::testing::bridge_text(cc::testing::encode_record(raw));
  return c;
}

TEST(CharactersPageBody, ThePreviewIsMadeOnceAndUnreadableRecordsAreLeftOut) {
  HeadlessUi ui;
  RosterView view;
  view.roster = characters::Roster{};
  characters::Character broken = character('b');
  broken.record = "not a record";
  view.roster->characters = {character('a'), broken};
  CharacterPageFields fields;
  fields.viewed_id = std::string(32, 'a');
  int uploads = 0;
  CharactersPageInput input;
  input.upload = [&](std::string_view, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
    ++uploads;
    return std::make_shared<WindowTexture>();
  };
  std::vector<Action> actions;
  for (int i = 0; i < 3; ++i)
    ui.frame({5, 5}, false, [&](Ui& u) { characters_page_body(u, view, fields, input, actions); });
  EXPECT_EQ(uploads, 1);
  EXPECT_TRUE(actions.empty());
  EXPECT_FALSE(view.roster_error);

  // The unavailable roster draws its line and queues nothing.
  view.roster.reset();
  view.roster_error = "Oversized roster; import stopped.";
  ui.frame({5, 5}, false, [&](Ui& u) { characters_page_body(u, view, fields, input, actions); });
  EXPECT_TRUE(actions.empty());
}

// Every card's buttons stay inside the card in the smallest window's page, wrapping rather
// than running past it, and none meets another.
TEST(CharactersPageBody, CardButtonsWrapInsideANarrowPage) {
  HeadlessUi ui;
  apply_theme(ImGui::GetStyle());                 // the window's button padding and spacing
  ImGui::GetIO().DisplaySize = ImVec2(620, 600);  // the page's width at the smallest window
  RosterView view;
  view.roster = characters::Roster{};
  characters::Character pending = character('a');
  pending.realm = std::string(32, '1');
  pending.realm_label = "Harrowmere (realm)";
  pending.retire_requested = true;  // the longest row: "Confirm retirement in realm" first
  view.roster->characters = {pending, character('b')};
  CharacterPageFields fields;
  fields.viewed_id = std::string(32, 'b');
  CharactersPageInput input;
  input.upload = [](std::string_view, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
    return std::make_shared<WindowTexture>();
  };
  std::vector<Action> actions;
  for (int i = 0; i < 2; ++i)
    ui.frame({-100, -100}, false, [&](Ui& u) { characters_page_body(u, view, fields, input, actions); });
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

}  // namespace
}  // namespace loader::app
