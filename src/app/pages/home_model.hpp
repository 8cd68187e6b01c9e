// The Home card: which of its views shows, the setup steps' help, the play time line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/state/window_types.hpp"
#include "game/play_history.hpp"
#include "game/readiness.hpp"

namespace loader::app::pages {

namespace home_view {
struct Failed {
  std::string text;
  // The launcher's own update failed: the game was left as it was.
  bool launcher_update = false;
  // An update failed and the game as installed is ready: Play is offered beside Try again.
  bool can_play = false;
  // Why the installed game cannot start, when that is not the failure itself (a refusal of
  // the installed version, its damaged files): said with it.
  std::optional<std::string> installed_problem{};
  // The installed files failed their check: the advice says what mends them, with the version
  // a roll back would return to, if any (none that a check found damaged).
  bool files_damaged = false;
  std::optional<std::string> previous{};
  // With damaged files: this build fetches them again (the live road); without it "Try again"
  // only checks them once more.
  bool can_mend = true;
  // The version installed is older than the previous one (the player rolled back): going to the
  // previous version is no roll back.
  bool rolled_back = false;
  // The update server holds only its current release, and it is not this version (one rolled
  // back to, or one the release has moved past): Try again updates to it instead of mending
  // this version. Its version, when the window knows it.
  bool takes_release = false;
  std::optional<std::string> release{};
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

// Where the status error came from, as far as the home card tells it.
struct FailureSource {
  bool update = false;           // the live sync failed
  bool launcher_update = false;  // on the launcher's own update
  bool game_ready = false;       // without the error, the Play button would play
  // What keeps the installed game from starting besides the failure: a refusal of the
  // installed version or the sentence of its failed file check (`files_damaged`).
  std::optional<std::string> installed_problem{};
  bool files_damaged = false;
  std::optional<std::string> previous{};  // the version a roll back returns to
  bool can_mend = true;                   // the build fetches damaged files again
  bool rolled_back = false;               // the previous version is newer than the installed one
  bool takes_release = false;             // Try again updates to the current release instead
  std::optional<std::string> release{};   // the current release's version, if known
};
// `job_running`: a job reports progress; the card tells it, not a failure it may mend.
HomeView choose_home_view(const std::optional<std::string>& status_error, bool game_running,
                          game::PlayButtonKind kind, FailureSource source = {}, bool job_running = false);
// What the failure view says under the failure's text.
std::string failure_advice(const home_view::Failed& failed);

// "just now", "3 minutes ago", "yesterday", "2 weeks ago"... for d whole seconds ago (a
// negative d, a time in the future, counts as 0).
std::string age_text(std::int64_t d);
// "Played {}", with "  ·  last played {}" when the last game's end is known.
std::string play_time_text(const game::History& history, std::int64_t now_unix);

// The help under a setup step that needs the player, by row index.
enum class StepButton : std::uint8_t { None, InstallBundle, ChooseGameFiles, PlayOffline };
struct StepHelp {
  std::string text;
  StepButton button = StepButton::None;
};
// `refusal`: why the installed game cannot start, told on the Tollen row in place of its help.
StepHelp step_help(std::size_t index, game::AccountState account, bool prepared,
                   const std::optional<std::string>& refusal = std::nullopt);
// The label of StepButton::PlayOffline: a release build plays offline too, and says so plainly.
std::string_view play_offline_label(bool release_build);
bool step_shows_help(std::uint8_t tone, bool job_running);
// "{status}: {detail in lower case}. You can leave this window open and do something else."
std::string setup_job_text(const JobProgress& job);

}  // namespace loader::app::pages
