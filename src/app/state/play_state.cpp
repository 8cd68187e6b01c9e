#include "app/state/play_state.hpp"

#include "app/state/installed_state.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/library_changes.hpp"
#include "app/state/overloaded.hpp"
#include "app/state/play_jobs.hpp"
#include "characters/handoff.hpp"
#include "characters/roster.hpp"
#include "game/worlds.hpp"
#include "store/bundle.hpp"
#include "wardrobe/capes.hpp"

namespace loader::app {

void play_failed(LauncherState& state, std::string text) {
  state.play.play_starting = false;
  state.play.launching_world = false;
  show_under_play(state, std::move(text));
}

void start_play(LauncherState& state, PlayTarget target, std::optional<PlayTarget> without_world) {
  PlayState& p = state.play;
  if (state.game_running() || p.play_starting || state.job_progress) return;
  p.play_starting = true;
  const WindowConfig& config = state.config();
  PlayJob job{
      .target = std::move(target),
      .data_home = state.data_home(),
      .realm_endpoints = config.realm_endpoints,
      .ping_limits = config.ping_limits,
      .client_id = config.environment.msa_client_id,
      .endpoints = config.sign_in_endpoints,
      .agent_options = config.sign_in_agent,
      .transport = auth::sign_in_transport(),
      .credentials = state.effects().credentials(),
      .trust = config.trust,
      .without_world = std::move(without_world),
  };
  state.start_job(play_failed,
                  [job = std::move(job)](const JobLink& link) mutable { run_play(link, std::move(job)); });
}

void realm_ask_failed(LauncherState& state, std::string) {
  state.play.realm_ask_running = false;
  state.play.realm_status = {game::RealmStatus::Kind::NotAnswering, 0, 0};
  state.refresh_derived_status();
}

void ask_realm_if_due(LauncherState& state) {
  PlayState& p = state.play;
  if (!p.realm_endpoint) return;
  auto now = state.effects().now();
  bool due = !p.realm_ask_running && !state.game_running() &&
             (!p.realm_asked_at || now - *p.realm_asked_at > std::chrono::seconds(30));
  if (!due) return;
  const WindowConfig& config = state.config();
  p.realm_ask_running = true;
  p.realm_asked_at = now;
  // The route remembered now, and the file it is in, are read by the job.
  state.start_job(realm_ask_failed,
                  [home = state.data_home(), address = *p.realm_endpoint, endpoints = config.realm_endpoints,
                   limits = config.ping_limits](const JobLink& link) {
                    run_route_probe(link, home, address, endpoints, limits);
                  });
}

void poll_game(LauncherState& state) {
  PlayState& p = state.play;
  if (!p.game) return;
  game::GamePoll polled = p.game->poll();
  if (polled.kind == game::GamePoll::Kind::Running) return;
  p.game.reset();
  WindowEffects& effects = state.effects();
  if (auto started = std::exchange(p.game_started_at, std::nullopt)) {
    record_finished_session(p.history, *started, effects.now(), effects.wall_now());
    state.save_history();
  }
  if (polled.kind == game::GamePoll::Kind::Failed) state.status_error = std::move(polled.message);
  if (state.store.settings.after_launch == store::AfterLaunch::Minimize) effects.restore_and_focus_window();
  state.refresh_installed_state();
}

namespace {

void game_start_failed(LauncherState& state, std::string text) {
  game_start_ended(state);
  show_under_play(state, std::move(text));
}

}  // namespace

void start_game_from_window(LauncherState& state, PlayTarget target,
                            std::optional<std::filesystem::path> session, const message::LaunchReady& ready) {
  PlayState& p = state.play;
  RosterView& roster_view = state.roster_view;
  // Every way out forgets the solo-world request: it belongs to this start only, and a start
  // that stopped early must not make a later Play skip the selected character.
  const bool solo_world = std::exchange(p.launching_world, false);

  if (auto* realm = std::get_if<play_target::Realm>(&target)) p.realm_endpoint = realm->address;
  const auto& version_dir = ready.version_dir;
  if (!version_dir || state.game_running()) return;
  if (ready.check_failure) {
    state.status_error = *ready.check_failure;
    state.refresh_installed_state();
    return;
  }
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
  p.play_starting = true;
  p.game_start_running = true;
  state.start_job(game_start_failed, [job = std::move(job)](const JobLink& link) mutable {
    run_game_start(link, std::move(job));
  });
}

void roster_change_ended(LauncherState& state) {
  std::size_t& under_way = state.roster_view.changes_under_way;
  if (under_way > 0) --under_way;
  start_waiting_launch(state);
}

void game_start_ended(LauncherState& state) {
  state.play.play_starting = false;
  state.play.game_start_running = false;
  start_next_library_change(state);
}

void start_waiting_launch(LauncherState& state) {
  PlayState& p = state.play;
  if (!p.launch_waiting || state.wardrobe.library_changes.busy() || state.roster_view.changes_under_way > 0)
    return;
  message::LaunchReady launch = std::move(*p.launch_waiting);
  p.launch_waiting.reset();
  apply_message(state, launch);
}

// ---- messages --------------------------------------------------------------------------------

void apply_message(LauncherState& state, message::LaunchReady& m) {
  // The start writes the cape library and hands the roster to the game: a library change under
  // way would write its own copy over the cape it selects, and a roster change under way (a worn
  // cape carried over to the character) would be missing from what it hands over. So the start
  // waits for the changes asked before it (Play stays busy meanwhile).
  if (state.wardrobe.library_changes.busy() || state.roster_view.changes_under_way > 0) {
    state.play.launch_waiting = std::move(m);
    return;
  }
  state.play.play_starting = false;
  if (auto* failure = std::get_if<auth::RefreshError>(&m.session)) {
    // A failed start must not make a later Play skip the selected character.
    state.play.launching_world = false;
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
  if (auto* path = std::get_if<std::filesystem::path>(&m.session)) session = std::move(*path);
  if (state.hooks().start_game)
    state.hooks().start_game(state, std::move(m.target), std::move(session));
  else
    start_game_from_window(state, std::move(m.target), std::move(session), m);
}

void apply_message(LauncherState& state, message::GameStarted& m) {
  PlayState& p = state.play;
  game_start_ended(state);
  // The Wardrobe holds the library as saved now: its next change must not write back the cape it
  // showed as worn before. A library that failed to load stays as it was shown.
  if (CapePicker& picker = state.wardrobe.cape_picker; m.cape_library && !picker.library_error)
    picker.library = std::move(*m.cape_library);
  if (m.roster_error) {
    state.roster_view.roster_error = std::move(*m.roster_error);
    state.page = Page::Characters;
    return;
  }
  if (!m.game) {
    state.status_error = std::move(m.game.error());
    state.refresh_installed_state();
    return;
  }
  WindowEffects& effects = state.effects();
  p.game = std::move(*m.game);
  p.game_started_at = effects.now();
  state.status_error.reset();
  if (state.store.settings.after_launch == store::AfterLaunch::Minimize)
    effects.minimise_window();
  else if (state.store.settings.after_launch == store::AfterLaunch::Close)
    effects.close_window();
  state.refresh_installed_state();
}

void apply_message(LauncherState& state, message::RouteProbed& m) {
  PlayState& p = state.play;
  p.realm_ask_running = false;
  if (m.route_changed) return;
  if (m.answer) {
    p.realm_status = {game::RealmStatus::Kind::Open, m.answer->ping.online, m.answer->ping.max};
    p.realm_endpoint = std::move(m.answer->address);
    p.realm_description = m.answer->ping.description;
    p.realm_answer = std::move(m.answer->ping);
  } else {
    p.realm_status = {game::RealmStatus::Kind::NotAnswering, 0, 0};
    p.realm_description.reset();
    p.realm_answer.reset();
  }
  state.refresh_derived_status();
}

void apply_message(LauncherState& state, message::InstalledRefreshed& m) {
  state.installed_read_ended();
  // A read keyed on an account the keyring has since corrected (or a name since changed) is not
  // shown: the read that followed the change brings the right roster.
  const bool account_known = state.accounts.account_read_shown > 0;
  if (!account_known ||
      m.roster.key == characters::account_key_for(state.accounts.account, state.store.settings.player_name))
    state.show_roster_read(std::move(m.roster), m.roster_generation);
  if (m.generation <= state.play.installed_read_shown) return;
  state.play.installed_read_shown = m.generation;
  apply_installed_state(state, std::move(m.read));
}

void apply_message(LauncherState& state, message::RosterChanged& m) {
  if (m.notify_errors && m.roster.error) state.push_notice(NoticeKind::Error, *m.roster.error);
  state.show_roster_read(std::move(m.roster), m.generation);
  if (m.then) state.actions.push_back(std::move(*m.then));
  roster_change_ended(state);
}

}  // namespace loader::app
