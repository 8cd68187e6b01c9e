/*
 * Checks the character roster view and the values behind the characters page. sync_roster loads
 * the roster for an account key from disk into a RosterView; use_character, apply_current_cape and
 * permanently_retire change it and save it back. When a load or save fails, the error is placed in
 * roster_error. Pure helpers turn a Character or a decoded record into the card's chip, lines,
 * buttons, end-of-life stats and retirement texts. The preview tests drive refresh_preview and
 * turn_preview with a counting uploader and, in one case, a failing renderer. This shows that a
 * render happens only when the rotation step, the record or the viewed character changes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/state/roster_view.hpp"
#include "characters/roster.hpp"
#include "record_encoder/record_encoder.hpp"
#include "support/temp_dir.hpp"
#include "wardrobe/capes.hpp"

namespace loader::app {
namespace {

namespace fs = std::filesystem;
namespace cc = character_core;
using characters::Character;
using characters::EndStats;
using characters::Roster;
using loader::testing::TempDir;

// Two account keys; OTHER_KEY makes sync_roster treat a switch as a different account.
constexpr std::string_view KEY = "local:ada";
constexpr std::string_view OTHER_KEY = "local:bo";

// Builds an encoded character record through the character-core test helpers; look is the packed
// appearance word and defaults to 0.
std::string record_text(std::string name = "Ada", std::uint64_t look = 0) {
  cc::testing::RawRecord raw;
  raw.name = std::move(name);
  raw.look = look;
  return cc::testing::bridge_text(cc::testing::encode_record(raw));
}

// The id is 32 copies of the digit. A bound character gets a realm id and the label "North Realm"
// that bound_line and permanently_retire report. The timestamp is fixed at 1000 so that a later
// change to it can be detected.
Character character(char digit, bool bound, bool dead = false) {
  Character c;
  c.id = std::string(32, digit);
  c.record = record_text();
  if (bound) {
    c.realm = std::string(32, '9');  // realms are named by ids as well
    c.realm_label = "North Realm";
  }
  c.dead = dead;
  c.at = 1000;
  return c;
}

// Saves under KEY and returns the roster, so a test can compare a later load against exactly what
// was written.
Roster saved_roster(const fs::path& home, std::vector<Character> characters,
                    std::optional<std::string> selected = std::nullopt) {
  Roster r;
  r.characters = std::move(characters);
  r.selected = std::move(selected);
  EXPECT_TRUE(characters::save_roster(r, home, KEY));
  return r;
}

// A bridge entry that stops every import.
void break_ledgers(const fs::path& home, std::string_view key) {
  // A directory named dir.tchar is placed inside the key's bridge folder.
  fs::create_directories(characters::bridge_dir(home, key) / "dir.tchar");
}

// The returned uploader checks the texture name, counts each upload and keeps the last width. It
// hands back a fresh texture, so the cache always holds something non-null.
struct CountingUploader {
  int uploads = 0;
  std::uint32_t last_width = 0;
  PreviewUploader fn() {
    return [this](std::string_view name, std::uint32_t w, std::uint32_t, std::span<const std::uint8_t>) {
      EXPECT_EQ(name, "character-preview");
      ++uploads;
      last_width = w;
      return std::make_shared<WindowTexture>();
    };
  }
};

// ---- sync ---------------------------------------------------------------------------------

TEST(RosterSync, SameKeyKeepsTheViewAndRereadsTheDisk) {
  TempDir home;
  RosterView view;
  sync_roster(view, home.path(), std::string(KEY));  // missing file: an empty roster, not unavailable
  ASSERT_TRUE(view.roster);
  EXPECT_TRUE(view.roster->characters.empty());
  EXPECT_FALSE(view.roster_error);

  saved_roster(home.path(), {character('a', false)});
  view.roster->notice = "unsaved change";
  // With an unchanged key, sync_roster returns false, the view is reloaded from disk, and the one
  // saved character replaces the unsaved notice.
  EXPECT_FALSE(sync_roster(view, home.path(), std::string(KEY)));
  EXPECT_EQ(view.roster->characters.size(), 1u);
  EXPECT_EQ(view.roster->notice, "");  // the in-memory change gives way to the disk copy

  // Another account: the page starts again, on an empty roster.
  EXPECT_TRUE(sync_roster(view, home.path(), std::string(OTHER_KEY)));
  EXPECT_EQ(view.account_key_text, OTHER_KEY);
  // Every page field is set to a non-empty value with yaw 90, so the reset below can be seen
  // clearing each of them.
  CharacterPageFields fields{std::string(32, 'a'),
                             std::string(32, 'a'),
                             90,
                             PreviewCache{{}, std::make_shared<WindowTexture>(), 1, 1},
                             "no statue",
                             CharacterPageFields::FailedPreview{std::string(32, 'a'), {}}};
  // The reset clears every optional field and puts the yaw back to its starting 20.
  reset_character_page(fields);
  EXPECT_FALSE(fields.viewed_id || fields.retire_id || fields.preview_cache || fields.preview_error ||
               fields.preview_failed);
  EXPECT_EQ(fields.preview_yaw, 20);
  ASSERT_TRUE(view.roster);
  EXPECT_TRUE(view.roster->characters.empty());
}

TEST(RosterSync, AFailedImportMakesTheRosterUnavailableUntilItIsMended) {
  TempDir home;
  const Roster on_disk = saved_roster(home.path(), {character('a', true)});
  // The roster file's bytes are kept so the test can check that a failed import does not rewrite
  // it.
  const std::string before = loader::testing::read_text(characters::roster_path(home.path(), KEY));
  break_ledgers(home.path(), KEY);
  RosterView view;
  sync_roster(view, home.path(), std::string(KEY));
  EXPECT_FALSE(view.roster);
  EXPECT_EQ(view.roster_error, "Unsafe or oversized character status file; import stopped.");
  EXPECT_EQ(loader::testing::read_text(characters::roster_path(home.path(), KEY)), before);

  // Once the blocking entry is gone, the next sync loads the saved roster unchanged and clears the
  // error.
  fs::remove_all(characters::bridge_dir(home.path(), KEY));
  sync_roster(view, home.path(), std::string(KEY));
  ASSERT_TRUE(view.roster);
  EXPECT_EQ(*view.roster, on_disk);
  EXPECT_FALSE(view.roster_error);
}

// ---- page values and texts ----------------------------------------------------------------

TEST(CharactersPage, CountsBusyAndQueuedPlay) {
  Character pending = character('c', true);
  pending.retire_requested = true;
  Roster r;
  // Five characters: bound, unbound, bound with retirement requested, and a bound and an unbound
  // dead one. Both dead ones make up the 2 retired whatever their binding; an empty roster prints
  // all zeros.
  r.characters = {character('a', true), character('b', false), pending, character('d', true, true),
                  character('e', false, true)};
  EXPECT_EQ(roster_counts_text(roster_counts(r)), "2 living / 1 ready / 2 retired");
  EXPECT_EQ(roster_counts_text(roster_counts(Roster{})), "0 living / 0 ready / 0 retired");

  // The page is busy when either flag is set.
  EXPECT_TRUE(characters_busy(true, false));
  EXPECT_TRUE(characters_busy(false, true));
  EXPECT_FALSE(characters_busy(false, false));
}

TEST(CharacterCard, ChipsAndLines) {
  Character ready = character('a', false), alive = character('b', true);
  Character pending = alive, dead_pending = alive, retired = alive;
  pending.retire_requested = true;
  dead_pending.retire_requested = true, dead_pending.dead = true;
  retired.dead = true;
  // The text comes from the retirement request before death, but the colour follows death: a dead
  // character with a pending request reads "Retirement pending" in the second colour.
  const std::pair<Character, StatusChip> chips[] = {
      {ready, {"Ready to enter", 0xF2B35A}},        {alive, {"Alive", 0xF2B35A}},
      {pending, {"Retirement pending", 0xF2B35A}},  {dead_pending, {"Retirement pending", 0xF28674}},
      {retired, {"Permanently retired", 0xF28674}},
  };
  for (const auto& [c, chip] : chips) EXPECT_EQ(status_chip(c), chip) << chip.text;

  EXPECT_EQ(bound_line(ready), "Not yet bound to a world/realm");
  EXPECT_EQ(bound_line(alive), "North Realm");
  // The look is packed from build and stature indexes; look_line and origin_line read their words
  // from the decoded record.
  auto record = cc::read_character_record(record_text("Ada", cc::pack_look({.build = 1, .stature = 2})));
  ASSERT_TRUE(record) << record.error();
  EXPECT_EQ(look_line(*record), "Lean build ? Tall stature ? Peasant tunic");
  EXPECT_EQ(origin_line(*record), "Human / Warden");
}

TEST(CharacterCard, EndOfLifeLinesAndDates) {
  Character died = character('a', true, true);
  // The stats values are read as follows. values[0] is a time in milliseconds, shown as "Tracked
  // since". values[1] = 36000 prints as 30m 0s, so 20 units make one second: 36000 / 20 = 1800 s.
  // values[2] = 3 is the kills. values[3] = 10450 prints as 104.5m, so hundredths. values[4] = 7
  // is the XP level. values[5] = 2 gives "Retired by choice".
  died.stats = EndStats{{1'796'218'380'000, 36000, 3, 10450, 7, 2}};
  auto end = end_of_life(died);
  EXPECT_EQ(end.stats, "Retired by choice | 30m 0s tracked | 3 kills | 104.5m travelled | XP level 7");
  EXPECT_EQ(end.small, std::vector<std::string>{"Tracked since 2026-12-02 13:33 UTC"});
  // With values[5] at 0 the cause reads "Died". 1234 / 20 = 61.7 s prints as 1m 1s, so the
  // fraction is dropped.
  died.stats->values[5] = 0;
  died.stats->values[1] = 1234;  // 1 min, 1 s
  EXPECT_EQ(end_of_life(died).stats, "Died | 1m 1s tracked | 3 kills | 104.5m travelled | XP level 7");

  died.stats.reset();
  EXPECT_EQ(end_of_life(died).small,
            std::vector<std::string>{"End stats were not recorded by the version this life ended on."});
  // A dead unbound character has no stats line, only the draft notice; a living character gets
  // neither stats nor small lines.
  Character draft = character('b', false, true);
  EXPECT_EQ(end_of_life(draft).small, std::vector<std::string>{"Unplayed draft. No in-world stats."});
  EXPECT_FALSE(end_of_life(character('c', true)).stats);
  EXPECT_TRUE(end_of_life(character('c', true)).small.empty());

  // A value of -1 ms falls into the minute before the epoch, so times are floored rather than
  // truncated toward zero. Both extremes of int64 fall back to "unknown time" instead of a date.
  const std::pair<std::int64_t, std::string_view> times[] = {
      {0, "1970-01-01 00:00 UTC"},
      {-1, "1969-12-31 23:59 UTC"},
      {-86'400'000LL * 365 * 100, "1870-01-25 00:00 UTC"},
      {253'402'300'799'000, "9999-12-31 23:59 UTC"},
      {std::numeric_limits<std::int64_t>::max(), "unknown time"},
      {std::numeric_limits<std::int64_t>::min(), "unknown time"},
  };
  for (auto [ms, text] : times) EXPECT_EQ(character_time_text(ms), text) << ms;
}

TEST(CharacterCard, ButtonsFollowLifeRetirementAndBusy) {
  const auto living = character('a', true);
  // For a living character that is selected, the use button reads "Selected" and every action is
  // enabled; with no selection it reads "Use character".
  auto b = card_buttons(living, living.id, false);
  EXPECT_FALSE(b.show_confirm);
  EXPECT_EQ(b.use_label, "Selected");
  EXPECT_TRUE(b.delete_enabled && b.use_enabled && b.play_enabled && b.apply_cape_enabled);
  EXPECT_EQ(card_buttons(living, std::nullopt, false).use_label, "Use character");

  Character pending = living;
  pending.retire_requested = true;
  b = card_buttons(pending, std::nullopt, false);
  EXPECT_TRUE(b.show_confirm && b.confirm_enabled);
  EXPECT_FALSE(b.delete_enabled || b.use_enabled || b.play_enabled);

  b = card_buttons(living, std::nullopt, true);  // a game runs
  EXPECT_FALSE(b.confirm_enabled || b.delete_enabled || b.use_enabled || b.play_enabled ||
               b.apply_cape_enabled);
  // A dead character can take no action, even while nothing is busy.
  b = card_buttons(character('d', true, true), std::nullopt, false);
  EXPECT_FALSE(b.delete_enabled || b.use_enabled || b.play_enabled || b.apply_cape_enabled);
}

TEST(CharacterCard, UsePlayAndApplyCapeSaveTheRoster) {
  TempDir home;
  saved_roster(home.path(), {character('a', true), character('b', false)});
  RosterView view;
  sync_roster(view, home.path(), std::string(KEY));
  // A failed load would leave no roster; the error is printed so the failure can be seen.
  ASSERT_TRUE(view.roster) << view.roster_error.value_or("");
  const Character b = view.roster->characters[1];

  use_character(view, b.id, home.path());
  EXPECT_EQ(characters::load_roster(home.path(), KEY)->selected, b.id);
  CharacterPageFields fields;
  view_character(fields, b);
  EXPECT_EQ(fields.viewed_id, b.id);

  wardrobe::CapeLibrary capes;
  capes.capes = {{std::string(64, 'c'), "Red"}};
  capes.selected = std::string(64, 'c');
  ASSERT_TRUE(wardrobe::save_cape_library(home.path(), capes));
  // The cape library's selection is copied onto the character and saved; clearing the selection
  // clears the character's cape.
  apply_current_cape(view, b.id, home.path());
  EXPECT_EQ(characters::load_roster(home.path(), KEY)->characters[1].cape, capes.selected);
  capes.selected.reset();
  ASSERT_TRUE(wardrobe::save_cape_library(home.path(), capes));
  apply_current_cape(view, b.id, home.path());
  EXPECT_EQ(characters::load_roster(home.path(), KEY)->characters[1].cape, std::nullopt);

  // A save that fails keeps the choice in the view; the error lands there too.
  fs::create_directories(home.path() / "missing");
  loader::testing::write_text(home.path() / "missing" / "file", "not a folder");
  // The home passed here is a plain file, so saving cannot succeed. The new selection stays in the
  // view anyway and roster_error is set.
  use_character(view, view.roster->characters[0].id, home.path() / "missing" / "file");
  EXPECT_TRUE(view.roster_error);
  EXPECT_EQ(view.roster->selected, view.roster->characters[0].id);
}

// ---- retirement ----------------------------------------------------------------------------

TEST(Retirement, DraftsArchiveAndRealmCharactersWaitForTheirRealm) {
  TempDir home;
  const Character draft = character('a', false), bound = character('b', true);
  saved_roster(home.path(), {draft, bound}, draft.id);
  RosterView view;
  sync_roster(view, home.path(), std::string(KEY));
  ASSERT_TRUE(view.roster) << view.roster_error.value_or("");
  // A draft returns no realm label. It is marked dead at the given time, loses its selection
  // because it was the selected one, and gets the archive notice.
  EXPECT_FALSE(permanently_retire(view, draft.id, home.path(), 5555));
  auto disk = characters::load_roster(home.path(), KEY);
  ASSERT_TRUE(disk);
  EXPECT_TRUE(disk->characters[0].dead);
  EXPECT_FALSE(disk->characters[0].retire_requested);
  EXPECT_EQ(disk->characters[0].at, 5555u);
  EXPECT_EQ(disk->selected, std::nullopt);
  EXPECT_EQ(disk->notice, "Unplayed draft archived locally.");

  // The realm confirms the retirement when the character is played there.
  EXPECT_EQ(permanently_retire(view, bound.id, home.path(), 6666), "North Realm");
  // A bound character is only marked as requested, keeping its old time of 1000 and staying alive,
  // until the realm confirms.
  disk = characters::load_roster(home.path(), KEY);
  EXPECT_TRUE(disk->characters[1].retire_requested);
  EXPECT_FALSE(disk->characters[1].dead);
  EXPECT_EQ(disk->characters[1].at, 1000u);
  EXPECT_EQ(disk->notice, "Retirement requested. The realm must confirm it before end stats are final.");

  // Retired meanwhile, or gone: refused.
  EXPECT_FALSE(permanently_retire(view, draft.id, home.path(), 7777));
  EXPECT_EQ(view.roster_error, "This character is already permanently retired.");
  EXPECT_FALSE(permanently_retire(view, std::string(32, 'f'), home.path(), 7777));
  EXPECT_EQ(view.roster_error, "Unknown character");

  CharacterPageFields fields;
  // ask_to_delete and cancel_retirement only set and clear retire_id; they save nothing.
  ask_to_delete(fields, bound);
  EXPECT_EQ(fields.retire_id, bound.id);
  cancel_retirement(fields);
  EXPECT_FALSE(fields.retire_id);
}

TEST(Retirement, HeadingAndExplanation) {
  Character c = character('a', false);
  EXPECT_EQ(retire_heading(c), "Permanently retire Ada?");
  EXPECT_EQ(retire_explanation(c), "This draft has not entered a realm. It will be archived locally.");
  // A record that cannot be read gives the generic heading.
  c.record = "zz";
  EXPECT_EQ(retire_heading(c), "Permanently retire this character?");
  EXPECT_EQ(retire_explanation(character('b', true)),
            "The game will open its realm to confirm retirement. Until then, it is marked pending.");
}

// ---- the preview -------------------------------------------------------------------------

// Ada, and Ada with slim arms.
struct PreviewRig {
  CharacterPageFields view;
  CountingUploader uploader;
  // Both records differ only in the arms field of the packed look, so the change of record alone
  // must force a new render.
  std::expected<cc::CharacterRecord, std::string> ada = cc::read_character_record(record_text());
  std::expected<cc::CharacterRecord, std::string> slim =
      cc::read_character_record(record_text("Ada", cc::pack_look({.arms = 1})));
};

TEST(CharacterPreview, RendersOnlyWhenTheStepOrTheRecordChanges) {
  PreviewRig rig;
  auto& [view, uploader, ada, slim] = rig;
  ASSERT_TRUE(ada && slim);

  refresh_preview(view, *ada, uploader.fn());
  ASSERT_EQ(uploader.uploads, 1);
  EXPECT_LT(uploader.last_width, 768u);  // cropped to the figure and its mascot
  EXPECT_EQ(view.preview_cache->width, static_cast<int>(uploader.last_width));
  refresh_preview(view, *ada, uploader.fn());
  turn_preview(view, 5);  // 21.5 degrees: still step 20
  refresh_preview(view, *ada, uploader.fn());
  EXPECT_EQ(uploader.uploads, 1);
  turn_preview(view, 5);  // 23.0: step 25
  refresh_preview(view, *ada, uploader.fn());
  EXPECT_EQ(uploader.uploads, 2);
  refresh_preview(view, *slim, uploader.fn());
  EXPECT_EQ(uploader.uploads, 3);

  // Each turn unit is 0.3 degrees and the yaw wraps into 0 to 360. For example, 2 - 10 * 0.3 = -1
  // becomes 359, 359 + 3 = 362 becomes 2, 0 + 360 = 360 becomes 0, and 10 - 720 = -710 becomes 10.
  // The earlier turns fit the same rule: 20 + 1.5 = 21.5 keeps step 20, and 23.0 moves to step 25.
  const std::pair<float, float> turns[] = {{2, -10}, {359, 10}, {0, 1200}, {10, -2400}};
  const float expected[] = {359, 2, 0, 10};
  for (std::size_t i = 0; i < std::size(turns); ++i) {
    view.preview_yaw = turns[i].first;
    turn_preview(view, turns[i].second);
    EXPECT_FLOAT_EQ(view.preview_yaw, expected[i]) << i;
  }
}

// A statue that cannot be drawn is tried once, not on every frame the card stays open; turning
// it does not try again, another look or another character does.
TEST(CharacterPreview, AFailedRenderIsRememberedUntilTheCharacterOrItsLookChanges) {
  PreviewRig rig;
  auto& [view, uploader, ada, slim] = rig;
  ASSERT_TRUE(ada && slim);
  int renders = 0;
  bool fail = true;
  // The renderer counts each attempt and either fails with a fixed text or falls through to the
  // real figure render.
  const PreviewRenderer render = [&](const cc::CharacterRecord& record,
                                     int step) -> std::expected<PreviewPicture, std::string> {
    ++renders;
    if (fail) return std::unexpected("The mascot model is damaged.");
    return render_figure_preview(record, step);
  };
  view.viewed_id = std::string(32, 'a');
  // Five frames with the same character and look make one attempt only.
  for (int frame = 0; frame < 5; ++frame) refresh_preview(view, *ada, uploader.fn(), render);
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(view.preview_error, "The mascot model is damaged.");
  EXPECT_FALSE(view.preview_cache);
  turn_preview(view, 100);
  refresh_preview(view, *ada, uploader.fn(), render);
  EXPECT_EQ(renders, 1) << "a turn draws the same figure";

  // Another look is tried, and remembered in its turn.
  refresh_preview(view, *slim, uploader.fn(), render);
  refresh_preview(view, *slim, uploader.fn(), render);
  EXPECT_EQ(renders, 2);
  // Another character with the same look is tried too; once it renders, the error goes.
  fail = false;
  view.viewed_id = std::string(32, 'b');
  // The same look under another viewed id is tried again. Its success clears both the error and
  // the failure record and uploads the first texture of this test.
  refresh_preview(view, *slim, uploader.fn(), render);
  EXPECT_EQ(renders, 3);
  EXPECT_FALSE(view.preview_error);
  EXPECT_FALSE(view.preview_failed);
  ASSERT_TRUE(view.preview_cache);
  EXPECT_EQ(uploader.uploads, 1);
}

}  // namespace
}  // namespace loader::app
