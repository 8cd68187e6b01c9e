#include "app/state/play_flow.hpp"

#include <utility>

#include "app/state/job_failure.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/library_changes.hpp"
#include "app/state/play_jobs.hpp"
#include "app/state/updates_state.hpp"
#include "characters/handoff.hpp"
#include "game/prepare.hpp"
#include "store/running_game.hpp"
#include "store/turns.hpp"

namespace loader::app {

void PlayFlow::take_newer_history(const game::History& read) {
  if (read.sessions > f_.history.sessions) f_.history = read;
}

void PlayFlow::read_history(const std::filesystem::path& data_home) {
  f_.history = game::read_history(data_home);
}

void PlayFlow::request(LauncherState& state, PlayRequest request) {
  // A running game or a start under way shows on the Play button already; a job's progress
  // does not say that Play waits for it.
  if (game_running() || f_.play_starting) return;
  if (state.job_progress) {
    state.push_notice(NoticeKind::Information, std::string(BUSY_NOTICE));
    return;
  }
  // What the window knows already refuses at once; the play job looks again before the start.
  if (state.play.game_elsewhere) {
    state.push_notice(NoticeKind::Information, std::string(store::GAME_ALREADY_RUNNING));
    return;
  }
  if (const DamagedFiles* damage = standing_damage(state)) {
    state.push_notice(NoticeKind::Error, damage->text);
    return;
  }
  if (state.play.status.preparing) {
    state.push_notice(NoticeKind::Information, std::string(store::PREPARING_ELSEWHERE));
    return;
  }
  f_.play_starting = true;
  // Set only for a play that really starts: a dropped one must not make a later Play skip the
  // selected character.
  f_.launching_world = request.without_world.has_value();
  const WindowConfig& config = state.config();
  PlayJob job{
      .target = std::move(request.target),
      .data_home = state.data_home(),
      .realm_endpoints = config.realm_endpoints,
      .ping_limits = config.ping_limits,
      .client_id = config.environment.msa_client_id,
      .endpoints = config.sign_in_endpoints,
      .agent_options = config.sign_in_agent,
      .transport = auth::sign_in_transport(),
      .credentials = state.effects().credentials(),
      .trust = config.trust,
      .without_world = std::move(request.without_world),
  };
  state.start_job(play_job_failed,
                  [job = std::move(job)](const JobLink& link) mutable { run_play(link, std::move(job)); });
}

void PlayFlow::play_job_failed(LauncherState& state, std::string text) {
  state.play_flow.f_.play_starting = false;
  state.play_flow.f_.launching_world = false;
  show_under_play(state, std::move(text));
}

void PlayFlow::launch_ready(LauncherState& state, message::LaunchReady& ready) {
  // The start writes the cape library and hands the roster to the game: a library change under
  // way would write its own copy over the cape it selects, and a roster change under way (a worn
  // cape carried over to the character) would be missing from what it hands over. So the start
  // waits for the changes asked before it (Play stays busy meanwhile).
  if (state.wardrobe.library_changes.busy() || state.roster_view.changes_under_way > 0) {
    f_.launch_waiting = std::move(ready);
    return;
  }
  f_.play_starting = false;
  if (auto* failure = std::get_if<auth::RefreshError>(&ready.session)) {
    // A failed start must not make a later Play skip the selected character.
    f_.launching_world = false;
    // A missing or refused sign-in was forgotten by the job: the player is warned; a network or
    // service failure shows under the Play button.
    using Kind = auth::RefreshError::Kind;
    if (failure->kind == Kind::NotSignedIn || failure->kind == Kind::Expired) {
      state.push_notice(NoticeKind::Warning, std::move(failure->text));
    } else {
      state.status_error = std::move(failure->text);
    }
    state.refresh_installed_state();
    return;
  }
  std::optional<std::filesystem::path> session;
  if (auto* path = std::get_if<std::filesystem::path>(&ready.session)) session = std::move(*path);
  if (state.hooks().start_game)
    state.hooks().start_game(state, std::move(ready.target), std::move(session));
  else
    start_game(state, std::move(ready.target), std::move(session), ready);
}

void PlayFlow::library_settled(LauncherState& state) {
  start_waiting_launch(state);
}

void PlayFlow::roster_settled(LauncherState& state) {
  start_waiting_launch(state);
}

void PlayFlow::start_waiting_launch(LauncherState& state) {
  if (!f_.launch_waiting || state.wardrobe.library_changes.busy() || state.roster_view.changes_under_way > 0)
    return;
  message::LaunchReady launch = std::move(*f_.launch_waiting);
  f_.launch_waiting.reset();
  launch_ready(state, launch);
}

void PlayFlow::start_game(LauncherState& state, PlayTarget target,
                          std::optional<std::filesystem::path> session, const message::LaunchReady& ready) {
  RosterView& roster_view = state.roster_view;
  // Every way out forgets the solo-world request: it belongs to this start only, and a start
  // that stopped early must not make a later Play skip the selected character.
  const bool solo_world = std::exchange(f_.launching_world, false);

  if (auto* realm = std::get_if<play_target::Realm>(&target)) state.play.realm_endpoint = realm->address;
  const auto& version_dir = ready.version_dir;
  if (game_running()) return;
  if (ready.check_failure) {
    state.status_error = *ready.check_failure;
    if (ready.files_damaged && version_dir)
      note_damage(state.updates,
                  DamagedFiles{version_dir->filename().string(), *ready.check_failure, ready.version_folder});
    state.refresh_installed_state();
    return;
  }
  if (ready.preparing_elsewhere) {
    // Not a failure to try again: Play waits, showing the preparation, until it has ended.
    state.push_notice(NoticeKind::Information, std::string(store::PREPARING_ELSEWHERE));
    state.play.status.preparing = true;
    state.refresh_installed_state();
    return;
  }
  if (!version_dir) return;
  // The roster view is the roster with the game's ledgers imported; without one (its load or
  // its import failed) nothing is written and the game does not start.
  if (!roster_view.roster) {
    // The Characters page tells the player that the roster is unavailable.
    state.page = Page::Characters;
    return;
  }
  // The files are written and the game started on a job: a slow disk must not hold up the frame.
  // Play stays busy, and library changes wait, until its answer is applied.
  GameStartJob job{
      .data_home = state.data_home(),
      .target = std::move(target),
      .session = std::move(session),
      .version_dir = *version_dir,
      .account_key = characters::account_key_for(ready.account, state.store.settings.player_name),
      .roster = *roster_view.roster,
      .solo_world = solo_world,
      .settings = state.store.settings,
      .effects = state.effects_handle(),
  };
  f_.play_starting = true;
  f_.game_start_running = true;
  state.start_job(start_job_failed, [job = std::move(job)](const JobLink& link) mutable {
    run_game_start(link, std::move(job));
  });
}

void PlayFlow::start_ended(LauncherState& state) {
  f_.play_starting = false;
  f_.game_start_running = false;
  start_next_library_change(state);
}

void PlayFlow::start_job_failed(LauncherState& state, std::string text) {
  state.play_flow.start_ended(state);
  show_under_play(state, std::move(text));
}

void PlayFlow::game_started(LauncherState& state, message::GameStarted& started) {
  start_ended(state);
  // The Wardrobe holds the library as saved now: its next change must not write back the cape it
  // showed as worn before. A library that failed to load stays as it was shown.
  if (CapePicker& picker = state.wardrobe.cape_picker; started.cape_library && !picker.library_error)
    picker.library = std::move(*started.cape_library);
  if (started.roster_error) {
    state.roster_view.roster_error = std::move(*started.roster_error);
    state.page = Page::Characters;
    return;
  }
  if (!started.game) {
    state.status_error = std::move(started.game.error());
    state.refresh_installed_state();
    return;
  }
  WindowEffects& effects = state.effects();
  f_.game = std::move(*started.game);
  f_.game_started_at = effects.now();
  // The game lock is this game's now.
  state.play.game_elsewhere = false;
  state.status_error.reset();
  if (state.store.settings.after_launch == store::AfterLaunch::Minimize)
    effects.minimise_window();
  else if (state.store.settings.after_launch == store::AfterLaunch::Close)
    effects.close_window();
  state.refresh_installed_state();
}

void PlayFlow::poll(LauncherState& state) {
  if (!f_.game) return;
  game::GamePoll polled = f_.game->poll();
  if (polled.kind == game::GamePoll::Kind::Running) return;
  f_.game.reset();
  // A read made while it ran may have taken it for another's: its end shows at once all the same.
  state.play.game_elsewhere = false;
  WindowEffects& effects = state.effects();
  if (auto started = std::exchange(f_.game_started_at, std::nullopt)) {
    const game::FinishedGame ended = game::finished_game(*started, effects.now(), effects.wall_now());
    game::add_finished_game(f_.history, ended);
    state.save_finished_game(ended);
  }
  if (polled.kind == game::GamePoll::Kind::Failed) state.status_error = std::move(polled.message);
  if (state.store.settings.after_launch == store::AfterLaunch::Minimize) effects.restore_and_focus_window();
  state.refresh_installed_state();
}

void apply_message(LauncherState& state, message::LaunchReady& m) {
  state.play_flow.launch_ready(state, m);
}

void apply_message(LauncherState& state, message::GameStarted& m) {
  state.play_flow.game_started(state, m);
}

}  // namespace loader::app
