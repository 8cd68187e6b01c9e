/*
 * Builds what the character page shows and edits the roster on disk. Reads and on-disk changes are
 * serialised by one process-wide mutex. A read carries the files' stamp so an unchanged roster is
 * not read again. show_roster turns a read into a RosterView and its cards. The helpers derive
 * texts and button states from each Character. Edits change view.roster and then save, leaving any
 * failure in roster_error. The page fields track the retirement panel and a preview cache keyed on
 * the figure and its turn step.
 */
#include "app/state/roster_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "app/state/figure_renderer.hpp"
#include "characters/ledger.hpp"
#include "wardrobe/capes.hpp"

namespace loader::app {

namespace cc = character_core;
using characters::Character;
using characters::Roster;

namespace {

constexpr std::uint32_t AMBER = 0xF2B35A;
constexpr std::uint32_t SALMON = 0xF28674;

// Linear search by id; returns null when no roster is loaded or no character matches.
Character* find_character(RosterView& view, std::string_view id) {
  if (!view.roster) return nullptr;
  for (Character& c : view.roster->characters)
    if (c.id == id) return &c;
  return nullptr;
}

// A successful save leaves an earlier roster_error in place; only a failure overwrites it.
void save(RosterView& view, const std::filesystem::path& home) {
  if (!view.roster) return;
  if (auto saved = characters::save_roster(*view.roster, home, view.account_key_text); !saved)
    view.roster_error = saved.error();
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
struct CivilDate {
  std::int64_t year;
  unsigned month, day;
};
// Worked trace for day 0: z=719468, era=4, doe=135080, yoe=369, doy=306, mp=10, d=1, m=1. The year
// is 1969, plus 1 because m<=2, giving 1970-01-01. Years are counted from March, which is why
// January and February add one.
CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

std::mutex& roster_lock() {
  // Never destroyed: a job left running as the process ends may still hold it.
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

// The stamp is taken before loading. If the import saved, or the files changed during the read, it
// is dropped so read_roster_if_changed reads again next time.
RosterRead read_roster(const std::filesystem::path& home, std::string key) {
  std::lock_guard lock(roster_lock());
  auto before = characters::roster_files_stamp(home, key);
  auto loaded = characters::load_roster(home, key);
  // A failed load returns the key with its error and no roster and no stamp.
  if (!loaded) return {std::move(key), std::nullopt, std::move(loaded.error())};
  if (auto imported = characters::import_ledgers(*loaded, home, key); !imported)
    return {std::move(key), std::nullopt, std::move(imported.error())};
  // Files that changed under the read (or that the import saved) are read again next time.
  if (before && before != characters::roster_files_stamp(home, key)) before.reset();
  return {std::move(key), std::move(*loaded), std::nullopt, std::move(before)};
}

std::optional<RosterRead> read_roster_if_changed(const std::filesystem::path& home, std::string key,
                                                 const RosterRead& shown) {
  // A read is skipped only when the shown read has a stamp, the key is the same and the stamp
  // still matches; nullopt means there is nothing new.
  if (shown.files && shown.key == key && characters::roster_files_stamp(home, key) == shown.files)
    return std::nullopt;
  return read_roster(home, std::move(key));
}

// Returns true when the account key differs from the one shown before. The cards are rebuilt and
// cards_made is bumped on every call, even for an identical read.
bool show_roster(RosterView& view, RosterRead read) {
  const bool changed = read.key != view.account_key_text;
  view.account_key_text = std::move(read.key);
  view.roster_files = std::move(read.files);
  view.roster = std::move(read.roster);
  view.cards = view.roster ? character_cards(*view.roster) : std::vector<CharacterCard>{};
  ++view.cards_made;
  view.roster_error = std::move(read.error);
  return changed;
}

// The change runs on a fresh load, not on the view shown. The read it returns has no stamp, so the
// next read_roster_if_changed reads the files again.
RosterRead change_roster_on_disk(const std::filesystem::path& home, std::string key,
                                 const std::function<void(RosterView&)>& change) {
  std::lock_guard lock(roster_lock());
  RosterView view;
  view.account_key_text = key;
  auto loaded = characters::load_roster(home, key);
  if (!loaded) return {std::move(key), std::nullopt, std::move(loaded.error())};
  view.roster = std::move(*loaded);
  change(view);
  // A change whose save failed stays in the roster shown, with the error beside it.
  return {std::move(key), std::move(view.roster), std::move(view.roster_error)};
}

bool sync_roster(RosterView& view, const std::filesystem::path& home, std::string key) {
  return show_roster(view, read_roster(home, std::move(key)));
}

void reset_character_page(CharacterPageFields& fields) {
  fields = CharacterPageFields{};
}

bool characters_busy(bool game_running, bool play_starting) {
  return game_running || play_starting;
}

RosterCounts roster_counts(const Roster& roster) {
  RosterCounts n;
  for (const Character& c : roster.characters) {
    // A dead character counts as retired whatever its realm; a living one with a realm is living,
    // and one without a realm is ready.
    if (c.dead)
      ++n.retired;
    else if (c.realm)
      ++n.living;
    else
      ++n.ready;
  }
  return n;
}

std::string roster_counts_text(const RosterCounts& n) {
  return fmt::format("{} living / {} ready / {} retired", n.living, n.ready, n.retired);
}

std::string_view species_name(cc::Species species) {
  return cc::species_entry(species).name;
}

std::string_view role_name(cc::CharacterClass role) {
  return cc::class_entry(role).name;
}

std::string_view build_name(std::uint8_t build) {
  constexpr std::string_view NAMES[] = {"Classic", "Lean", "Broad", "Stout"};
  // Out-of-range values fall back to the first name: a build of 7 reads Classic.
  return NAMES[build < 4 ? build : 0];
}

std::string_view stature_name(std::uint8_t stature) {
  constexpr std::string_view NAMES[] = {"Average", "Short", "Tall"};
  return NAMES[stature < 3 ? stature : 0];
}

std::string character_time_text(std::int64_t unix_ms) {
  constexpr std::int64_t DAY_MS = 86'400'000;
  std::int64_t days = unix_ms / DAY_MS, rest = unix_ms % DAY_MS;
  // The division rounds down: -1 ms gives day -1 and rest 86399999, which is 1969-12-31 23:59 UTC.
  if (rest < 0) rest += DAY_MS, --days;
  const CivilDate date = civil_from_days(days);
  // The calendar's years run from -32767 to 32767.
  if (date.year < -32767 || date.year > 32767) return "unknown time";
  const std::int64_t minutes = rest / 60'000;
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02} UTC", date.year, date.month, date.day, minutes / 60,
                     minutes % 60);
}

namespace {
std::string time_text(std::uint64_t ms) {
  // Values above the int64 maximum cannot be converted and read as unknown.
  if (ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return "unknown time";
  return character_time_text(static_cast<std::int64_t>(ms));
}
}  // namespace

StatusChip status_chip(const Character& c) {
  // The colour depends only on dead. The pending test comes first, so a character awaiting
  // retirement shows as pending even when it is also marked dead.
  const std::uint32_t colour = c.dead ? SALMON : AMBER;
  if (c.retire_requested) return {"Retirement pending", colour};
  if (c.dead) return {"Permanently retired", colour};
  return {c.realm ? "Alive" : "Ready to enter", colour};
}

std::string origin_line(const cc::CharacterRecord& record) {
  return fmt::format("{} / {}", species_name(record.origin), role_name(record.character_class));
}

std::string look_line(const cc::CharacterRecord& record) {
  const cc::LookFields look = cc::unpack_look(cc::record_look_code(record));
  return fmt::format("{} build ? {} stature ? Peasant tunic", build_name(look.build),
                     stature_name(look.stature));
}

std::string bound_line(const Character& c) {
  return c.realm_label.empty() ? std::string("Not yet bound to a world/realm") : c.realm_label;
}

EndOfLife end_of_life(const Character& c) {
  EndOfLife out;
  if (!c.dead) return out;
  if (c.stats) {
    const characters::EndStats& s = *c.stats;
    // The tracked time is divided by 1200 for minutes and by 20 for seconds: 2460 gives 2m 3s.
    // Distance is divided by 100, so 150 reads 1.5m. Any ending other than 2 reads Died.
    out.stats = fmt::format("{} | {}m {}s tracked | {} kills | {:.1f}m travelled | XP level {}",
                            s.ending() == 2 ? "Retired by choice" : "Died", s.time_tracked() / 1200,
                            (s.time_tracked() / 20) % 60, s.kills(), static_cast<double>(s.distance()) / 100,
                            s.xp_level());
    out.small.push_back(fmt::format("Tracked since {}", time_text(s.tracked_since())));
  } else if (c.realm) {
    out.small.emplace_back("End stats were not recorded by the version this life ended on.");
  } else {
    out.small.emplace_back("Unplayed draft. No in-world stats.");
  }
  return out;
}

std::vector<CharacterCard> character_cards(const Roster& roster) {
  std::vector<CharacterCard> cards;
  cards.reserve(roster.characters.size());
  for (std::size_t i = 0; i < roster.characters.size(); ++i) {
    const Character& c = roster.characters[i];
    auto record = cc::read_character_record(c.record);
    // A record that cannot be read gets no card, so index keeps the card tied to its place in
    // roster.characters.
    if (!record) continue;
    CharacterCard card{.index = i, .record = std::move(*record), .chip = status_chip(c)};
    card.origin = origin_line(card.record);
    card.look = look_line(card.record);
    card.bound = bound_line(c);
    card.end = end_of_life(c);
    card.state_told = std::string(card.chip.text);
    if (card.end.stats) card.state_told += ". " + *card.end.stats;
    for (const std::string& line : card.end.small) card.state_told += ". " + line;
    card.whose = fmt::format("{}, {}", card.record.name, card.chip.text);
    if (c.dead)
      card.retired_at =
          "Retired at " +
          character_time_text(static_cast<std::int64_t>(std::min<std::uint64_t>(c.at, INT64_MAX)));
    cards.push_back(std::move(card));
  }
  return cards;
}

CardButtons card_buttons(const Character& c, const std::optional<std::string>& selected, bool busy) {
  CardButtons b;
  // A pending character is not living, so use, play and delete are off for it, while confirm and
  // cape stay available unless busy.
  const bool living = !c.dead && !c.retire_requested;
  b.show_confirm = c.retire_requested;
  b.confirm_enabled = !busy;
  b.delete_enabled = !busy && living;
  b.use_label = selected == c.id ? "Selected" : "Use character";
  b.use_enabled = !busy && living;
  b.play_enabled = !busy && living;
  b.apply_cape_enabled = !busy && !c.dead;
  return b;
}

void ask_to_delete(CharacterPageFields& fields, const Character& c) {
  fields.retire_id = c.id;
  fields.tell_retirement = false;
}

void view_character(CharacterPageFields& fields, const Character& c) {
  fields.viewed_id = c.id;
}

void use_character(RosterView& view, std::string_view id, const std::filesystem::path& home) {
  if (!view.roster) return;
  // A failed selection is recorded, yet the roster is still saved; a save failure would then
  // replace that error.
  if (auto chosen = characters::select_character(*view.roster, std::string(id)); !chosen)
    view.roster_error = chosen.error();
  save(view, home);
}

void apply_current_cape(RosterView& view, std::string_view id, const std::filesystem::path& home) {
  std::optional<std::string> cape;
  // A library that cannot be read counts as wearing no cape.
  if (auto library = wardrobe::load_cape_library(home)) cape = library->selected;
  // An unknown id changes nothing, but the roster is still saved.
  if (Character* found = find_character(view, id)) found->cape = cape;
  save(view, home);
}

std::string retire_heading(const Character& c) {
  auto record = cc::read_character_record(c.record);
  return fmt::format("Permanently retire {}?", record ? std::string_view(record->name) : "this character");
}

std::string_view retire_explanation(const Character& c) {
  return c.realm ? "The game will open its realm to confirm retirement. Until then, it is marked pending."
                 : "This draft has not entered a realm. It will be archived locally.";
}

std::optional<std::string> permanently_retire(RosterView& view, std::string_view id,
                                              const std::filesystem::path& home, std::uint64_t now_ms) {
  Character* found = find_character(view, id);
  if (found == nullptr) {
    view.roster_error = "Unknown character";
    return std::nullopt;
  }
  if (found->dead) {
    view.roster_error = "This character is already permanently retired.";
    return std::nullopt;
  }
  // A draft is archived at once, marked dead at now_ms. A realm-bound character is only flagged as
  // pending, and its realm label is returned so the caller can open that realm to confirm.
  const bool draft = !found->realm;
  found->retire_requested = !draft;
  if (draft) {
    found->dead = true;
    found->at = now_ms;
  }
  std::optional<std::string> play;
  if (!draft) play = found->realm_label;
  // Retiring the selected character clears the selection so it is not played again.
  if (view.roster->selected == id) view.roster->selected.reset();
  view.roster->notice = draft ? "Unplayed draft archived locally."
                              : "Retirement requested. The realm must confirm it before end stats are final.";
  save(view, home);
  return play;
}

void cancel_retirement(CharacterPageFields& fields) {
  fields.retire_id.reset();
}

void retirement_confirmed(CharacterPageFields& fields, std::string id) {
  // The panel closes whatever the outcome.
  fields.retire_id.reset();
  // tell_retirement and the keyboard target are set so the page can report the outcome and return
  // focus to that character.
  fields.tell_retirement = true;
  fields.keyboard_after_retirement = std::move(id);
}

void refresh_preview(CharacterPageFields& fields, const cc::CharacterRecord& record,
                     const PreviewUploader& upload, const PreviewRenderer& render) {
  const int step = preview_yaw_step(fields.preview_yaw);
  const PreviewKey key = preview_key(record, step);
  // The cache key includes the turn step, so turning to a new step renders again unless the cache
  // already holds that step.
  if (fields.preview_cache && fields.preview_cache->key == key) return;
  // A render takes a while; one that failed fails again for the same figure at any turn.
  const CharacterPageFields::FailedPreview tried{fields.viewed_id, preview_key(record, 0)};
  if (fields.preview_failed == tried) return;
  auto picture = render(record, step);
  if (!picture) {
    fields.preview_error = picture.error();
    fields.preview_failed = tried;
    return;
  }
  fields.preview_error.reset();
  fields.preview_failed.reset();
  const PreviewPicture shown = crop_preview(*picture);
  // Without an uploader the texture is null, but the cache is still filled, so the same figure and
  // step are not rendered again.
  auto texture = upload ? upload(PREVIEW_TEXTURE, static_cast<std::uint32_t>(shown.width),
                                 static_cast<std::uint32_t>(shown.height), shown.pixels)
                        : nullptr;
  fields.preview_cache = PreviewCache{key, std::move(texture), shown.width, shown.height};
}

void turn_preview(CharacterPageFields& fields, float drag_x) {
  // The preview turns 0.3 degrees per drag unit. From yaw 350 a drag of 50 gives 365, which wraps
  // to 5. From 10 a drag of -50 gives -5, which becomes 355.
  float yaw = std::fmod(fields.preview_yaw + 0.3f * drag_x, 360.0f);
  if (yaw < 0) yaw += 360;
  if (!(yaw < 360)) yaw = 0;  // a tiny negative remainder rounds up to 360
  fields.preview_yaw = yaw;
}

}  // namespace loader::app
