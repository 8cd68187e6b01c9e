/*
 * Picks the Home card's view and builds its text: the failure advice, the play-time line, the help
 * under each setup step and the job line. choose_home_view turns a status error and a
 * FailureSource into one of three views, and failure_advice then reads the Failed view it built.
 * Every function here is pure and reads only its arguments, so the page can call them once per
 * frame in any order.
 */
#include "app/pages/home_model.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "core/text.hpp"

#include "game/vantide.hpp"
#include "store/turns.hpp"

namespace loader::app::pages {

using game::PlayButtonKind;

// A failure shows only when there is an error and neither the game nor a job is running. Otherwise
// the card is Ready when Play would play or the game runs, and GettingReady in every other case.
HomeView choose_home_view(const std::optional<std::string>& status_error, bool game_running,
                          PlayButtonKind kind, FailureSource source, bool job_running) {
  if (status_error && !game_running && !job_running) {
    // launcher_update and can_play count only for a failed sync: source.update gates both, so an
    // error from anywhere else never offers Play beside Try again.
    home_view::Failed failed{*status_error, source.update && source.launcher_update,
                             source.update && source.game_ready};
    // When the installed problem is the same sentence as the error, it is dropped so the card does
    // not print it twice. home_view_of sets both to the damage text when there is no other error.
    if (source.installed_problem != status_error) failed.installed_problem = source.installed_problem;
    failed.files_damaged = source.files_damaged;
    // The roll-back and mend details matter only for damaged files and are left at their defaults
    // otherwise. The release is copied only when Try again will take it.
    if (source.files_damaged) {
      failed.previous = source.previous;
      failed.rolled_back = source.rolled_back;
      failed.takes_release = source.takes_release;
      if (source.takes_release) failed.release = source.release;
      failed.can_mend = source.can_mend;
    }
    return failed;
  }
  if (kind == PlayButtonKind::Play || game_running) return home_view::Ready{};
  return home_view::GettingReady{};
}

std::string failure_advice(const home_view::Failed& failed) {
  // This check comes first, so a preparation elsewhere wins over damaged files and over any update
  // failure.
  if (failed.installed_problem == store::PREPARING_ELSEWHERE)
    // The Play button waits for that preparation: no Try again shows until it has ended.
    return "Once that preparation has ended, press Try again.";
  if (failed.files_damaged) {
    // Example: previous "1.2", not rolled back, gives roll_back = "roll back to 1.2, or ". With no
    // previous version it is just "or ".
    const std::string_view go = failed.rolled_back ? "return to" : "roll back to";
    const std::string roll_back =
        failed.previous ? fmt::format("{} {}, or ", go, *failed.previous) : std::string("or ");
    // Without a previous version the "or " is dropped here, so the sentence reads "...: install
    // the game bundle again."
    if (!failed.can_mend)
      // Try again only looks at the files once more here.
      return fmt::format("This build cannot fetch game files again: {}install the game bundle again.",
                         failed.previous ? roll_back : std::string());
    if (failed.takes_release)
      // Rolled back, the release may be the version the card offers to return to: it stays "it".
      return fmt::format(
          "Only the current release can be fetched: press Try again to update to {}{}, {}install the game "
          "bundle again.",
          failed.release && !failed.rolled_back ? *failed.release : std::string("it"),
          failed.installed_problem ? " once what stopped it is put right" : "", roll_back);
    // The failure is the check itself: nothing was tried yet.
    if (!failed.installed_problem) return "Press Try again to fetch the damaged files again.";
    // The mend itself failed, for whatever reason the text above gives.
    return fmt::format(
        "The game cannot start until its damaged files are fetched again: press Try again once what "
        "stopped it is put right, {}install the game bundle again.",
        roll_back);
  }
  if (!failed.launcher_update)
    return "Press Try again. If it keeps happening, the log says what the game was doing.";
  if (failed.can_play)
    return "Your game is as it was: play it now, and press Try again later for the new launcher.";
  return "Press Try again. The game is set up once the launcher has updated itself.";
}

// The thresholds are in seconds and the count is truncated. Example: d = 7200 gives "2 hours"; d =
// 100000 falls under 172800 and gives "yesterday"; d = 2000000 gives 2000000 / 604800 = 3 weeks.
std::string age_text(std::int64_t d) {
  if (d < 0) d = 0;
  auto pattern = [](std::int64_t n, std::string_view unit) { return game::ago_text(std::uint64_t(n), unit); };
  if (d < 60) return "just now";
  if (d < 3'600) return pattern(d / 60, "minute");
  if (d < 86'400) return pattern(d / 3'600, "hour");
  if (d < 172'800) return "yesterday";
  if (d < 1'209'600) return pattern(d / 86'400, "day");
  // Months start at 60 days (5184000 s) and are counted in 30-day units, so the first month text
  // says 2 months.
  if (d < 5'184'000) return pattern(d / 604'800, "week");
  if (d < 31'536'000) return pattern(d / 2'592'000, "month");
  return pattern(d / 31'536'000, "year");
}

std::string play_time_text(const game::History& history, std::int64_t now_unix) {
  std::string text = fmt::format("Played {}", game::duration_text(history.seconds));
  if (history.last_played) {
    // A stored time past what a signed count holds is far in the future: "just now".
    std::int64_t last =
        *history.last_played > std::uint64_t(INT64_MAX) ? INT64_MAX : std::int64_t(*history.last_played);
    // A last time at or after now, from clock drift or the INT64_MAX cap above, counts as 0
    // seconds and so reads "just now".
    std::int64_t d = last >= now_unix ? 0 : now_unix - last;
    text += fmt::format("  \u00B7  last played {}", age_text(d));
  }
  return text;
}

StepHelp step_help(std::size_t index, game::AccountState account, bool prepared,
                   const std::optional<std::string>& refusal) {
  // The index is the row's position in the status rows. Rows 0 to 2 have fixed help, and every
  // later row gets the account help.
  switch (index) {
    case 0:
      if (refusal) return {*refusal, StepButton::InstallBundle};
      return {"No game files are installed. Run the Tollen installer again.", StepButton::InstallBundle};
    case 1:
      return {
          fmt::format("Tollen runs on Vantide, the Rust game, and builds its resources from Vantide's own {} "
                      "files. Install Vantide and open it once, or choose the folder that holds its files "
                      "(the one with 'versions' inside).",
                      game::GAME_VERSION),
          StepButton::ChooseGameFiles};
    case 2:
      return {fmt::format("A one-time setup that builds the game's resources from Vantide's files. It takes "
                          "about a minute and needs {} free.",
                          "3.0 GB"),
              StepButton::None};
    default:
      break;
  }
  StepHelp help;
  help.text =
      account == game::AccountState::Offline
          ? "Choose your local player name here. Open Tollen account in the sidebar to sign in."
          : "Sign in with the Microsoft account that owns Minecraft: Java Edition. Your password goes to "
            "Microsoft only, never through Tollen.";
  // Only row 3 offers Play offline, and only once the game is prepared.
  if (index == 3 && prepared) help.button = StepButton::PlayOffline;
  return help;
}

std::string_view play_offline_label(bool release_build) {
  return release_build ? "Play offline" : "Play offline (developer)";
}

bool step_shows_help(std::uint8_t tone, bool job_running) {
  // Only tones 1 and 4 get help, and none is shown while a job reports progress, since the job
  // line replaces it.
  return (tone == 1 || tone == 4) && !job_running;
}

std::string setup_job_text(const JobProgress& job) {
  std::string detail = job.detail;
  // Only ASCII capitals are lowered, so bytes of multi-byte UTF-8 characters pass through
  // unchanged.
  for (char& c : detail)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return fmt::format("{}: {}. You can leave this window open and do something else.", job.status, detail);
}

}  // namespace loader::app::pages
