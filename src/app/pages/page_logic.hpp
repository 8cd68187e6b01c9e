// What the window's pages and dialogs show, worked out without drawing: labels, texts,
// colours, enablement and geometry of the status panel, Home, Settings with its version
// card, the dialogs, the launcher-account panel, the realm card and About. The drawing
// files read these and paint; tests read them as tables.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/drawing/paint.hpp"
#include "app/state/account_panel.hpp"
#include "app/state/history.hpp"
#include "app/state/window_types.hpp"
#include "auth/service_client.hpp"
#include "game/readiness.hpp"
#include "game/realm.hpp"

namespace loader::app::pages {

// ---- status panel ------------------------------------------------------------------------

char32_t play_kind_glyph(game::PlayButtonKind kind);

struct ToneLook {
  char32_t glyph;
  Colour colour;
};
// Tones above 4 look like tone 2 (waiting): an unknown tone promises nothing.
ToneLook tone_look(std::uint8_t tone);

enum class PlayLook : std::uint8_t { Busy, Ready, Disabled };

struct EffectivePlay {
  std::string label;
  char32_t glyph = 0;  // 0: none
  bool enabled = false;
  bool clickable = false;
  PlayLook look = PlayLook::Disabled;
};
EffectivePlay effective_play(const game::PlayButton& button, bool play_starting);

// "{}%" with p × 100 rounded; negative and not-a-number values read 0.
std::string percent_text(float p);
// What assistive technology hears for the Play button.
std::string play_accessible_name(const EffectivePlay& play, std::optional<float> progress);

// The subtitle under the Play button. `elapsed` is the whole seconds since the game started,
// none when no start time is known or it cannot be computed.
std::string status_subtitle(const game::PlayButton& button, bool play_starting, bool game_running,
                            bool start_known, std::optional<std::int64_t> elapsed);
Colour status_subtitle_colour(bool game_running, bool has_error);

Rect play_button_rect(Rect panel);
Rect subtitle_rect(Rect panel);

struct ChipStrip {
  Rect strip;
  bool shown = false;
  bool compact = false;
  float spacing = 22;
};
ChipStrip chip_strip(Rect panel, std::size_t rows);

// The busy look's progress track, its fill and the shimmer over the fill at a time.
Rect progress_track(Rect button);
Rect progress_fill(Rect track, float p);
std::optional<Rect> shimmer_span(Rect fill, double time);

// The ready look at hover value h and time t.
struct ReadyLook {
  Colour halo;
  float halo_spread;
  Colour fill;
  Colour gloss_top;
};
ReadyLook ready_look(float h, bool pressed, double time);

// ---- Home --------------------------------------------------------------------------------

namespace home_view {
struct Failed {
  std::string text;
  bool operator==(const Failed&) const = default;
};
struct Ready {
  bool operator==(const Ready&) const = default;
};
struct GettingReady {
  bool operator==(const GettingReady&) const = default;
};
}  // namespace home_view
using HomeView = std::variant<home_view::Failed, home_view::Ready, home_view::GettingReady>;

HomeView choose_home_view(const std::optional<std::string>& status_error, bool game_running,
                          game::PlayButtonKind kind);

// "just now", "3 minutes ago", "yesterday", "2 weeks ago"... for d whole seconds ago (a
// negative d, a time in the future, counts as 0).
std::string age_text(std::int64_t d);
// "Played {}", with "  ·  last played {}" when the last game's end is known.
std::string play_time_text(const History& history, std::int64_t now_unix);

// The help under a setup step that needs the player, by row index.
enum class StepButton : std::uint8_t { None, InstallBundle, ChooseGameFiles, PlayOffline };
struct StepHelp {
  std::string text;
  StepButton button = StepButton::None;
};
StepHelp step_help(std::size_t index, game::AccountState account, bool prepared);
bool step_shows_help(std::uint8_t tone, bool job_running);
// "{status}: {detail in lower case}. You can leave this window open and do something else."
std::string setup_job_text(const JobProgress& job);

// ---- Settings ----------------------------------------------------------------------------

std::string byte_size_text(std::uint64_t bytes);

struct WindowPreset {
  std::uint32_t width, height;
};
inline constexpr std::array<WindowPreset, 5> WINDOW_PRESETS = {
    {{1280, 720}, {1600, 900}, {1920, 1080}, {2560, 1440}, {3840, 2160}}};
// "1280 × 720"
std::string window_size_text(std::uint32_t width, std::uint32_t height);
// The combo box's closed text.
std::string window_size_combo_text(bool custom, std::uint32_t width, std::uint32_t height);
float render_slider_width(float available);

struct SettingsFacts {
  bool live_updates = false;
  bool prepared = false;
  bool vantide_found = false;
  bool has_current = false;
  bool has_previous = false;
  bool file_check_running = false;
  bool busy = false;
  bool game_running = false;
};
struct SettingsEnabled {
  bool change_files, prepare_again, check_files, roll_back, sign_out, change_name;
};
SettingsEnabled settings_enabled(const SettingsFacts& f);
std::string prepared_hint(bool live_updates, bool prepared);
// The data home's path, three spaces, then "{} free on this drive" when the space is known.
std::string data_folder_hint(std::string_view path, std::optional<std::uint64_t> free);
// "{} in all." over every row, those of size 0 included.
std::string storage_total_text(const std::vector<StorageRow>& rows);

// ---- version card ------------------------------------------------------------------------

struct UpdateLine {
  std::string text;
  Colour colour;
};
UpdateLine update_line(const UpdateState& state);

enum class UpdateControls : std::uint8_t { ApplyAndNotes, Spinner, CheckNow };
struct UpdateRowLook {
  UpdateControls controls;
  bool apply_enabled = false;  // ApplyAndNotes
  bool check_enabled = false;  // CheckNow
};
UpdateRowLook update_row_look(const UpdateState& state, bool busy, bool game_running);
// "Update automatically" and "Channel" are offered only when the build can update itself.
bool shows_update_options(const UpdateState& state);

// ---- dialogs -----------------------------------------------------------------------------

std::string dialog_title_text(const ModalDialog& modal);
float dialog_width(const ModalDialog& modal);

// Why the dialog closes this frame, the first rule that holds in this order.
enum class CloseRule : std::uint8_t { BackdropClicked, LayerAskedToClose, Escape };
std::optional<CloseRule> close_rule(bool backdrop_clicked, bool layer_asked, bool topmost_without_popup,
                                    bool escape_without_modifiers);

// Whole minutes the sign-in code still lasts: never below 1. `elapsed` none: not subtracted.
std::uint64_t code_minutes_left(std::uint64_t expires_in, std::optional<std::uint64_t> elapsed);
std::string code_waiting_text(std::uint64_t minutes);

struct CodeTiles {
  std::size_t count;
  float width;
  float indent;
};
CodeTiles code_tiles(float available, std::size_t characters);
// The code's characters one by one (whole UTF-8 sequences).
std::vector<std::string> code_characters(std::string_view code);

UpdateLine player_name_hint(std::string_view name);

std::string log_text_or_placeholder(std::string_view log);

// ---- launcher-account panel ------------------------------------------------------------

// The panel's typed fields, as the primary button reads them.
struct AccountFields {
  const std::string& username;
  const std::string& email;
  const std::string& key;
  std::string& password;
};

struct ServiceCall {
  auth::ServiceMethod method;
  std::string_view path;
  std::optional<nlohmann::json> body;  // an object with sorted keys, or nothing
};

// The request of the mode's primary button. Takes the password out of the form first: the
// field is wiped and empty afterwards whatever comes next.
ServiceCall primary_request(AccountPanelMode mode, AccountFields form);
std::string_view primary_label(AccountPanelMode mode);
enum class DiscordButton : std::uint8_t { Link, StartAgain, Finish, Unlink };
ServiceCall discord_request(DiscordButton button, std::string_view discord_code);
bool finish_linking_enabled(std::string_view discord_code);

// ---- realm card --------------------------------------------------------------------------

struct RealmCardText {
  std::string title, detail;
  Colour colour;
};
RealmCardText realm_card_text(const game::RealmStatus& status);
// The realm's own description between curly quotation marks; none when empty.
std::optional<std::string> quoted_description(const std::optional<std::string>& description);

// ---- About -------------------------------------------------------------------------------

inline constexpr std::string_view LAUNCHER_VERSION = "0.1.0";
inline constexpr std::string_view GAME_VERSION = "26.3";
inline constexpr std::string_view BUILD_LINE = "Developer (unsigned game files accepted)";
inline constexpr std::string_view RELEASE_BUILD_LINE = "Release (only signed game files accepted)";

struct Credit {
  std::string_view work, credit;
};
// The fonts, icons and libraries this build ships, with their licences.
extern const std::vector<Credit> CREDITS;
float wordmark_width(float column);

}  // namespace loader::app::pages
