/*
 * Runs the realm status ask and applies background read results to PlayState. ask_realm_if_due
 * decides when an ask may start and marks it running. Its job answers with RouteProbed, or
 * realm_ask_failed runs if the job fails, and both clear the running flag. InstalledRefreshed
 * brings a roster and an installed read that are numbered, so an older read never replaces a newer
 * one.
 */
#include "app/state/play_state.hpp"

#include "app/state/installed_state.hpp"
#include "app/state/launcher_state.hpp"
#include "app/state/play_jobs.hpp"
#include "characters/roster.hpp"

namespace loader::app {

void realm_ask_failed(LauncherState& state, std::string) {
  // Clearing the flag lets the next due check ask again, 30 s after this ask started.
  state.play.realm_ask_running = false;
  state.play.realm_status = {game::RealmStatus::Kind::NotAnswering, 0, 0};
  state.refresh_derived_status();
}

void ask_realm_if_due(LauncherState& state) {
  PlayState& p = state.play;
  if (!p.realm_endpoint) return;
  auto now = state.effects().now();
  // The interval is strict: asked at t, an ask at exactly t+30 s is not yet due, while t+31 s is.
  bool due = !p.realm_ask_running && !state.game_running() &&
             (!p.realm_asked_at || now - *p.realm_asked_at > std::chrono::seconds(30));
  if (!due) return;
  const WindowConfig& config = state.config();
  p.realm_ask_running = true;
  // The time is stamped when the ask starts, not when it answers, so a slow ask does not push the
  // next one back.
  p.realm_asked_at = now;
  // The route remembered now, and the file it is in, are read by the job.
  state.start_job(realm_ask_failed,
                  [home = state.data_home(), address = *p.realm_endpoint, endpoints = config.realm_endpoints,
                   limits = config.ping_limits](const JobLink& link) {
                    run_route_probe(link, home, address, endpoints, limits);
                  });
}

void apply_message(LauncherState& state, message::RouteProbed& m) {
  PlayState& p = state.play;
  p.realm_ask_running = false;
  // When the route changed during the ask, the answer is dropped and the status is left as it was.
  // The next due ask uses the new route.
  if (m.route_changed) return;
  if (m.answer) {
    p.realm_status = {game::RealmStatus::Kind::Open, m.answer->ping.online, m.answer->ping.max};
    // The answering address becomes the endpoint, so the next ask starts from it.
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
  // account_read_shown of 0 means no account read is shown yet, so the roster is taken whatever
  // its key.
  if (m.roster &&
      (!account_known || m.roster->key == characters::account_key_for(state.accounts.account,
                                                                      state.store.settings.player_name)))
    state.show_roster_read(std::move(*m.roster), m.roster_generation);
  // The roster above is applied before this generation test. For example, with 5 shown, a message
  // numbered 4 may still update the roster, but its installed read is dropped.
  if (m.generation <= state.play.installed_read_shown) return;
  state.play.installed_read_shown = m.generation;
  apply_installed_state(state, std::move(m.read));
}

}  // namespace loader::app
