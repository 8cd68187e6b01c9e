// The window's working copy of the account's character roster and the Characters page's
// view state, with what the page's cards and its retirement panel do to it. GUI thread only;
// nothing here draws.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/character_actions.hpp"
#include "app/state/effects.hpp"
#include "app/state/figure_renderer.hpp"
#include "app/state/window_types.hpp"
#include "character-core/record.hpp"
#include "characters/ledger.hpp"
#include "characters/roster.hpp"

namespace loader::app {

inline constexpr float PREVIEW_YAW_START = 20.0f;
inline constexpr std::string_view PREVIEW_TEXTURE = "character-preview";

struct PreviewCache {
  PreviewKey key;
  std::shared_ptr<WindowTexture> texture;
  int width = 0, height = 0;
};

struct StatusChip {
  std::string_view text;
  std::uint32_t rgb = 0;
  friend bool operator==(const StatusChip&, const StatusChip&) = default;
};

// How a dead character's life ended: the stats line (body) and the small lines after it.
struct EndOfLife {
  std::optional<std::string> stats;
  std::vector<std::string> small;
};

// What a character's card shows, worded once for each roster shown rather than at every frame.
struct CharacterCard {
  std::size_t index = 0;  // the character's place in the roster
  character_core::CharacterRecord record{};
  StatusChip chip{};
  std::string origin{}, look{}, bound{};
  EndOfLife end{};
  std::string state_told{};  // the card's state and how its life ended, as readers hear it
  std::string whose{};       // "{name}, {state}": whose buttons they are
  std::string retired_at{};  // "Retired at ..." for a dead character, else empty
};

struct RosterView {
  std::string account_key_text;  // empty before the first sync
  // Set only by show_roster, which words the cards with it.
  std::optional<characters::Roster> roster;
  // A card for each character of the roster whose record reads, in the roster's order.
  std::vector<CharacterCard> cards;
  std::uint64_t cards_made = 0;  // counts the rosters shown, so that a card laid out for another is told
  std::optional<std::string> roster_error;
  std::optional<characters::RosterFilesStamp> roster_files;  // what the roster shown was read from
  // Roster reads and changes are numbered as they start; a newer one's answer wins.
  std::uint64_t reads_started = 0;
  std::uint64_t read_shown = 0;
  // Roster changes started and not yet ended: a game start waits for them.
  std::size_t changes_under_way = 0;
};

// The account's roster as a job read or changed it: none with the reason when it is
// unavailable; a change whose save failed gives the changed roster and the error.
struct RosterRead {
  std::string key;
  std::optional<characters::Roster> roster;
  std::optional<std::string> error;
  // The files a read was made from, when they stood still while it read them (and it changed
  // none of them); none for a change, or for a read that failed.
  std::optional<characters::RosterFilesStamp> files{};
  friend bool operator==(const RosterRead&, const RosterRead&) = default;
};
// Reads the account's roster and imports the game's ledgers (saving it when they changed it),
// under the window's roster lock, which every roster change of the window's jobs holds too.
RosterRead read_roster(const std::filesystem::path& home, std::string key);
// The roster as read_roster reads it, or none when the read shown (`shown`: its key and files)
// read the same files and none of them has changed since.
std::optional<RosterRead> read_roster_if_changed(const std::filesystem::path& home, std::string key,
                                                 const RosterRead& shown);
// Shows a read; true when its key is new (the page's fields then start again).
bool show_roster(RosterView& view, RosterRead read);
// What a roster change made of the roster: `change` runs on the roster as it is on disk, under
// the roster lock, and the result is saved; safe on any thread.
RosterRead change_roster_on_disk(const std::filesystem::path& home, std::string key,
                                 const std::function<void(RosterView&)>& change);

// The Characters page's own fields: the expanded card, the retirement panel and the turning
// statue with the picture last rendered of it.
struct CharacterPageFields {
  std::optional<std::string> viewed_id;
  std::optional<std::string> retire_id;
  float preview_yaw = PREVIEW_YAW_START;  // degrees, kept in [0, 360)
  std::optional<PreviewCache> preview_cache;
  std::optional<std::string> preview_error;  // why the statue could not be drawn
  // What failed to render (the viewed character and its look at any turn), so that it is not
  // rendered again every frame: tried again once the character or its look changes.
  struct FailedPreview {
    std::optional<std::string> viewed_id;
    PreviewKey look;
    friend bool operator==(const FailedPreview&, const FailedPreview&) = default;
  };
  std::optional<FailedPreview> preview_failed;
  // The retirement just asked for takes the keyboard as it shows, as a confirmation would.
  bool retire_takes_keyboard = false;
  // The card whose "Delete character" takes the keyboard back as it shows (its retirement
  // cancelled with Escape).
  std::optional<std::string> delete_takes_keyboard{};
  // A retirement confirmed here: once the roster has its outcome, the outcome (the roster's notice,
  // or its error) is told as a notice, until another retirement is asked for or the page is left.
  bool tell_retirement = false;
  // The retired character, once its outcome is in the keyboard goes on to the next card (taken
  // once).
  std::optional<std::string> keyboard_after_retirement{};
  // Where a card's parts lay below its corner when it was last laid out, and what for: a card
  // out of sight takes its room and is told to readers from them, without being laid out.
  struct CardPlaces {
    std::uint64_t cards_made = 0;  // RosterView::cards_made of the cards laid out
    float width = 0;
    const void* type = nullptr;  // the type the card's text was set in, and its size
    float type_size = 0;
    bool viewed = false;
    float height = 0;
    // Each part in the order laid out: its corners, and its control's id (0 for text).
    struct Part {
      float left = 0, top = 0, right = 0, bottom = 0;
      std::uint32_t id = 0;
    };
    std::vector<Part> parts;
  };
  std::vector<CardPlaces> card_places{};  // by the card's place among the roster's cards
};

// Both at once, on the calling thread. True when the key is new: the page's fields then start
// again (`reset_character_page`).
bool sync_roster(RosterView& view, const std::filesystem::path& home, std::string key);
void reset_character_page(CharacterPageFields& fields);

// ---- the page ----------------------------------------------------------------------------

// A game runs, or a game start is under way.
bool characters_busy(bool game_running, bool play_starting);

struct RosterCounts {
  std::size_t living = 0, ready = 0, retired = 0;
  friend bool operator==(const RosterCounts&, const RosterCounts&) = default;
};
RosterCounts roster_counts(const characters::Roster& roster);
std::string roster_counts_text(const RosterCounts& counts);

// ---- the card ----------------------------------------------------------------------------

std::string_view species_name(character_core::Species species);
std::string_view role_name(character_core::CharacterClass role);
std::string_view build_name(std::uint8_t build);
std::string_view stature_name(std::uint8_t stature);

// "%Y-%m-%d %H:%M UTC" of Unix milliseconds; "unknown time" outside the calendar's range.
std::string character_time_text(std::int64_t unix_ms);

StatusChip status_chip(const characters::Character& character);

// The lines under the name: "{species} / {role}", the look line and where it is bound.
std::string origin_line(const character_core::CharacterRecord& record);
std::string look_line(const character_core::CharacterRecord& record);
std::string bound_line(const characters::Character& character);

EndOfLife end_of_life(const characters::Character& character);
// The cards of a roster's characters; one whose record does not read has none.
std::vector<CharacterCard> character_cards(const characters::Roster& roster);

struct CardButtons {
  bool show_confirm = false;
  bool confirm_enabled = false;
  bool delete_enabled = false;
  std::string_view use_label;  // "Selected" or "Use character"
  bool use_enabled = false;
  bool play_enabled = false;
  bool apply_cape_enabled = false;  // only on the expanded card
};
CardButtons card_buttons(const characters::Character& character, const std::optional<std::string>& selected,
                         bool busy);

void use_character(RosterView& view, std::string_view id, const std::filesystem::path& home);
void apply_current_cape(RosterView& view, std::string_view id, const std::filesystem::path& home);
// Archives a draft at once (dead at `now_ms`), or marks a realm-bound character as pending;
// the realm to play for its confirmation, when there is one.
std::optional<std::string> permanently_retire(RosterView& view, std::string_view id,
                                              const std::filesystem::path& home, std::uint64_t now_ms);

// The page's own moves.
void ask_to_delete(CharacterPageFields& fields, const characters::Character& character);
void view_character(CharacterPageFields& fields, const characters::Character& character);
void cancel_retirement(CharacterPageFields& fields);
// The retirement of `id` was confirmed: its outcome is told, and the keyboard goes on, once in.
void retirement_confirmed(CharacterPageFields& fields, std::string id);

// ---- the retirement panel ---------------------------------------------------------------

std::string retire_heading(const characters::Character& character);
std::string_view retire_explanation(const characters::Character& character);

// ---- the preview ------------------------------------------------------------------------

// Uploads a picture (straight RGBA rows from the top) under a name, nearest-neighbour filtered,
// clamped, without mipmaps; none when the device refused it.
using PreviewUploader = std::function<std::shared_ptr<WindowTexture>(
    std::string_view name, std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba)>;

// Renders one picture of a record at a yaw step (`render_figure_preview`, or a stand-in).
using PreviewRenderer = std::function<std::expected<PreviewPicture, std::string>(
    const character_core::CharacterRecord& record, int yaw_step)>;

// Makes the cached picture show this record at the fields' yaw step, rendering only when the
// key changed. A failed render leaves the cache as it was, says why in `preview_error` and is
// not tried again until the viewed character or its look changes.
void refresh_preview(CharacterPageFields& fields, const character_core::CharacterRecord& record,
                     const PreviewUploader& upload, const PreviewRenderer& render = render_figure_preview);
// Turns by 0.3 degree per point dragged, kept in [0, 360).
void turn_preview(CharacterPageFields& fields, float drag_x);

}  // namespace loader::app
