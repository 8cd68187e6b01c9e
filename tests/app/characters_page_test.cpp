#include <gtest/gtest.h>

#include "../character-core/record_encoder.hpp"
#include "app/pages/characters_page.hpp"
#include "headless_ui.hpp"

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
  view.viewed_id = std::string(32, 'a');
  int uploads = 0;
  CharactersPageInput input;
  input.upload = [&](std::string_view, std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) {
    ++uploads;
    return std::make_shared<WindowTexture>();
  };
  std::vector<Action> actions;
  for (int i = 0; i < 3; ++i)
    ui.frame({5, 5}, false, [&](Ui& u) { characters_page_body(u, view, input, actions); });
  EXPECT_EQ(uploads, 1);
  EXPECT_TRUE(actions.empty());
  EXPECT_FALSE(view.roster_error);

  // The unavailable roster draws its line and queues nothing.
  view.roster.reset();
  view.roster_error = "Oversized roster; import stopped.";
  ui.frame({5, 5}, false, [&](Ui& u) { characters_page_body(u, view, input, actions); });
  EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace loader::app
