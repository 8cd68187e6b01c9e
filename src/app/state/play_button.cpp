#include "app/state/play_button.hpp"

#include <vector>

#include <fmt/format.h>

#include "app/state/launcher_state.hpp"
#include "game/readiness.hpp"

namespace loader::app {

namespace {

void fold_window_state(LauncherState& state) {
  if (state.job_progress)
    state.play.status.progress = game::JobProgressView{state.job_progress->status, state.job_progress->detail,
                                                       state.job_progress->fraction};
  else
    state.play.status.progress.reset();
  state.play.status.error = state.status_error;
  // Damaged files keep the game from starting until they are mended: "Try again" mends them.
  if (const DamagedFiles* damage = standing_damage(state); damage && !state.play.status.error)
    state.play.status.error = damage->text;
  // A game's start and end are the window's own: they show at once, not when the files are read.
  state.play.status.running = state.game_running();
  state.play.status.realm = state.play.realm_status;
}

void derive_button_and_rows(LauncherState& state) {
  state.play.play_button_state = game::play_button(state.play.status);
  state.play.home_rows = game::home_status_rows(state.play.status);
  // The installed version is there, but not whole.
  if (const DamagedFiles* damage = standing_damage(state);
      damage && !state.play.home_rows.empty() && !state.play.status.installed_refusal)
    state.play.home_rows.front() = {fmt::format("{} - files damaged", damage->version), "Tollen", 4};
  // Vantide's files are the live service's business here, not the player's.
  if (state.updates.live_updates)
    std::erase_if(state.play.home_rows, [](const game::StatusRow& row) { return row.label == "Vantide"; });
}

}  // namespace

void refresh_play_button(LauncherState& state) {
  fold_window_state(state);
  derive_button_and_rows(state);
}

}  // namespace loader::app
